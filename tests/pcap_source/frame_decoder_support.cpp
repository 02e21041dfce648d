// Test support for the frame decoder: frames written as hex text, decoded into checked JSON.
#include "frame_decoder_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <set>
#include <vector>

namespace plumo::testing {

namespace {

// Maps one character to its value 0 to 15, in either letter case; any other character, a tab or
// newline included, throws, so only spaces may separate digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a hex digit: " + std::string(1, c));
}

}  // namespace

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  // The first digit of a pending pair, or -1 when none is pending; spaces are skipped even inside
  // a pair, so "1 2" still gives 0x12.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int digit = hex_digit(c);
    if (high < 0) {
      high = digit;
      continue;
    }
    // The first digit is the high nibble: "4f" gives 4 << 4 | 15 = 0x4f.
    bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
    high = -1;
  }
  // Empty or all-space text gives no bytes, while a dangling digit throws instead of being
  // dropped.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

std::string decode_text(int link_type, const std::vector<uint8_t>& bytes) {
  // A buffer of exactly the frame's size, so that reading past it is an overflow.
  const auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  pcap_source::captured_frame frame;
  frame.number = 1;
  frame.link_type = link_type;
  frame.data = copy.get();
  frame.captured_length = static_cast<uint32_t>(bytes.size());
  frame.original_length = frame.captured_length;
  // A fixed time stamp, so the frame member's text is the same on every run.
  frame.seconds = 1797152233;
  frame.fraction = 123456;
  fmt::memory_buffer out;
  pcap_source::decode_frame(frame, out);
  return fmt::to_string(out);
}

std::string decode_text(int link_type, std::string_view hex) {
  return decode_text(link_type, from_hex(hex));
}

// Whether an object in `text` names a member twice: a reader would keep only one of them.
bool has_repeated_key(const std::string& text) {
  using event = nlohmann::json::parse_event_t;
  // One key set per object still open: object_start pushes and object_end pops, so names are
  // compared only within the same object and nested objects may reuse them.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  const nlohmann::json parsed = nlohmann::json::parse(
      text,
      [&](int, event happened, nlohmann::json& value) {
        if (happened == event::object_start) open.emplace_back();
        if (happened == event::object_end) open.pop_back();
        if (happened == event::key && !open.back().insert(value.get<std::string>()).second) {
          repeated = true;
        }
        return true;
      },
      false);
  // The callback keeps every value; with exceptions off, invalid text is discarded and gives false
  // here, leaving decode_bytes' is_object check to fail it.
  return !parsed.is_discarded() && repeated;
}

nlohmann::json decode_bytes(int link_type, const std::vector<uint8_t>& bytes) {
  const std::string text = decode_text(link_type, bytes);
  nlohmann::json details = nlohmann::json::parse(text, nullptr, false);
  // EXPECT rather than ASSERT, so both checks report and the value is still returned for the
  // caller's comparison.
  EXPECT_TRUE(details.is_object()) << text;
  EXPECT_FALSE(has_repeated_key(text)) << text;
  return details;
}

nlohmann::json decode_hex(int link_type, std::string_view hex) {
  return decode_bytes(link_type, from_hex(hex));
}

}  // namespace plumo::testing
