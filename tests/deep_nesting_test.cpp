// Arrays and objects nested 100,000 levels deep in every plug-in's init text and in the sinks'
// packet details and metadata, each call made on a thread with a 128 KiB stack: every call ends
// with its usual result and report, and none crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_texts.hpp"
#include "plugin_harness.hpp"
#include "scratch_files.hpp"
#include "stdout_capture.hpp"

namespace plumo::testing {
namespace {

// Each deep text nests this many arrays or objects. With the 131,072-byte stack below, that leaves
// about 1.3 bytes of stack per level, so any call that recursed once per level would overflow long
// before the innermost value.
constexpr size_t levels = 100000;
// 128 × 1024 = 131,072 bytes. run_on_stack gives each call under test a thread with a stack of
// this size.
constexpr size_t small_stack = 128 * 1024;

// One of the two deep texts, paired with every init case and every packet case. Its name is
// appended to each test's name.
struct shape {
  const char* name;
  bool arrays;  // arrays in arrays; otherwise objects in objects
  // Built once from nested(). Arrays use "[" and "]"; objects use the opener {"a": and "}", with
  // "1" also passed.
  std::string text;
};

// gtest finds this overload and prints only the name, so a failure message does not dump a text
// hundreds of kilobytes long.
void PrintTo(const shape& deep, std::ostream* out) { *out << deep.name; }

// The function-local static builds both texts once, on first use. Both instantiations then share
// them by reference instead of rebuilding them per test.
const std::vector<shape>& shapes() {
  static const std::vector<shape> all = {{"Arrays", true, nested(levels, "[", "]")},
                                         {"Objects", false, nested(levels, R"({"a":)", "}", "1")}};
  return all;
}

// One plug-in and the place where the deep value goes in its init text, with the result and error
// text init must give.
struct init_case {
  const char* name;
  const char* plugin;
  const char* key;  // the deep value stands under this key; null: it is the whole text
  // The code init must return. Only a value equal to PLUMO_INIT_FAILED makes the test check the
  // error text. Any other value, success or not, must leave the error callback uncalled.
  int32_t result;
  // The error callback's text for a failed init of a reporting plug-in, by shape.
  std::string on_arrays;
  // Both texts are empty in cases whose init is not expected to report a failure.
  std::string on_objects;
};

void PrintTo(const init_case& c, std::ostream* out) { *out << c.name; }

// Returned by value. Each case is combined with both shapes, so the 17 cases give 34 tests.
std::vector<init_case> init_cases() {
  // The prefix of nlohmann::json's type_error 302 message. The cases complete it with the wanted
  // type and the type found.
  const std::string type_302 = "[json.exception.type_error.302] type must be ";
  const std::string no_path = "file_path argument missing";
  const std::string path_type = "file_path must be a string";
  const std::string one_input = "needs exactly one of file_path and interface";
  const std::string pcap_path = "file_path must be a non-empty string";
  const std::string servers = "servers must be a non-empty array of strings";
  const std::string no_stream = "either stream or subject must be given";
  const std::string stream = "stream must be a non-empty string";
  // With a null key, the deep value is the whole text. For AsciiText, neither the bare array nor
  // the object with its only key "a" holds file_path, so both shapes give "file_path argument
  // missing".
  return {
      {"TestSourceText", "plumo-test-source", nullptr, 0, "", ""},
      {"TestSourceCount", "plumo-test-source", "generate_item_count", 100, "", ""},
      {"TestSinkText", "plumo-test-sink", nullptr, 0, "", ""},
      {"TestSinkErrorAt", "plumo-test-sink", "produce_error_at_packet", 100, "", ""},
      {"AsciiText", "plumo-ascii-file-sink", nullptr, 1, no_path, no_path},
      {"AsciiPath", "plumo-ascii-file-sink", "file_path", 1, type_302 + "string, but is array",
       type_302 + "string, but is object"},
      {"StdoutText", "plumo-stdout-sink", nullptr, 0, "", ""},
      // The array of names fails at its first element, an object as the array itself.
      {"StdoutKinds", "plumo-stdout-sink", "output_packet_types", 1,
       type_302 + "string, but is array", type_302 + "array, but is object"},
      {"ReplayText", "plumo-replay-source", nullptr, 1, no_path, no_path},
      {"ReplayPath", "plumo-replay-source", "file_path", 1, path_type, path_type},
      {"PcapSourceText", "plumo-pcap-source", nullptr, 1, one_input, one_input},
      {"PcapSourcePath", "plumo-pcap-source", "file_path", 1, pcap_path, pcap_path},
      {"PcapSinkText", "plumo-pcap-sink", nullptr, 1, no_path, no_path},
      {"PcapSinkPath", "plumo-pcap-sink", "file_path", 1, path_type, path_type},
      {"NatsSinkServers", "plumo-nats-sink", "servers", 1, servers, servers},
      {"NatsSourceText", "plumo-nats-source", nullptr, 1, no_stream, no_stream},
      {"NatsSourceStream", "plumo-nats-source", "stream", 1, stream, stream},
  };
}

// Each parameter is an (init_case, shape) pair from the cross product below.
class DeepInit : public ::testing::TestWithParam<std::tuple<init_case, shape>> {};

TEST_P(DeepInit, EndsWithTheUsualReportOnASmallStack) {
  // Both names bind into the tuple gtest holds for this test, so the large text is not copied.
  const auto& [c, deep] = GetParam();
  // For key "file_path", this gives {"file_path":[[...]]}, which is one level deeper than the
  // shape itself. With a null key the deep text is used as it stands.
  const std::string text = c.key ? "{\"" + std::string(c.key) + "\":" + deep.text + "}" : deep.text;
  loaded_plugin plugin(c.plugin);
  callback_log log;
  void* handle = nullptr;
  // Starts at -1, a value no case expects, so a call that never ran cannot pass as a matching
  // result.
  int32_t result = -1;
  // The lambda writes result through its reference capture. A stack overflow here would end the
  // whole test process, not just fail one expectation.
  run_on_stack(small_stack, [&] { result = plugin.init(text.c_str(), &handle, log); });
  EXPECT_EQ(result, c.result);
  if (c.result == PLUMO_INIT_FAILED) {
    // The failing type differs by shape. For example, AsciiPath reports "but is array" for arrays
    // and "but is object" for objects.
    const std::string& message = deep.arrays ? c.on_arrays : c.on_objects;
    // Exactly one error report, with code 1, and nothing more.
    EXPECT_EQ(log.init_errors, (std::vector<message_report>{{message, 1}}));
  } else {
    EXPECT_TRUE(log.init_errors.empty());
  }
}

// Names join case and shape, for example "AsciiPathObjects". Each pair therefore gets a unique
// name made only of letters.
INSTANTIATE_TEST_SUITE_P(EveryPlugin, DeepInit,
                         ::testing::Combine(::testing::ValuesIn(init_cases()),
                                            ::testing::ValuesIn(shapes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// Which packet field receives the deep text.
enum class slot { details, metadata };

struct packet_case {
  const char* name;
  const char* plugin;
  const char* packet_type;
  slot deep_slot;
  // The code the sink's data call must return. For any result other than PLUMO_OK, the last error
  // is checked as well.
  int32_t result;
  const char* message;  // the last error after a failed call
  // The pcap sink cases replace this default with "EN10MB".
  const char* format = "TEST_DATA";
};

void PrintTo(const packet_case& c, std::ostream* out) { *out << c.name; }

// Only the stdout sink's details are refused: it returns 100, and its message names a 1000-level
// limit. Every other sink, and the stdout sink's metadata, takes the deep text and returns 0.
const std::vector<packet_case> packet_cases = {
    {"StdoutDetails", "plumo-stdout-sink", "binary", slot::details, 100,
     "details nested deeper than 1000 levels of arrays and objects"},
    {"StdoutMetadata", "plumo-stdout-sink", "binary", slot::metadata, 0, ""},
    {"AsciiDetails", "plumo-ascii-file-sink", "ascii", slot::details, 0, ""},
    {"AsciiMetadata", "plumo-ascii-file-sink", "ascii", slot::metadata, 0, ""},
    {"TestSinkDetails", "plumo-test-sink", "ascii", slot::details, 0, ""},
    {"TestSinkMetadata", "plumo-test-sink", "ascii", slot::metadata, 0, ""},
    {"PcapSinkDetails", "plumo-pcap-sink", "network", slot::details, 0, "", "EN10MB"},
    {"PcapSinkMetadata", "plumo-pcap-sink", "network", slot::metadata, 0, "", "EN10MB"},
};

class DeepPacket : public ::testing::TestWithParam<std::tuple<packet_case, shape>> {
 protected:
  // A fresh folder for each test, so the trace files one test writes never meet another's.
  temp_dir scratch;

  // The ascii and pcap sinks need a file path in their init text. The other sinks are initialised
  // with an empty text.
  std::string init_text(const packet_case& c) const {
    const std::string plugin = c.plugin;
    if (plugin == "plumo-ascii-file-sink")
      return file_sink_config((scratch / "trace.txt").string());
    if (plugin == "plumo-pcap-sink") {
      return R"({"file_path":")" + (scratch / "trace.pcap").string() + R"("})";
    }
    return "";
  }
};

TEST_P(DeepPacket, EndsWithTheUsualResultOnASmallStack) {
  const auto& [c, deep] = GetParam();
  loaded_plugin plugin(c.plugin);
  // The handle comes from an ordinary init with the sink's own settings. Only the data call runs
  // on the small stack.
  void* handle = plugin.must_init(init_text(c).c_str());
  plumo_packet_t packet = test_packet();
  packet.packet_type = c.packet_type;
  packet.format = c.format;
  (c.deep_slot == slot::details ? packet.details : packet.metadata) = deep.text.c_str();
  callback_log log;
  int32_t result = -1;
  // The stdout sink prints during the call, so that output is captured here instead of reaching
  // the test's own stdout.
  capture_stdout([&] {
    run_on_stack(small_stack, [&] {
      // The log is the context pointer passed back to on_progress.
      result = plugin.sink().data(handle, &log, &callback_log::on_progress, packet);
    });
  });
  EXPECT_EQ(result, c.result);
  if (c.result != PLUMO_OK) {
    // The last error must carry both the case's message and the same code the call returned.
    EXPECT_EQ(plugin.last_error(handle), (message_report{c.message, c.result}));
  }
}

// 8 packet cases × 2 shapes gives 16 tests.
INSTANTIATE_TEST_SUITE_P(EverySink, DeepPacket,
                         ::testing::Combine(::testing::ValuesIn(packet_cases),
                                            ::testing::ValuesIn(shapes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace plumo::testing
