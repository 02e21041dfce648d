// Link-layer, IPv4 and IPv6 addresses as text, built on the stack.
#include "address_text.hpp"

#include <algorithm>

namespace plumo::pcap_source {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr size_t max_link_address = 16;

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

void put_ipv4(short_text& text, const uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i != 0) text.put('.');
    text.put_decimal(bytes[i]);
  }
}

}  // namespace

void short_text::put_decimal(uint8_t value) {
  if (value >= 100) put(static_cast<char>('0' + value / 100));
  if (value >= 10) put(static_cast<char>('0' + value / 10 % 10));
  put(static_cast<char>('0' + value % 10));
}

void short_text::put_hex(uint16_t value) {
  int shift = 12;
  while (shift > 0 && (value >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) put(hex_digits[(value >> shift) & 0xf]);
}

short_text link_address_text(const uint8_t* bytes, size_t count) {
  short_text text;
  count = std::min(count, max_link_address);
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) text.put(':');
    text.put(hex_digits[bytes[i] >> 4]);
    text.put(hex_digits[bytes[i] & 0xf]);
  }
  return text;
}

short_text ipv4_text(const uint8_t* bytes) {
  short_text text;
  put_ipv4(text, bytes);
  return text;
}

short_text ipv6_text(const uint8_t* bytes) {
  short_text text;
  if (ipv4_mapped(bytes)) {
    for (char c : std::string_view("::ffff:")) text.put(c);
    put_ipv4(text, bytes + 12);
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
