// Printing one packet on the process's standard output.
#include "packet_printer.hpp"

#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "packet_rendering.hpp"

namespace plumo::stdout_sink {
namespace {

// One insertion per line keeps a line whole when other threads print at the same time: the
// synchronised std::cout hands it to the C library's stdout in one call. The insertion goes to
// the stream's buffer directly: a failed write would otherwise set the stream's bad bit for
// good and silently drop every later packet.
void write_line(std::string_view line) {
  std::cout.rdbuf()->sputn(line.data(), static_cast<std::streamsize>(line.size()));
}

const char* non_null(const char* text) {
  if (text == nullptr) throw std::runtime_error(null_text_error_text);
  return text;
}

// A null payload is only valid when it is empty.
void check_payload(const plumo_packet_t& packet) {
  if (packet.data == nullptr && packet.data_size > 0) {
    throw std::runtime_error(null_text_error_text);
  }
}

}  // namespace

void print_packet(StdoutObject& sink, std::optional<OutputPacketType> kind,
                  const plumo_packet_t& packet) {
  if (!kind) throw unknown_kind_error(non_null(packet.packet_type));
  check_payload(packet);
  if (!is_hex_dumped(*kind)) {
    write_line(render_text_line(sink.line_buffer, packet.data, packet.data_size));
    return;
  }
  const std::string_view format = non_null(packet.format);
  write_line(render_header_line(sink.line_buffer, *kind, format, packet.data, packet.data_size));
  if (packet.details == nullptr) return;
  write_line(
      render_details_line(sink.line_buffer, sink.details_reader, *kind, format, packet.details));
}

}  // namespace plumo::stdout_sink
