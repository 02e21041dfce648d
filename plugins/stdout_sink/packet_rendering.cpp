// Rendering packets into printable lines.
#include "packet_rendering.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

#include "common/json_document.hpp"
#include "common/thread_stack.hpp"

namespace plumo::stdout_sink {
namespace {

// How many times an optimised build's stack a level of pretty-printing may take in this build:
// GCC's sanitizers take over 3 KiB a level, clang's about 400 bytes, and so may a build
// without optimisation.
constexpr size_t stack_scale() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 24;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return 4;
#endif
#endif
#if defined(__OPTIMIZE__)
  return 1;
#else
  return 3;
#endif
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

// Refuses details that pretty-printing could not recurse through on this thread's stack.
void check_stack_room(size_t depth) {
  if (!details_fit_stack(depth, common::thread_stack_room())) {
    throw std::runtime_error(details_too_deep_for_stack_text);
  }
}

// Any details through the library's parse and dump: its exact output and its exact errors.
std::string_view render_details_by_library(std::string& buffer, OutputPacketType kind,
                                           std::string_view format, std::string_view details) {
  const common::json_document document(
      details, {max_details_depth, details_too_deep_text, check_stack_room});
  const std::string pretty =
      document.root().dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  char* out = room(buffer, prefix_size(kind, format) + pretty.size() + 1);
  out = put_prefix(out, kind, format);
  out = put(out, pretty);
  return finish_line(buffer, out);
}

}  // namespace

const size_t details_stack_per_level = 200 * stack_scale();
const size_t details_stack_margin = 16 * 1024 * stack_scale();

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

bool details_fit_stack(size_t depth, std::optional<size_t> stack_room) noexcept {
  return !stack_room || depth * details_stack_per_level + details_stack_margin <= *stack_room;
}

std::string_view render_details_line(std::string& buffer, plain_json& reader, OutputPacketType kind,
                                     std::string_view format, std::string_view details) {
  // Plain details are printed directly. Their nesting, counted while reading them, is the one
  // that the library's parse would count, and within its bound, so only the stack is left to
  // check before printing recurses.
  if (!reader.read(details, max_details_depth)) {
    return render_details_by_library(buffer, kind, format, details);
  }
  check_stack_room(reader.depth());
  char* out = room(buffer, prefix_size(kind, format) + reader.pretty_bound() + 1);
  out = put_prefix(out, kind, format);
  out = reader.write_pretty(out);
  return finish_line(buffer, out);
}

}  // namespace plumo::stdout_sink
