// Fuzzes the stdout sink's data call with arbitrary kinds, formats, payloads and details
// (standard output goes to /dev/null), on the main thread or on one with a small stack, and
// checks the rendered lines, and the direct printer of plain details on its own, against
// references built from fmt and the JSON library directly.
#include <fmt/format.h>

#include <cstring>

#include "common/json_document.hpp"
#include "fuzz_support.hpp"
#include "packet_rendering.hpp"
#include "packets.hpp"
#include "stdout_redirect.hpp"

using namespace plumo::fuzz;
namespace sink = plumo::stdout_sink;

namespace {

const char* const packet_types[] = {"binary", "network", "tls", "ascii",
                                    "json",   "Binary",  "",    nullptr};
const char* const init_texts[] = {nullptr, R"({"output_packet_types":["ascii"]})",
                                  R"({"output_packet_types":["binary","tls"]})"};

void* sink_handle(size_t which) {
  static void* handles[std::size(init_texts)] = {};
  if (handles[which] == nullptr) {
    static const plumo::testing::stdout_redirect quiet("/dev/null");
    plumo_plugin_init_parameters_t record{};
    record.init_parameters = init_texts[which];
    record.error_callback = [](void*, const char*, int32_t) {};
    require(plumo_sink_init(&handles[which], record) == PLUMO_OK, "init");
  }
  return handles[which];
}

std::string reference_header(const char* kind, const std::string& format,
                             std::string_view payload) {
  std::string hex;
  for (unsigned char byte : payload) hex += fmt::format("{:02x} ", byte);
  return fmt::format("[{}][{}] {}\n", kind, format, hex);
}

// The rendering functions against their definitions.
void check_rendering(const char* kind_name, const std::string& format, std::string_view payload,
                     const std::string& details) {
  const auto kind = sink::find_output_packet_type(kind_name);
  if (!kind) return;
  std::string buffer;
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  require(sink::render_header_line(buffer, *kind, format, bytes, payload.size()) ==
              reference_header(kind_name, format, payload),
          "header line equals the fmt reference");
  if (plumo::common::json_nesting_depth(details) > sink::max_details_depth) return;
  std::string expected;
  try {
    const plumo::common::json_document document(details);
    expected =
        fmt::format("[{}][{}] {}\n", kind_name, format,
                    document.root().dump(2, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const std::exception&) {
    return;  // invalid details: the data call reports it
  }
  static sink::plain_json reader;
  require(sink::render_details_line(buffer, reader, *kind, format, details) == expected,
          "details line equals the library's dump");
}

// The direct printer, whenever it takes a text, against the library's parse and dump: the same
// text, the same nesting, and never a text that the library refuses.
void check_plain(const std::string& details) {
  static sink::plain_json reader;
  if (!reader.read(details, sink::max_details_depth)) return;
  require(reader.depth() == plumo::common::json_nesting_depth(details),
          "plain text nesting equals the library's bound");
  std::string printed;
  reader.append_pretty(printed);
  const plumo::common::json_document document(details);  // throws (and aborts) if invalid
  require(printed == document.root().dump(2, ' ', false, nlohmann::json::error_handler_t::strict),
          "plain text printed as the library's dump");
}

}  // namespace

// Input: a selector byte (kind in bits 0-2, the data call on a small stack with bit 3,
// configuration in bits 4-7), then format, payload and details separated by NUL bytes; a
// missing details part means null details.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* kind = packet_types[data[0] % std::size(packet_types)];
  void* handle = sink_handle((data[0] >> 4) % std::size(init_texts));
  const auto parts = split_all(as_view(data + 1, size - 1), '\0');
  const std::string format = parts.size() > 0 ? parts[0] : "";
  const std::string payload = parts.size() > 1 ? parts[1] : "";
  const bool has_details = parts.size() > 2;
  const std::string details = has_details ? parts[2] : "";
  if (kind != nullptr) check_rendering(kind, format, payload, details);
  if (has_details) check_plain(details);

  const plumo_packet_t packet = plumo::testing::make_packet(
      kind, format.c_str(), payload, has_details ? details.c_str() : nullptr);
  auto call = [&] { return plumo_sink_data(handle, nullptr, nullptr, packet); };
  // Too small a stack for a thousand levels of pretty-printing.
  static small_stack_thread& small_stack = *new small_stack_thread(128 * 1024);
  const bool on_small_stack = (data[0] & 0x08) != 0;
  const int32_t result = on_small_stack ? small_stack.run(call) : call();
  require(result == PLUMO_OK || result == PLUMO_FAILED, "data returns 0 or 100");
  if (kind == nullptr) require(result == PLUMO_FAILED, "a null kind fails");
  return 0;
}
