// Rendering packets into printable lines.
#include "packet_rendering.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

#include "json_document.hpp"

namespace plumo::stdout_sink {
namespace {

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A pointer to at least `size` writable bytes of `buffer`, which only ever grows.
char* room(std::string& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

size_t prefix_size(OutputPacketType kind, std::string_view format) {
  return output_packet_type_name(kind).size() + format.size() + 5;
}

// "[kind][format] " at `out`.
char* put_prefix(char* out, OutputPacketType kind, std::string_view format) {
  *out++ = '[';
  out = put(out, output_packet_type_name(kind));
  out = put(out, "][");
  out = put(out, format);
  return put(out, "] ");
}

std::string_view finish_line(const std::string& buffer, char* out) {
  *out++ = '\n';
  return {buffer.data(), static_cast<size_t>(out - buffer.data())};
}

// Skips the rest of a string whose opening quote has been read; returns what follows it.
const char* skip_string(const char* at, const char* end) noexcept {
  while (at != end) {
    const char c = *at++;
    if (c == '"') break;
    if (c == '\\' && at != end) ++at;  // an escaped character cannot end the string
  }
  return at;
}

}  // namespace

std::string_view render_text_line(std::string& buffer, const uint8_t* data, size_t size) {
  char* out = room(buffer, size + 1);
  if (size > 0) out = put(out, {reinterpret_cast<const char*>(data), size});
  return finish_line(buffer, out);
}

std::string_view render_header_line(std::string& buffer, OutputPacketType kind,
                                    std::string_view format, const uint8_t* data, size_t size) {
  char* out = room(buffer, prefix_size(kind, format) + 3 * size + 1 + hex_slack);
  out = put_prefix(out, kind, format);
  out = render_hex(data, size, out);
  return finish_line(buffer, out);
}

bool nested_deeper_than(std::string_view text, size_t limit) noexcept {
  size_t depth = 0;
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at != end;) {
    const char c = *at++;
    // Setting bit 5 maps '[' to '{' and ']' to '}', and no other character to either.
    const char folded = static_cast<char>(c | 0x20);
    if (c == '"') {
      at = skip_string(at, end);
    } else if (folded == '{') {
      if (++depth > limit) return true;
    } else if (folded == '}' && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string_view render_details_line(std::string& buffer, OutputPacketType kind,
                                     std::string_view format, std::string_view details) {
  // Parsing is iterative but pretty-printing recurses, so the depth is bounded first.
  if (nested_deeper_than(details, max_details_depth)) {
    throw std::runtime_error(details_too_deep_text);
  }
  const json_document document(details);
  const std::string pretty =
      document.root().dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  char* out = room(buffer, prefix_size(kind, format) + pretty.size() + 1);
  out = put_prefix(out, kind, format);
  out = put(out, pretty);
  return finish_line(buffer, out);
}

}  // namespace plumo::stdout_sink
