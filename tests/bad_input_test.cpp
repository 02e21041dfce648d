// Malformed init texts and packets of every kind, fed to every plug-in through its loaded file:
// each reaches a clear result and message, and nothing crashes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "json_texts.hpp"
#include "plugin_harness.hpp"
#include "scratch_files.hpp"
#include "stdout_redirect.hpp"

namespace plumo::testing {
namespace {

// 10 << 20 is 10,485,760 bytes of 'a', used below as an oversized key, path, packet type name and,
// in another form, as trailing padding.
const std::string ten_mib = std::string(10 << 20, 'a');
// A text 200000 levels deep; the cases expect each plug-in to refuse it, skip it or report a
// missing key, and never to recurse until the stack runs out.
const std::string deep_array = nested(200000, "[", "]");
// The text stops inside the array, before its closing bracket and brace, so any parser meets an
// unexpected end.
const std::string truncated = R"({"file_path":"/tmp/x","output_packet_types":["tls")";
// 0xff never occurs in UTF-8, and 0xc3 is a lead byte with no continuation byte after it, so both
// strings are malformed.
const std::string invalid_utf8 = "{\"file_path\":\"a\xff\",\"output_packet_types\":[\"\xc3\"]}";

// One init attempt: plugin names the file to load, text is the init JSON, result is the code init
// must return.
struct init_case {
  std::string name;
  const char* plugin;
  std::string text;
  int32_t result;
  std::string message;  // reporting plug-ins: the error callback's text ("" for silent ones)
};

// Lets gtest print a case by its name instead of dumping a text of up to 10 MiB in a failure
// message.
void PrintTo(const init_case& c, std::ostream* out) { *out << c.name; }

// The test plug-ins only return a code (100 when refused) and report nothing. The four other
// plug-ins return 1 and report one error, either the JSON library's own text (parse_error_of) or a
// message of their own; an empty message leaves the text unchecked.
std::vector<init_case> init_cases() {
  // The start of the JSON library's type_error 302 text; each case appends the type it wanted and
  // the type it found.
  const std::string type_302 = "[json.exception.type_error.302] type must be ";
  return {
      {"TestSinkTruncated", "plumo-test-sink", truncated, 100, ""},
      {"TestSinkHugeNumber", "plumo-test-sink", R"({"produce_error_at_packet":1e400})", 100, ""},
      {"TestSinkInvalidUtf8", "plumo-test-sink", invalid_utf8, 100, ""},
      {"TestSinkDeepNesting", "plumo-test-sink", deep_array, 0, ""},
      {"TestSinkTenMiBKey", "plumo-test-sink", "{\"" + ten_mib + "\":1}", 0, ""},
      {"TestSourceHugeCount", "plumo-test-source",
       R"({"generate_item_count":123456789012345678901234567890})", 100, ""},
      {"TestSourceWrongType", "plumo-test-source", R"({"generate_item_count":{"n":3}})", 100, ""},
      {"TestSourceDeepValue", "plumo-test-source", "{\"generate_item_count\":" + deep_array + "}",
       100, ""},
      {"TestSourceTenMiBPadding", "plumo-test-source",
       R"({"generate_item_count":3})" + std::string(10 << 20, ' '), 0, ""},
      {"AsciiTruncated", "plumo-ascii-file-sink", truncated, 1, parse_error_of(truncated)},
      {"AsciiInvalidUtf8", "plumo-ascii-file-sink", invalid_utf8, 1, parse_error_of(invalid_utf8)},
      {"AsciiHugeMinimum", "plumo-ascii-file-sink",
       R"({"file_path":"/tmp/plumo-never-created/x","minimum_fs_capacity":1e300})", 1,
       "minimum_fs_capacity must be within the signed 64-bit range"},
      {"AsciiNumberOverflow", "plumo-ascii-file-sink", R"({"minimum_fs_capacity":1e400})", 1,
       parse_error_of(R"({"minimum_fs_capacity":1e400})")},
      {"AsciiWrongType", "plumo-ascii-file-sink", R"({"file_path":["x"]})", 1,
       type_302 + "string, but is array"},
      {"AsciiDeepNesting", "plumo-ascii-file-sink", deep_array, 1, "file_path argument missing"},
      {"AsciiTenMiBPath", "plumo-ascii-file-sink",
       R"({"file_path":"/tmp/)" + ten_mib + R"(","minimum_fs_capacity":0})", 1, ""},
      {"StdoutTruncated", "plumo-stdout-sink", truncated, 1, parse_error_of(truncated)},
      {"StdoutInvalidUtf8", "plumo-stdout-sink", invalid_utf8, 1, parse_error_of(invalid_utf8)},
      {"StdoutWrongType", "plumo-stdout-sink", R"({"output_packet_types":{"tls":true}})", 1,
       type_302 + "array, but is object"},
      {"StdoutDeepNesting", "plumo-stdout-sink", "{\"output_packet_types\":" + deep_array + "}", 1,
       type_302 + "string, but is array"},
      {"StdoutTenMiBName", "plumo-stdout-sink", R"({"output_packet_types":[")" + ten_mib + "\"]}",
       1, "Could not deserialize string to valid output packet type: " + ten_mib},
      {"ReplayTruncated", "plumo-replay-source", truncated, 1, parse_error_of(truncated)},
      {"ReplayInvalidUtf8", "plumo-replay-source", invalid_utf8, 1, parse_error_of(invalid_utf8)},
      {"ReplayWrongType", "plumo-replay-source", R"({"file_path":["x"]})", 1,
       "file_path must be a string"},
      {"ReplayDeepNesting", "plumo-replay-source", deep_array, 1, "file_path argument missing"},
      {"ReplayTenMiBPath", "plumo-replay-source", R"({"file_path":"/tmp/)" + ten_mib + "\"}", 1,
       ""},
  };
}

