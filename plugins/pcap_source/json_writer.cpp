// Escaping arbitrary captured bytes into JSON string text.
#include "json_writer.hpp"

namespace plumo::pcap_source {

namespace {

bool needs_escape(uint8_t byte) {
  return byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\';
}

void write_escaped(fmt::memory_buffer& out, uint8_t byte) {
  static constexpr char hex[] = "0123456789abcdef";
  if (byte == '"' || byte == '\\') {
    const char pair[] = {'\\', static_cast<char>(byte)};
    out.append(pair, pair + 2);
    return;
  }
  const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
  out.append(escape, escape + sizeof escape);
}

}  // namespace

void json_writer::text(std::string_view bytes) {
  separate();
  out_.push_back('"');
  const char* run = bytes.data();  // start of the bytes not yet written
  const char* end = bytes.data() + bytes.size();
  for (const char* at = run; at != end; ++at) {
    const auto byte = static_cast<uint8_t>(*at);
    if (!needs_escape(byte)) continue;
    out_.append(run, at);
    write_escaped(out_, byte);
    run = at + 1;
  }
  out_.append(run, end);
  out_.push_back('"');
}

}  // namespace plumo::pcap_source
