// Link-layer, IPv4 and IPv6 addresses as text, built on the stack.
#include "address_text.hpp"

#include <algorithm>
#include <cstring>

namespace plumo::pcap_source {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr size_t max_link_address = 16;

// Each byte's text in four characters, so that a fixed-size copy writes it: "xx:" for link
// addresses; the decimal digits and their count last for IPv4.
struct byte_texts {
  char hex[256][4];
  char decimal[256][4];

  constexpr byte_texts() : hex(), decimal() {
    for (int value = 0; value < 256; ++value) {
      hex[value][0] = hex_digits[value >> 4];
      hex[value][1] = hex_digits[value & 0xf];
      hex[value][2] = ':';
      const int count = value >= 100 ? 3 : value >= 10 ? 2 : 1;
      for (int i = count - 1, rest = value; i >= 0; --i, rest /= 10)
        decimal[value][i] = static_cast<char>('0' + rest % 10);
      decimal[value][3] = static_cast<char>(count);
    }
  }
};

constexpr byte_texts byte_text;

struct zero_run {
  int start = -1;
  int length = 0;
};

// The longest run of at least two zero groups, leftmost among equals; start -1 when none.
zero_run longest_zero_run(const uint16_t* groups) {
  zero_run best;
  for (int at = 0; at < 8;) {
    int end = at;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - at > best.length && end - at >= 2) best = {at, end - at};
    at = std::max(end, at + 1);
  }
  return best;
}

bool ipv4_mapped(const uint8_t* bytes) {
  return std::all_of(bytes, bytes + 10, [](uint8_t b) { return b == 0; }) && bytes[10] == 0xff &&
         bytes[11] == 0xff;
}

}  // namespace

void short_text::put_hex(uint16_t value) {
  int shift = 12;
  while (shift > 0 && (value >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) put(hex_digits[(value >> shift) & 0xf]);
}

size_t write_link_address(char* out, const uint8_t* bytes, size_t count) {
  count = std::min(count, max_link_address);
  for (size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, byte_text.hex[bytes[i]], 3);
  return count == 0 ? 0 : 3 * count - 1;  // without the last colon
}

size_t write_ipv4(char* out, const uint8_t* bytes) {
  size_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const char* text = byte_text.decimal[bytes[i]];
    std::memcpy(out + size, text, 4);
    size += static_cast<size_t>(text[3]);
    out[size++] = '.';
  }
  return size - 1;  // without the last dot
}

short_text link_address_text(const uint8_t* bytes, size_t count) {
  short_text text;
  text.size = write_link_address(text.data, bytes, count);
  return text;
}

short_text ipv4_text(const uint8_t* bytes) {
  short_text text;
  text.size = write_ipv4(text.data, bytes);
  return text;
}

short_text ipv6_text(const uint8_t* bytes) {
  short_text text;
  if (ipv4_mapped(bytes)) {
    for (char c : std::string_view("::ffff:")) text.put(c);
    text.size += write_ipv4(text.data + text.size, bytes + 12);
    return text;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  const zero_run run = longest_zero_run(groups);
  for (int i = 0; i < 8; ++i) {
    if (i == run.start) {
      text.put(':');
      if (i == 0) text.put(':');
      i += run.length - 1;
      continue;
    }
    text.put_hex(groups[i]);
    if (i != 7) text.put(':');
  }
  return text;
}

}  // namespace plumo::pcap_source
