// Shared pieces of the stdout sink tests: its message texts, the reference hex text and a fixture
// that captures what a data call prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "json_texts.hpp"
#include "plugin_harness.hpp"
#include "stdout_capture.hpp"

namespace plumo::testing {

inline constexpr const char* null_text_error = "basic_string::_M_construct null not valid";
inline constexpr const char* unknown_kind_prefix =
    "Could not deserialize string to valid output packet type: ";
inline constexpr const char* too_deep_error =
    "details nested deeper than 1000 levels of arrays and objects";
inline constexpr const char* too_deep_for_stack_error =
    "details nested too deeply for the calling thread's stack";

// Each byte as two lower-case hex digits and a space, the way the sink prints a payload.
inline std::string reference_hex(std::string_view bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    char piece[4];
    std::snprintf(piece, sizeof piece, "%02x ", byte);
    text += piece;
  }
  return text;
}

struct printed {
  int32_t result;
  std::string output;
  bool operator==(const printed& other) const {
    return result == other.result && output == other.output;
  }
};

inline void PrintTo(const printed& p, std::ostream* out) {
  *out << "result " << p.result << ", output \"" << p.output << "\"";
}

class StdoutSinkTest : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-stdout-sink"};
  const host::sink_exports& sink = plugin.sink();
  callback_log log;

  // One data call with standard output captured. The progress callback must never be called.
  // With a stack size, the call runs on a thread of its own with that stack.
  printed print(void* handle, const plumo_packet_t& packet, size_t stack_size = 0) {
    printed p{-1, {}};
    auto data = [&] { p.result = sink.data(handle, &log, &callback_log::on_progress, packet); };
    p.output = capture_stdout([&] {
      if (stack_size == 0) {
        data();
      } else {
        run_on_stack(stack_size, data);
      }
    });
    EXPECT_TRUE(log.progress.empty());
    return p;
  }
};

}  // namespace plumo::testing
