// Escaping arbitrary captured bytes into JSON string text, and zero-padded numbers.
#include "json_writer.hpp"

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

void json_writer::put_padded(uint64_t value, size_t width) {
  size_t digits = 1;
  for (uint64_t rest = value; rest >= 10; rest /= 10) ++digits;
  if (digits < width) digits = width;
  room(digits);
  // Written from the last digit back; the zeros left of the value fill the width.
  char* at = chunk_ + used_ + digits;
  for (size_t i = 0; i < digits; ++i, value /= 10) *--at = static_cast<char>('0' + value % 10);
  used_ += digits;
}

}  // namespace plumo::pcap_source
