// Link-layer, IPv4 and IPv6 addresses as text, built on the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plumo::pcap_source {

// Room for the longest IPv6 text (45 characters) and a link-layer address of 16 bytes.
struct short_text {
  char data[48];
  size_t size = 0;

  std::string_view view() const { return {data, size}; }
  void put(char c) { data[size++] = c; }
  void put_hex(uint16_t value);  // lower case, no leading zeros
};

// Each writes its text at `out`, which has room for short_text::data, and returns its length;
// bytes past the text may be overwritten.
size_t write_link_address(char* out, const uint8_t* bytes, size_t count);
size_t write_ipv4(char* out, const uint8_t* bytes);

// Colon-separated lower-case hex pairs ("aa:bb:cc:dd:ee:ff"); at most 16 bytes are shown.
short_text link_address_text(const uint8_t* bytes, size_t count);
// Dotted decimal of 4 bytes.
short_text ipv4_text(const uint8_t* bytes);
// The canonical text of 16 bytes: lower case, the longest run of two or more zero groups as "::"
// (the leftmost of equal runs), IPv4-mapped addresses as ::ffff:a.b.c.d.
short_text ipv6_text(const uint8_t* bytes);

}  // namespace plumo::pcap_source