class BadInit : public ::testing::TestWithParam<init_case> {};

TEST_P(BadInit, FailsOrSucceedsWithTheExpectedReport) {
  const init_case& c = GetParam();
  loaded_plugin plugin(c.plugin);
  callback_log log;
  // The handle starts at a marker address, so the test can tell whether init wrote it: a failing
  // init must leave it alone and a successful one must replace it.
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(plugin.init(c.text.c_str(), &handle, log), c.result);
  EXPECT_EQ(handle == &marker, c.result != PLUMO_OK);
  // Log messages are allowed only on success; a failing init reports through the error callback
  // alone.
  EXPECT_TRUE(log.logs.empty() || c.result == PLUMO_OK);
  if (c.result == PLUMO_INIT_FAILED) {
    // A failed init reports exactly once, with code 1.
    ASSERT_EQ(log.init_errors.size(), 1u);
    EXPECT_EQ(log.init_errors[0].code, 1);
    // A 10 MiB path fails in the file system; its text is the library's, not ours to fix.
    if (!c.message.empty()) {
      EXPECT_EQ(log.init_errors[0].message, c.message);
    }
  } else {
    // Successes, and refusals with other codes such as the test plug-ins' 100, leave the error
    // callback unused.
    EXPECT_TRUE(log.init_errors.empty());
  }
}

// The lambda names each generated test after its case, so a failure shows which plug-in and input
// it was.
INSTANTIATE_TEST_SUITE_P(EveryPlugin, BadInit, ::testing::ValuesIn(init_cases()),
                         [](const auto& info) { return info.param.name; });

struct packet_case {
  std::string name;
  plumo_packet_t packet;
  int32_t result;
  std::string message;
};

