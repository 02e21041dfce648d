// plumo-stdout-sink through its loaded .plumo file: schema, version, init, filter, last error.
#include <algorithm>
#include <vector>

#include "stdout_sink_support.hpp"

namespace plumo::testing {
namespace {

using StdoutSink = StdoutSinkTest;

// The schema's length is pinned at 641 bytes, so any change to the published text fails here
// before the text itself is compared.
TEST_F(StdoutSink, PublishesTheSchemaTextAndVersion) {
  const std::string schema = published_schema("stdout_sink");
  EXPECT_EQ(schema.size(), 641u);
  expect_schema_and_version(plugin, schema);
}

// Every init text here yields an instance that prints all four kinds.
TEST_F(StdoutSink, InitTextsThatPrintEveryKind) {
  // Null, empty, non-object values, an empty list, a key that differs only in case and the key
  // nested one level down all leave the instance printing every kind.
  for (const char* text :
       {static_cast<const char*>(nullptr), "", "{}", " {} ", "[1]", "7", "\"x\"", "true", "null",
        "{\"output_packet_types\":[]}", "{\"Output_packet_types\":[\"tls\"]}",
        "{\"x\":{\"output_packet_types\":[\"tls\"]}}"}) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    // The log is reset so that callbacks recorded in an earlier iteration do not count against
    // this one.
    log = {};
    void* handle = nullptr;
    int32_t result = -1;
    const std::string output = capture_stdout([&] { result = plugin.init(text, &handle, log); });
    ASSERT_EQ(result, PLUMO_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(log.init_errors.empty());
    for (const char* kind : {"binary", "network", "tls"}) {
      // Non-ascii kinds print "[kind][format] " and then each byte as two hex digits and a space,
      // so the byte 0x01 on a tls packet gives "[tls][F] 01 \n".
      EXPECT_EQ(print(handle, make_packet(kind, "F", "\x01")),
                (printed{0, std::string("[") + kind + "][F] 01 \n"}));
    }
    // An ascii packet prints its data as text followed by a newline, with no kind or format
    // prefix.
    EXPECT_EQ(print(handle, make_packet("ascii", "F", "a")), (printed{0, "a\n"}));
    EXPECT_EQ(output, "");
    EXPECT_TRUE(log.logs.empty());
  }
}

struct init_failure_case {
  const char* text;
  std::string message;
};

TEST_F(StdoutSink, InitFailuresReportTheReasonOnceWithCodeOne) {
  const std::string type_error = "[json.exception.type_error.302] type must be ";
  // Parse failures expect the JSON library's own message for the same text, type mismatches expect
  // its type_error.302 text, and unknown names expect the prefix followed by the name unchanged,
  // including case and spaces. With "json" and "nope" the first unknown name is the one reported.
  const std::vector<init_failure_case> cases = {
      {" ", parse_error_of(" ")},
      {"{", parse_error_of("{")},
      {"{} x", parse_error_of("{} x")},
      {"// c\n{}", parse_error_of("// c\n{}")},
      {"{\"output_packet_types\":[\"ascii\",]}",
       parse_error_of("{\"output_packet_types\":[\"ascii\",]}")},
      {"{\"output_packet_types\":\"ascii\"}", type_error + "array, but is string"},
      {"{\"output_packet_types\":null}", type_error + "array, but is null"},
      {"{\"output_packet_types\":{\"ascii\":1}}", type_error + "array, but is object"},
      {"{\"output_packet_types\":[1]}", type_error + "string, but is number"},
      {"{\"output_packet_types\":[\"tls\",[\"ascii\"]]}", type_error + "string, but is array"},
      // Every element's type is checked before any name is read.
      {"{\"output_packet_types\":[\"nope\",1]}", type_error + "string, but is number"},
      {"{\"output_packet_types\":[\"ASCII\"]}", std::string(unknown_kind_prefix) + "ASCII"},
      {"{\"output_packet_types\":[\"tls\",\" ascii\"]}",
       std::string(unknown_kind_prefix) + " ascii"},
      {"{\"output_packet_types\":[\"ascii \"]}", std::string(unknown_kind_prefix) + "ascii "},
      {"{\"output_packet_types\":[\"0\"]}", std::string(unknown_kind_prefix) + "0"},
      {"{\"output_packet_types\":[\"\"]}", unknown_kind_prefix},
      {"{\"output_packet_types\":[\"json\",\"nope\"]}", std::string(unknown_kind_prefix) + "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log = {};
    // The handle starts out pointing at the log so the test can see that a failed init leaves it
    // untouched.
    void* handle = &log;
    int32_t result = -1;
    const std::string output = capture_stdout([&] { result = plugin.init(c.text, &handle, log); });
    EXPECT_EQ(result, PLUMO_INIT_FAILED);
    EXPECT_EQ(handle, &log);
    // Exactly one init error is reported, with code 1.
    EXPECT_EQ(log.init_errors, (std::vector<message_report>{{c.message, 1}}));
    // The only context recorded with the error is the log passed to init.
    EXPECT_EQ(log.error_contexts, std::vector<void*>{&log});
    EXPECT_EQ(output, "");
    EXPECT_TRUE(log.logs.empty());
  }
}

struct filter_case {
  const char* init_text;
  std::vector<const char*> printed_kinds;
};

TEST_F(StdoutSink, PrintsOnlyTheChosenKinds) {
  // A repeated name prints that kind once, and keys other than output_packet_types are ignored.
  const std::vector<filter_case> cases = {
      {"{\"output_packet_types\":[\"ascii\"]}", {"ascii"}},
      {"{\"output_packet_types\":[\"binary\",\"binary\"]}", {"binary"}},
      {"{\"output_packet_types\":[\"tls\",\"network\"],\"other\":[1]}", {"network", "tls"}},
      {"{\"output_packet_types\":[\"ascii\",\"binary\",\"network\",\"tls\"]}",
       {"ascii", "binary", "network", "tls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_text);
    void* handle = plugin.must_init(c.init_text);
    for (const char* kind : {"ascii", "binary", "network", "tls"}) {
      SCOPED_TRACE(kind);
      const bool chosen = std::find_if(c.printed_kinds.begin(), c.printed_kinds.end(), [&](auto k) {
                            return std::string(k) == kind;
                          }) != c.printed_kinds.end();
      // The data is the single byte 0x0a, so an ascii packet prints "\n\n": the byte itself, then
      // the added newline. Other kinds print a hex line and then a details line, and ascii prints
      // no details.
      const printed p = print(handle, make_packet(kind, "F", "\x0a", "{}"));
      const std::string hex = std::string("[") + kind + "][F] 0a \n[" + kind + "][F] {}\n";
      EXPECT_EQ(p, (printed{0, !chosen ? "" : std::string(kind) == "ascii" ? "\n\n" : hex}));
    }
    // Packets that the filter skips are not failures, so the last error stays empty with code 0.
    EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
  }
}

TEST_F(StdoutSink, FilterComesAfterTheKindAndBeforeEverythingElse) {
  void* handle = plugin.must_init("{\"output_packet_types\":[\"ascii\"]}");
  // Unknown or null kinds fail even though they could not be printed anyway.
  EXPECT_EQ(print(handle, make_packet("json", "F", "x")), (printed{100, ""}));
  EXPECT_EQ(plugin.last_error(handle),
            (message_report{std::string(unknown_kind_prefix) + "json", 100}));
  // A null kind fails with the message std::string gives when it is built from a null pointer.
  EXPECT_EQ(print(handle, make_packet(nullptr, "F", "x")), (printed{100, ""}));
  EXPECT_EQ(plugin.last_error(handle), (message_report{null_text_error, 100}));
  // A skipped packet reads nothing but its kind: null format, data or bad details are not used.
  plumo_packet_t skipped = make_packet("network", nullptr, "", "[");
  // The data size is larger than the empty data, the format is null and the details "[" are not
  // valid JSON, yet nothing fails, because a filtered packet is rejected before any of these are
  // read.
  skipped.data_size = 5;
  EXPECT_EQ(print(handle, skipped), (printed{0, ""}));
  // A null format is accepted for ascii because ascii output never prints the format.
  EXPECT_EQ(print(handle, make_packet("ascii", nullptr, "ok")), (printed{0, "ok\n"}));
  // A successful call does not clear the error stored by an earlier failure.
  EXPECT_EQ(plugin.last_error(handle), (message_report{null_text_error, 100}));
}

TEST_F(StdoutSink, LastErrorKeepsTheLatestFailureUntilRelease) {
  void* handle = plugin.must_init();
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
  // Kind names are case-sensitive: "Network" is not a kind.
  EXPECT_EQ(print(handle, make_packet("Network", "F", "")).result, PLUMO_FAILED);
  EXPECT_EQ(print(handle, make_packet("binary", "F", "\x01")), (printed{0, "[binary][F] 01 \n"}));
  EXPECT_EQ(plugin.last_error(handle),
            (message_report{std::string(unknown_kind_prefix) + "Network", 100}));
  // A null format fails for tls, unlike for ascii, because the tls prefix prints the format.
  EXPECT_EQ(print(handle, make_packet("tls", nullptr, "")).result, PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{null_text_error, 100}));
  // Cancel neither clears the last error nor stops the instance from printing.
  sink.cancel(handle);
  EXPECT_EQ(plugin.last_error(handle), (message_report{null_text_error, 100}));
  EXPECT_EQ(print(handle, make_packet("tls", "F", "")), (printed{0, "[tls][F] \n"}));
}

TEST_F(StdoutSink, NullProgressCallbackAndNullHandleRelease) {
  void* handle = plugin.must_init();
  int32_t result = -1;
  const std::string output = capture_stdout(
      [&] { result = sink.data(handle, nullptr, nullptr, make_packet("ascii", nullptr, "z")); });
  EXPECT_EQ(result, PLUMO_OK);
  EXPECT_EQ(output, "z\n");
  // Releasing a null handle succeeds.
  EXPECT_EQ(sink.release(nullptr), PLUMO_OK);
  EXPECT_EQ(capture_stdout([&] { plugin.release(handle); }), "");
}

// The filter and the last error are kept per instance: a failure on one instance does not show in
// the other.
TEST_F(StdoutSink, InstancesAreIndependent) {
  void* ascii_only = plugin.must_init("{\"output_packet_types\":[\"ascii\"]}");
  void* all = plugin.must_init();
  EXPECT_EQ(print(ascii_only, make_packet("tls", "F", "\x01")), (printed{0, ""}));
  EXPECT_EQ(print(all, make_packet("tls", "F", "\x01")), (printed{0, "[tls][F] 01 \n"}));
  EXPECT_EQ(print(all, make_packet("x", "F", "")).result, PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(ascii_only), (message_report{"", 0}));
}

}  // namespace
}  // namespace plumo::testing
