// Escaping arbitrary captured bytes into JSON string text, and zero-padded numbers.
#include "json_writer.hpp"

#include <algorithm>

#include "decimal_text.hpp"

namespace plumo::pcap_source {

namespace {

bool needs_escape(uint8_t byte) {
  return byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\';
}

}  // namespace

void json_writer::text(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  begin_plain_text();
  const char* run = bytes.data();  // start of the bytes not yet written
  const char* end = bytes.data() + bytes.size();
  for (const char* at = run; at != end; ++at) {
    const auto byte = static_cast<uint8_t>(*at);
    if (!needs_escape(byte)) continue;
    put(std::string_view(run, static_cast<size_t>(at - run)));
    if (byte == '"' || byte == '\\') {
      put('\\');
      put(static_cast<char>(byte));
    } else {
      const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
      put(std::string_view(escape, sizeof escape));
    }
    run = at + 1;
  }
  put(std::string_view(run, static_cast<size_t>(end - run)));
  put('"');
}

void json_writer::put_number(uint64_t value) {
  // A third of the fields a frame's details hold are below 100: one pair from the table.
  if (value < 100) {
    const size_t digits = value < 10 ? 1 : 2;
    room(2);
    std::memcpy(chunk_ + used_, digit_pairs.text + 2 * value + 2 - digits, 2);
    used_ += digits;
    return;
  }
  put_padded(value, 1);
}

void json_writer::put_padded(uint64_t value, size_t width) {
  if (value > UINT32_MAX || width > 10) return put_long(value, width);
  const size_t digits = std::max(decimal_digits(static_cast<uint32_t>(value)), width);
  room(10);
  write_up_to_ten_digits(chunk_ + used_, static_cast<uint32_t>(value), digits);
  used_ += digits;
}

void json_writer::put_long(uint64_t value, size_t width) {
  const size_t digits = std::max(decimal_digits_long(value), width);
  room(digits);
  used_ += digits;
  write_decimal(chunk_ + used_, value, digits);
}

}  // namespace plumo::pcap_source
