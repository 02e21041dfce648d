// Escaping texts for message headers, and reading them back.
#include "header_text.hpp"

namespace plumo::nats {
namespace {

// Escapes are written with upper-case digits; hex_value reads both cases.
constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_control(unsigned char byte) noexcept { return byte < 0x20 || byte == 0x7F; }
bool is_blank(char byte) noexcept { return byte == ' ' || byte == '\t'; }

// A '%' or a control byte is always escaped; a space or tab only as the first or last byte, as
// inner blanks survive the header's trimming: "a b " becomes "a b%20".
bool needs_escape(std::string_view text, size_t at) noexcept {
  const char byte = text[at];
  if (byte == '%' || is_control(static_cast<unsigned char>(byte))) return true;
  return is_blank(byte) && (at == 0 || at + 1 == text.size());
}

int hex_value(char digit) noexcept {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

// The empty text is not safe, since it has to become "%".
bool header_safe(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (size_t at = 0; at < text.size(); ++at) {
    if (needs_escape(text, at)) return false;
  }
  return true;
}

void escape_header_text(std::string_view text, std::string& out) {
  out.clear();
  if (text.empty()) {
    out = "%";
    return;
  }
  for (size_t at = 0; at < text.size(); ++at) {
    if (!needs_escape(text, at)) {
      out += text[at];
      continue;
    }
    // The byte is split into two hexadecimal digits: a line feed, 0x0A, gives high 0 and low 10,
    // written "%0A".
    const auto byte = static_cast<unsigned char>(text[at]);
    out += '%';
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
  }
}

bool unescape_header_text(std::string_view value, std::string& out) {
  out.clear();
  // A lone "%" is the empty text; an empty value also passes through the loop and yields an empty
  // text.
  if (value == "%") return true;
  for (size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '%') {
      out += value[at];
      continue;
    }
    // A '%' needs two more bytes after it: in "ab%4" only two remain from the '%', so the value is
    // refused.
    if (value.size() - at < 3) return false;
    const int high = hex_value(value[at + 1]);
    const int low = hex_value(value[at + 2]);
    // A %00 is refused, so a decoded text never holds a NUL; "%41" gives 'A', and the index then
    // skips both digits.
    if (high < 0 || low < 0 || (high | low) == 0) return false;
    out += static_cast<char>(high << 4 | low);
    at += 2;
  }
  return true;
}

}  // namespace plumo::nats
