// Rendering packets into printable lines.
#include "packet_rendering.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

namespace plumo::stdout_sink {
namespace {

// The four hex digits of every pair of bytes, indexed by the pair as loaded from memory
// (first byte in the low half): two bytes cost one lookup instead of two.
struct hex_pair_table {
  uint32_t digits[1u << 16];
};

constexpr hex_pair_table make_hex_pair_table() {
  constexpr char hex_digits[] = "0123456789abcdef";
  hex_pair_table table{};
  for (uint32_t pair = 0; pair < (1u << 16); ++pair) {
    const uint32_t first = pair & 0xffu;
    const uint32_t second = pair >> 8;
    table.digits[pair] = static_cast<uint32_t>(hex_digits[first >> 4]) |
                         static_cast<uint32_t>(hex_digits[first & 0xfu]) << 8 |
                         static_cast<uint32_t>(hex_digits[second >> 4]) << 16 |
                         static_cast<uint32_t>(hex_digits[second & 0xfu]) << 24;
  }
  return table;
}

// Built by the compiler: no initialisation runs when the library loads.
constexpr hex_pair_table hex_pairs = make_hex_pair_table();

// "hh HH " from the four digits "hhHH", as the low six bytes of a little-endian word.
inline uint64_t spaced_pair(uint32_t digits) {
  constexpr uint64_t spaces = uint64_t{' '} << 16 | uint64_t{' '} << 40;
  const uint64_t wide = digits;
  return (wide & 0xffffu) | (wide & 0xffff0000u) << 8 | spaces;
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A pointer to at least `size` writable bytes of `buffer`, which only ever grows.
char* room(std::string& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

// "[kind][format] " at `out`.
char* put_prefix(char* out, OutputPacketType kind, std::string_view format) {
  *out++ = '[';
  out = put(out, output_packet_type_name(kind));
  out = put(out, "][");
  out = put(out, format);
  return put(out, "] ");
}

size_t prefix_size(OutputPacketType kind, std::string_view format) {
  return output_packet_type_name(kind).size() + format.size() + 5;
}

std::string_view finish_line(const std::string& buffer, char* out) {
  *out++ = '\n';
  return {buffer.data(), static_cast<size_t>(out - buffer.data())};
}

}  // namespace

char* render_hex(const uint8_t* data, size_t size, char* out) noexcept {
  size_t i = 0;
  for (; i + 2 <= size; i += 2) {
    uint16_t pair;
    std::memcpy(&pair, data + i, sizeof pair);
    const uint64_t text = spaced_pair(hex_pairs.digits[pair]);
    std::memcpy(out, &text, sizeof text);  // the two bytes past the pair are overwritten next
    out += 6;
  }
  if (i < size) {
    const uint64_t text = spaced_pair(hex_pairs.digits[data[i]]);
    std::memcpy(out, &text, sizeof text);
    out += 3;
  }
  return out;
}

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
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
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
  const auto value = nlohmann::json::parse(details, /*cb=*/nullptr, /*allow_exceptions=*/true,
                                           /*ignore_comments=*/false);
  const std::string pretty =
      value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  char* out = room(buffer, prefix_size(kind, format) + pretty.size() + 1);
  out = put_prefix(out, kind, format);
  out = put(out, pretty);
  return finish_line(buffer, out);
}

}  // namespace plumo::stdout_sink
