// plumo-stdout-sink through its loaded .plumo file: the bytes each packet prints, and the
// failures of a data call with what they leave printed.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "stdout_sink_support.hpp"

namespace plumo::testing {
namespace {

using namespace std::string_view_literals;
using StdoutSinkPrint = StdoutSinkTest;

// A packet and the exact bytes the sink must print for it, with result 0.
struct rendering_case {
  const char* name;
  plumo_packet_t packet;
  std::string expected;
};

TEST_F(StdoutSinkPrint, RendersEachKind) {
  // An ascii packet with a null data pointer and size 0 prints only a line feed. The failure test
  // pairs a null pointer with size 3 instead.
  plumo_packet_t null_data = make_packet("ascii", "F", "");
  null_data.data = nullptr;
  // ascii prints its payload bytes unchanged plus "\n" and never parses details, even "{" with a
  // null format. Other kinds print "[kind][format] ", lower-case two-digit hex each followed by a
  // space, and a line feed. When details are present, a second line with the same prefix carries
  // their dump(2) layout.
  const std::vector<rendering_case> cases = {
      {"worked example", make_packet("network", "TEST_DATA", "\x01\xab", "[1,2]"),
       golden("stdout_sink", "worked_example.txt")},
      {"ascii of the worked example", make_packet("ascii", "TEST_DATA", "hi", "[1,2]"), "hi\n"},
      {"ascii never reads its details", make_packet("ascii", nullptr, "x", "{"), "x\n"},
      {"empty binary payload", make_packet("binary", "TEST_DATA", ""), "[binary][TEST_DATA] \n"},
      {"zero-padded lower case", make_packet("binary", "TEST_DATA", "\x00\x0f\xff"sv),
       "[binary][TEST_DATA] 00 0f ff \n"},
      {"empty format", make_packet("tls", "", "\x01\xab"), "[tls][] 01 ab \n"},
      {"ascii ending with a line feed", make_packet("ascii", "F", "line\n"), "line\n\n"},
      {"empty ascii with null data", null_data, "\n"},
      {"ascii bytes as they are", make_packet("ascii", "F", "a\0b\r\xff"sv),
       std::string("a\0b\r\xff\n"sv)},
      {"details null", make_packet("network", "F", "\x05", "null"),
       "[network][F] 05 \n[network][F] null\n"},
      {"details a string with white space around", make_packet("binary", "F", "", " \t\"s\" \n"),
       "[binary][F] \n[binary][F] \"s\"\n"},
      {"details empty containers", make_packet("tls", "F", "", "[{ },[ ]]"),
       "[tls][F] \n[tls][F] [\n  {},\n  []\n]\n"},
      {"sorted keys, the last of a repeated key",
       make_packet("tls", "F", "\x7f",
                   R"({"zeta": 1, "alpha": {"b": [true, null, 1.5, "s", [[]]], "a": {}},)"
                   R"( "mid": [], "zeta": 2})"),
       golden("stdout_sink", "sorted_keys.txt")},
      {"UTF-8 kept",
       make_packet("binary", "F", "",
                   R"({"name":"Gr\u00fc\u00dfe ✓","emoji":"\ud83d\ude00",)"
                   R"("escaped":"\"\\\n\u0001"})"),
       golden("stdout_sink", "utf8_kept.txt")},
      {"brackets inside strings", make_packet("binary", "F", "", R"(["[[{", "\"]"])"),
       "[binary][F] \n[binary][F] [\n  \"[[{\",\n  \"\\\"]\"\n]\n"},
  };
  // One instance handles every case in turn, so state left behind by one packet would show in the
  // next.
  void* handle = plugin.must_init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(print(handle, c.packet), (printed{0, c.expected}));
  }
  // After only successes, the last error is still empty with code 0.
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
}

// The hex text of every byte value and of every length around the two-byte steps.
TEST_F(StdoutSinkPrint, HexTextOfEveryByteAndLength) {
  std::string payload;
  // Every byte value in descending order, 255 first.
  for (int byte = 0; byte < 256; ++byte) payload.push_back(static_cast<char>(255 - byte));
  void* handle = plugin.must_init();
  // Lengths 1 to 5 straddle the two-byte steps. Size 2, for instance, expects "[binary][F] ff fe
  // \n".
  for (size_t size :
       {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(size);
    std::string expected = "[binary][F] ";
    for (size_t i = 0; i < size; ++i) {
      char piece[4];
      // The four-byte piece holds "xx " and the terminating zero.
      std::snprintf(piece, sizeof piece, "%02x ", static_cast<unsigned char>(payload[i]));
      expected += piece;
    }
    EXPECT_EQ(print(handle, make_packet("binary", "F", std::string_view(payload).substr(0, size))),
              (printed{0, expected + "\n"}));
  }
}

// output is what must remain printed when the call fails; message is the expected last_error text.
struct failure_case {
  const char* name;
  plumo_packet_t packet;
  std::string output;
  std::string message;
};

TEST_F(StdoutSinkPrint, FailuresRecordTheReasonAndKeepWhatWasPrinted) {
  // The rejected text is appended to this prefix. For an empty packet_type the message is the
  // prefix alone.
  const std::string unknown = unknown_kind_prefix;
  // A null data pointer with data_size 3 must fail with null_text_error, unlike the size-0 case
  // that prints.
  auto null_data = [](const char* kind, const char* details) {
    plumo_packet_t packet = make_packet(kind, "F", "", details);
    packet.data = nullptr;
    packet.data_size = 3;
    return packet;
  };
  // Details errors come after the header line, so that line stays printed. Errors in packet_type,
  // format or data print nothing. Parse messages are whatever parse_error_of gives for the same
  // text.
  const std::vector<failure_case> cases = {
      {"details empty", make_packet("network", "F", "\x01", ""), "[network][F] 01 \n",
       parse_error_of("")},
      {"details trailing comma", make_packet("tls", "F", "", "[1,]"), "[tls][F] \n",
       parse_error_of("[1,]")},
      {"details with a comment", make_packet("tls", "F", "", "/* c */ 1"), "[tls][F] \n",
       parse_error_of("/* c */ 1")},
      {"details two values", make_packet("tls", "F", "", "1 2"), "[tls][F] \n",
       parse_error_of("1 2")},
      {"details not UTF-8", make_packet("binary", "F", "", "[\"\xff\"]"), "[binary][F] \n",
       parse_error_of("[\"\xff\"]")},
      {"packet_type null", make_packet(nullptr, "F", "x"), "", null_text_error},
      {"packet_type json", make_packet("json", "F", "x"), "", unknown + "json"},
      {"packet_type empty", make_packet("", "F", "x"), "", unknown},
      {"packet_type upper case", make_packet("ASCII", "F", "x"), "", unknown + "ASCII"},
      {"packet_type with a space", make_packet("tls ", "F", "x"), "", unknown + "tls "},
      {"format null", make_packet("network", nullptr, "\x01", "1"), "", null_text_error},
      {"ascii data null", null_data("ascii", nullptr), "", null_text_error},
      {"binary data null", null_data("binary", nullptr), "", null_text_error},
      {"network data null with details", null_data("network", "1"), "", null_text_error},
  };
  void* handle = plugin.must_init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each failure returns 100 and records code 100 with its message.
    EXPECT_EQ(print(handle, c.packet), (printed{100, c.output}));
    EXPECT_EQ(plugin.last_error(handle), (message_report{c.message, 100}));
    // The instance stays usable.
    EXPECT_EQ(print(handle, make_packet("ascii", "F", "next")), (printed{0, "next\n"}));
  }
}

// dump's layout of `depth` nested arrays with an empty one innermost, without the prefix.
std::string nested_arrays_pretty(size_t depth) {
  // Depth 3 gives "[\n  [\n    []\n  ]\n]\n". Depth must be at least 1, since depth - 1 wraps for
  // a size_t 0.
  std::string text;
  for (size_t level = 0; level + 1 < depth; ++level) text += std::string(2 * level, ' ') + "[\n";
  text += std::string(2 * (depth - 1), ' ') + "[]\n";
  // The post-decrement test runs the body for levels depth-2 down to 0, closing the outer brackets
  // innermost first.
  for (size_t level = depth - 1; level-- > 0;) text += std::string(2 * level, ' ') + "]\n";
  return text;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // instrumented frames are many times larger
#else
constexpr bool sanitized = false;
#endif
// The stack size in bytes handed to print for the data call. At roughly 160 bytes a level, 256 KiB
// holds 1000 levels.
constexpr size_t small_stack = 256 * 1024;

TEST_F(StdoutSinkPrint, DetailsNestedUpToTheBoundArePrinted) {
  void* handle = plugin.must_init();
  const std::string text = nested(1000, "[", "]");
  // Sanitized builds get 64 times the room (16 MiB).
  const size_t stack = sanitized ? 64 * small_stack : small_stack;
  EXPECT_EQ(print(handle, make_packet("network", "F", "", text.c_str()), stack),
            (printed{0, "[network][F] \n[network][F] " + nested_arrays_pretty(1000)}));
  // Each {"k":[ adds an object and an array, so 500 repetitions reach exactly 1000 levels.
  const std::string objects = nested(500, "{\"k\":[", "]}");
  EXPECT_EQ(
      print(handle, make_packet("network", "F", "", objects.c_str()), stack),
      (printed{0, "[network][F] \n[network][F] " + nlohmann::json::parse(objects).dump(2) + "\n"}));
  // The 5000 '[' and the "{{" lie inside strings, so they add no nesting and never reach the
  // bound.
  const std::string quoted = "[\"" + std::string(5000, '[') + "\", \"\\\"{{\"]";
  EXPECT_EQ(print(handle, make_packet("binary", "F", "", quoted.c_str())).result, PLUMO_OK);
}

TEST_F(StdoutSinkPrint, DetailsNestedDeeperFailAfterTheHeaderLine) {
  void* handle = plugin.must_init();
  // The texts are 1001 arrays, 1001 objects, 600 object-array pairs (1200 levels), 200000 unclosed
  // brackets, and 200000 closed ones. Each must fail with the bound's message after the header
  // line, not with a parse error or a crash.
  for (const std::string& text :
       {nested(1001, "[", "]"), nested(1001, "{\"a\":", "}"), nested(600, "{\"k\":[", "]}"),
        std::string(200000, '['), nested(200000, "[", "]")}) {
    SCOPED_TRACE(text.substr(0, 12) + "... of " + std::to_string(text.size()));
    EXPECT_EQ(print(handle, make_packet("tls", "F", "\x01", text.c_str()), small_stack),
              (printed{100, "[tls][F] 01 \n"}));
    EXPECT_EQ(plugin.last_error(handle), (message_report{too_deep_error, 100}));
  }
}

enum class outcome { prints, refused_for_stack, over_the_bound, fails_otherwise };

// Anything other than PLUMO_OK, or PLUMO_FAILED with code 100 and one of the two depth messages,
// is fails_otherwise, which the test rejects.
outcome outcome_of(int32_t result, const message_report& last_error) {
  if (result == PLUMO_OK) return outcome::prints;
  if (result != PLUMO_FAILED || last_error.code != 100) return outcome::fails_otherwise;
  if (last_error.message == too_deep_for_stack_error) return outcome::refused_for_stack;
  if (last_error.message == too_deep_error) return outcome::over_the_bound;
  return outcome::fails_otherwise;
}

struct stack_case {
  size_t stack_kib;
  size_t depth;
  outcome expected;  // prints and refused_for_stack: in a build without sanitizers only
};

// Pretty-printing recurses about 160 bytes a level: within 1000 levels, a thread whose stack
// cannot hold the details gets the packet refused after its header line instead of crashing.
// Beyond 1000 levels the bound's own message comes first, whatever the stack.
TEST_F(StdoutSinkPrint, DetailsDeeperThanTheThreadsStackHoldsAreRefused) {
  // At about 160 bytes a level, 900 levels need about 144000 bytes. That is more than 64 KiB
  // (65536) or 128 KiB (131072) holds, while 256 KiB (262144) holds even 1000 levels (about
  // 160000). At 128 KiB, 300 levels need about 48000 bytes and print.
  const std::vector<stack_case> cases = {
      {64, 100, outcome::prints},
      {64, 900, outcome::refused_for_stack},
      {64, 1000, outcome::refused_for_stack},
      {64, 1001, outcome::over_the_bound},
      {128, 300, outcome::prints},
      {128, 900, outcome::refused_for_stack},
      {128, 1000, outcome::refused_for_stack},
      {256, 900, outcome::prints},
      {256, 1000, outcome::prints},
  };
  void* handle = plugin.must_init();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " levels on " + std::to_string(c.stack_kib) + " KiB");
    const std::string text = nested(c.depth, "[", "]");
    // Shifting left by 10 turns KiB into bytes.
    const printed p = print(handle, make_packet("tls", "F", "", text.c_str()), c.stack_kib << 10);
    const outcome seen = outcome_of(p.result, plugin.last_error(handle));
    const std::string header = "[tls][F] \n";
    // Apart from a successful print, only the header line may remain.
    EXPECT_EQ(p.output, seen == outcome::prints
                            ? header + "[tls][F] " + nested_arrays_pretty(c.depth)
                            : header);
    // In every build the outcome must be one of the three expected ones; the message is streamed
    // to help diagnosis.
    EXPECT_NE(seen, outcome::fails_otherwise) << plugin.last_error(handle).message;
    // Sanitized frames are larger, so outcomes that depend on the stack are checked only in plain
    // builds. The bound's refusal does not depend on the stack.
    if (!sanitized || c.expected == outcome::over_the_bound) {
      EXPECT_EQ(seen, c.expected);
    }
  }
}

}  // namespace
}  // namespace plumo::testing