TEST(BadPacket, StdoutSinkReportsEachMalformedPacket) {
  loaded_plugin plugin("plumo-stdout-sink");
  void* handle = plugin.must_init();
  // 200000 opening brackets and no closers: the sink must refuse these details by its 1000-level
  // bound, before any parser reaches the missing end.
  const std::string deep_details(200000, '[');
  plumo_packet_t base = test_packet();
  base.packet_type = "binary";
  // Copies the binary base packet and applies one change, so each case differs from a valid packet
  // in a single field.
  auto with = [&](auto change) {
    plumo_packet_t packet = base;
    change(packet);
    return packet;
  };
  // The text libstdc++ throws when a std::string is built from a null pointer; the sink passes it
  // on as its last error.
  const std::string null_text = "basic_string::_M_construct null not valid";
  const std::vector<packet_case> cases = {
      {"null kind", with([](auto& p) { p.packet_type = nullptr; }), 100, null_text},
      {"null format", with([](auto& p) { p.format = nullptr; }), 100, null_text},
      {"null data", with([](auto& p) {
         // A null payload together with a nonzero size.
         p.data = nullptr;
         p.data_size = 5;
       }),
       100, null_text},
      {"null ascii data", with([](auto& p) {
         // The same null payload, sent as ascii rather than binary.
         p.packet_type = "ascii";
         p.data = nullptr;
         p.data_size = 5;
       }),
       100, null_text},
      {"deep details", with([&](auto& p) { p.details = deep_details.c_str(); }), 100,
       "details nested deeper than 1000 levels of arrays and objects"},
      {"invalid utf-8 details", with([](auto& p) { p.details = "\"\xff\""; }), 100,
       parse_error_of("\"\xff\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1, so an unexpected leftover value is not mistaken for a real result.
    int32_t result = -1;
    {
      const stdout_redirect discard("/dev/null");  // the test's own report stays visible
      // The two nulls are the callback context and the progress callback; the other data calls
      // pass a log and its on_progress in those places.
      result = plugin.sink().data(handle, nullptr, nullptr, c.packet);
    }
    EXPECT_EQ(result, c.result);
    // Every refused packet returns 100 and leaves its message, with code 100, as the sink's last
    // error.
    EXPECT_EQ(plugin.last_error(handle), (message_report{c.message, 100}));
  }
}

// A payload of 64 MiB of readable memory, printed as hex and written to a file: both sinks
// handle the whole size.
TEST(BadPacket, HugePayloadsAreHandledWhole) {
  // 64 << 20 is 67,108,864 bytes.
  constexpr size_t size = 64 << 20;
  // A private anonymous mapping reads as zeros without being filled first, and PROT_READ makes any
  // write to it by a sink fault.
  void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  plumo_packet_t packet = test_packet();
  packet.data = static_cast<const uint8_t*>(memory);
  packet.data_size = size;
  packet.timestamp_unit = 0;  // no prefix: the record is the payload alone
  {
    loaded_plugin plugin("plumo-stdout-sink");
    packet.packet_type = "binary";
    void* handle = plugin.must_init();
    int32_t result = -1;
    {
      const stdout_redirect discard("/dev/null");
      result = plugin.sink().data(handle, nullptr, nullptr, packet);
    }
    EXPECT_EQ(result, PLUMO_OK);
  }
  {
    temp_dir scratch;
    loaded_plugin plugin("plumo-ascii-file-sink");
    callback_log log;
    // The ascii file sink writes to a file in a fresh scratch directory.
    void* handle = plugin.must_init(file_sink_config((scratch / "big.txt").string()).c_str());
    packet.packet_type = "ascii";
    EXPECT_EQ(plugin.sink().data(handle, &log, &callback_log::on_progress, packet), PLUMO_OK);
    // A single progress report covers the whole 64 MiB payload.
    ASSERT_EQ(log.progress.size(), 1u);
    EXPECT_EQ(log.progress[0].count, size);
    plugin.release(handle);
    // With timestamp_unit 0 the record is the payload alone, so the file holds exactly 67,108,864
    // bytes once the handle is released.
    EXPECT_EQ(std::filesystem::file_size(scratch / "big.txt"), size);
  }
  munmap(memory, size);
}

}  // namespace
}  // namespace plumo::testing
