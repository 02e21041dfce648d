// plumo-replay-source through its loaded .plumo file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.hpp"
#include "plugin_harness.hpp"
#include "stdout_capture.hpp"

namespace plumo::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The stack is 128 KiB normally and 2 MiB under ASan or TSan.
constexpr size_t small_stack = 16 * 128 * 1024;  // instrumented frames are many times larger
#else
constexpr size_t small_stack = 128 * 1024;
#endif

// Arrays or objects nested `depth` levels deep: [[...]] or {"k":{"k":...{}}}.
std::string nested(size_t depth, bool objects = false) {
  std::string text;
  text.reserve(depth * 6);
  // The loop writes depth - 1 openers and then an empty innermost value. Depth 3 gives "[[[]]]" or
  // {"k":{"k":{}}}. Each level takes at most six characters ("{\"k\":" plus '}'), which is what
  // the reserve allows for.
  for (size_t i = 1; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += objects ? "{}" : "[]";
  text.append(depth - 1, objects ? '}' : ']');
  return text;
}

// Holds copies of a packet's fields so they can be checked after the callback has returned.
struct replayed {
  std::string payload;
  std::string format;
  std::string packet_type;
  int32_t timestamp_unit;
  int64_t timestamp;
  std::optional<std::string> metadata;
  std::optional<std::string> details;
};

// Keeps a null pointer, meaning the member was absent, apart from any text.
std::optional<std::string> text_or_null(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Acts as the callback context. stop_at is the packet index at which the callback calls stop
// itself. first_packet is fulfilled on the first packet so that another thread can wait for it.
struct replay_collector {
  const host::source_exports* source = nullptr;
  std::vector<replayed> packets;
  size_t stop_at = SIZE_MAX;
  std::promise<void>* first_packet = nullptr;

  static void on_packet(void* handle, void* context, plumo_packet_t p) {
    auto& self = *static_cast<replay_collector*>(context);
    self.packets.push_back({std::string(reinterpret_cast<const char*>(p.data), p.data_size),
                            p.format, p.packet_type, p.timestamp_unit, p.timestamp,
                            text_or_null(p.metadata), text_or_null(p.details)});
    if (self.packets.size() == 1 && self.first_packet != nullptr) self.first_packet->set_value();
    // size - 1 is the index of the packet just stored, and the default SIZE_MAX never matches it.
    if (self.packets.size() - 1 == self.stop_at) self.source->stop(handle);
  }
};

class ReplaySource : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-replay-source"};
  // Members start in the order they are declared. source binds to the loaded plugin and collector
  // takes source's address, so this order must be kept.
  const host::source_exports& source = plugin.source();
  temp_dir dir;
  replay_collector collector{&source, {}, SIZE_MAX, nullptr};

  std::string path;  // of the input file that init_on writes

  // Writes the content to a file and inits the plugin on it, with file_path and format passed as
  // JSON text.
  void* init_on(const std::string& content, const char* format = "jsonl") {
    path = put_file(dir, "input.txt", content);
    return plugin.must_init(
        nlohmann::json({{"file_path", path}, {"format", format}}).dump().c_str());
  }
  void* init_on_pipe(int read_end, const char* format) {
    // "/dev/fd/N" names the pipe's read end as the input file, so the test keeps the writer.
    return plugin.must_init(
        nlohmann::json({{"file_path", "/dev/fd/" + std::to_string(read_end)}, {"format", format}})
            .dump()
            .c_str());
  }
  int32_t start(void* handle) {
    return source.start(handle, &collector, &replay_collector::on_packet);
  }
};

TEST_F(ReplaySource, PublishesItsSchemaOnOneLineAndTheVersion) {
  expect_schema_and_version(plugin, published_schema("replay_source"));
}

struct init_case {
  std::optional<std::string> text;
  const char* message;  // the start of the error callback's text
};

// Prints only the first 60 characters, since some parameters are 100000 levels of nesting.
void PrintTo(const init_case& c, std::ostream* out) {
  *out << (c.text ? c.text->substr(0, 60) : "(null)");
}

class ReplayInit : public ReplaySource, public ::testing::WithParamInterface<init_case> {};

// On a small stack: no depth of nesting in the init text may overflow it.
TEST_P(ReplayInit, FailureIsExplainedThroughTheErrorCallback) {
  callback_log log;
  void* handle = nullptr;
  int32_t result = PLUMO_OK;
  const char* text = GetParam().text ? GetParam().text->c_str() : nullptr;
  // init runs on the small stack, where deep recursion over the nested texts would overflow.
  run_on_stack(small_stack, [&] { result = plugin.init(text, &handle, log); });
  EXPECT_EQ(result, PLUMO_INIT_FAILED);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(log.init_errors.size(), 1u);
  EXPECT_EQ(log.init_errors[0].code, 1);
  // rfind(..., 0) == 0 checks only that the message starts with the expected text.
  EXPECT_EQ(log.init_errors[0].message.rfind(GetParam().message, 0), 0u)
      << log.init_errors[0].message;
  EXPECT_TRUE(log.logs.empty());
}

// In the three deep cases the nesting fails on type, not on depth. A top-level array has no
// file_path, a deep object is not a string, and a deep array is not a valid format.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayInit,
    ::testing::Values(
        init_case{std::nullopt, "file_path argument missing"},
        init_case{"", "file_path argument missing"}, init_case{"{}", "file_path argument missing"},
        init_case{"[\"file_path\"]", "file_path argument missing"},
        init_case{R"({"file_path": ""})", "file_path argument missing"},
        init_case{R"({"file_path": 3})", "file_path must be a string"},
        init_case{R"({"file_path": "-", "format": "csv"})",
                  "format must be \"jsonl\" or \"lines\""},
        init_case{R"({"file_path": "-", "format": null})", "format must be \"jsonl\" or \"lines\""},
        init_case{R"({"file_path": "/nonexistent/in.jsonl"})",
                  "unable to open input file: /nonexistent/in.jsonl: No such file"},
        init_case{R"({"file_path": "/"})", "unable to open input file: /: Is a directory"},
        init_case{"{", "[json.exception.parse_error.101]"},
        init_case{nested(100000), "file_path argument missing"},
        init_case{"{\"file_path\": " + nested(100000, true) + "}", "file_path must be a string"},
        init_case{R"({"file_path": "-", "format": )" + nested(100000) + "}",
                  "format must be \"jsonl\" or \"lines\""}));

TEST_F(ReplaySource, JsonlPayloadsInEveryEncoding) {
  // The blank third line is skipped, so four lines give four packets. Each payload encoding
  // appears once.
  void* handle = init_on(
      R"({"packet_type": "ascii", "format": "LOG", "data": "hello\n", "timestamp_unit": 1, "timestamp": 7}
{"packet_type": "binary", "format": "RAW", "data_hex": "00 01 fe FF"}

{"packet_type": "tls", "format": "TLS", "data_base64": "FgMBAAE=", "details": {"version": "1.2"}}
{"packet_type": "network", "format": "ETH", "data_base64": "AAEC", "metadata": {"port": 53}})");
  ASSERT_EQ(start(handle), PLUMO_OK);
  ASSERT_EQ(collector.packets.size(), 4u);
  const auto& p = collector.packets;
  EXPECT_EQ(p[0].payload, "hello\n");
  EXPECT_EQ(p[0].packet_type, "ascii");
  EXPECT_EQ(p[0].format, "LOG");
  EXPECT_EQ(p[0].timestamp_unit, 1);
  EXPECT_EQ(p[0].timestamp, 7);
  EXPECT_EQ(p[1].payload, std::string("\x00\x01\xfe\xff", 4));
  EXPECT_EQ(p[1].timestamp_unit, 0);
  EXPECT_EQ(p[2].payload, std::string("\x16\x03\x01\x00\x01", 5));
  EXPECT_EQ(p[2].details, std::optional<std::string>(R"({"version":"1.2"})"));
  EXPECT_EQ(p[2].metadata, std::nullopt);
  EXPECT_EQ(p[3].payload, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(p[3].metadata, std::optional<std::string>(R"({"port":53})"));
  // A second start on input already read returns OK and delivers nothing.
  EXPECT_EQ(start(handle), PLUMO_OK);  // the input is used up
  EXPECT_EQ(collector.packets.size(), 4u);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
}

TEST_F(ReplaySource, ABadLineFailsStartNamingTheFileAndTheLine) {
  void* handle = init_on(
      "{\"packet_type\": \"ascii\", \"format\": \"F\", \"data\": \"a\"}\n\n"
      "{\"packet_type\": \"ascii\", \"format\": \"F\"}\n"
      "{\"packet_type\": \"ascii\", \"format\": \"F\", \"data\": \"b\"}\n");
  EXPECT_EQ(start(handle), PLUMO_FAILED);
  EXPECT_EQ(collector.packets.size(), 1u);
  EXPECT_EQ(plugin.last_error(handle),
            (message_report{path + ":3: needs exactly one of data, data_hex, data_base64", 100}));
}

TEST_F(ReplaySource, ALineThatIsNotJsonCarriesTheParserText) {
  void* handle = init_on("{\"packet_type\": \"ascii\",\n");
  EXPECT_EQ(start(handle), PLUMO_FAILED);
  const auto report = plugin.last_error(handle);
  // The parser's own text follows the "path:line: " prefix.
  EXPECT_EQ(report.message.rfind(path + ":1: [json.exception.parse_error.101]", 0), 0u)
      << report.message;
  EXPECT_EQ(report.code, 100);
}

struct nesting_case {
  const char* member;
  size_t depth;
  bool objects;
  bool accepted;  // handed on as the member's text; otherwise the line fails
};

class ReplayNesting : public ReplaySource, public ::testing::WithParamInterface<nesting_case> {};

// The line's own object is the first level, so a member's value may nest 999 more.
TEST_P(ReplayNesting, DeepValuesFailTheLineWithoutOverflowingASmallStack) {
  const nesting_case& c = GetParam();
  const std::string value = nested(c.depth, c.objects);
  void* handle = init_on(std::string(R"({"packet_type": "ascii", "format": "F", "data": "a", ")") +
                         c.member + "\": " + value + "}\n");
  int32_t result = -1;
  run_on_stack(small_stack, [&] { result = start(handle); });
  if (!c.accepted) {
    EXPECT_EQ(result, PLUMO_FAILED);
    EXPECT_TRUE(collector.packets.empty());
    EXPECT_EQ(
        plugin.last_error(handle),
        (message_report{path + ":1: nested deeper than 1000 levels of arrays and objects", 100}));
    return;
  }
  ASSERT_EQ(result, PLUMO_OK);
  ASSERT_EQ(collector.packets.size(), 1u);
  const replayed& p = collector.packets[0];
  // An accepted value comes back exactly as written, since nested() adds no spaces.
  EXPECT_EQ(std::string(c.member) == "details" ? p.details : p.metadata, value);
}

// 1000 levels plus the line's object make 1001 and are refused; 999 pass.
INSTANTIATE_TEST_SUITE_P(Cases, ReplayNesting,
                         ::testing::Values(nesting_case{"details", 100000, false, false},
                                           nesting_case{"details", 100000, true, false},
                                           nesting_case{"metadata", 100000, false, false},
                                           nesting_case{"metadata", 100000, true, false},
                                           nesting_case{"details", 1000, false, false},
                                           nesting_case{"details", 999, false, true},
                                           nesting_case{"metadata", 999, true, true}));

// In lines mode the payload keeps its feed, type and format are fixed, and timestamps are in
// microseconds and never go back.
TEST_F(ReplaySource, LinesBecomeTimeStampedAsciiPackets) {
  void* handle = init_on("first\r\n\nlast without feed", "lines");
  ASSERT_EQ(start(handle), PLUMO_OK);
  ASSERT_EQ(collector.packets.size(), 3u);
  const std::vector<std::string> expected = {"first\r\n", "\n", "last without feed"};
  int64_t previous = 0;
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = collector.packets[i];
    EXPECT_EQ(p.payload, expected[i]);
    EXPECT_EQ(p.packet_type, "ascii");
    EXPECT_EQ(p.format, "TEXT");
    EXPECT_EQ(p.timestamp_unit, PLUMO_TIMESTAMP_MICROSECONDS);
    EXPECT_GE(p.timestamp, previous);
    previous = p.timestamp;
    EXPECT_EQ(p.metadata, std::nullopt);
    EXPECT_EQ(p.details, std::nullopt);
  }
}

TEST_F(ReplaySource, StopEndsStartAfterThePacketInFlightAndTheNextStartGoesOn) {
  void* handle = init_on("a\nb\nc\n", "lines");
  // stop_at 0 stops after the first packet, yet start still returns OK.
  collector.stop_at = 0;
  EXPECT_EQ(start(handle), PLUMO_OK);
  EXPECT_EQ(collector.packets.size(), 1u);
  collector.stop_at = SIZE_MAX;
  // The second start goes on from "b", so the packets end with "c".
  EXPECT_EQ(start(handle), PLUMO_OK);  // a new start clears the request and goes on
  ASSERT_EQ(collector.packets.size(), 3u);
  EXPECT_EQ(collector.packets[2].payload, "c\n");
}

TEST_F(ReplaySource, StopFromAnotherThreadEndsAWaitOnAnOpenPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  void* handle = init_on_pipe(fds[0], "lines");
  ASSERT_EQ(write(fds[1], "one\n", 4), 4);
  std::promise<void> first;
  collector.first_packet = &first;
  auto started = std::async(std::launch::async, [&] { return start(handle); });
  // Waiting for the first packet ensures that start is already reading when stop is called.
  first.get_future().wait();
  EXPECT_EQ(source.stop(handle), PLUMO_OK);  // the writer stays open: no end of input comes
  EXPECT_EQ(started.get(), PLUMO_OK);
  EXPECT_EQ(collector.packets.size(), 1u);
  close(fds[0]);
  close(fds[1]);
}

// A stop that ends the wait for the rest of a line delivers what came of it, as the end of the
// input does.
TEST_F(ReplaySource, AStopDuringTheWaitDeliversTheUnfinishedLine) {
  struct unfinished {
    const char* format;
    std::string text;
    const char* payload;
  };
  for (const auto& c :
       {unfinished{"lines", "no line feed yet", "no line feed yet"},
        unfinished{"jsonl", R"({"packet_type": "ascii", "format": "F", "data": "partial"})",
                   "partial"}}) {
    SCOPED_TRACE(c.format);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    void* handle = init_on_pipe(fds[0], c.format);
    // The collector is shared by both cases, so packets from the first case are cleared.
    collector.packets.clear();
    ASSERT_EQ(write(fds[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    auto started = std::async(std::launch::async, [&] { return start(handle); });
    // The writer stays open, so only a stop ends the wait. A start clears earlier requests when
    // it begins: ask again until it has ended.
    while (started.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      source.stop(handle);
    }
    EXPECT_EQ(started.get(), PLUMO_OK);
    ASSERT_EQ(collector.packets.size(), 1u);
    EXPECT_EQ(collector.packets[0].payload, c.payload);
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace plumo::testing
