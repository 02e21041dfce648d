// Rendering packets into printable lines: pure functions over a caller's buffer, no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fast_pretty.hpp"
#include "hex_text.hpp"
#include "output_packet_type.hpp"

namespace plumo::stdout_sink {

// Deepest nesting of arrays and objects accepted in a packet's details. Pretty-printing
// recurses once per level, so the bound keeps it within a modest thread stack.
inline constexpr size_t max_details_depth = 1000;
inline constexpr const char* details_too_deep_text =
    "details nested deeper than 1000 levels of arrays and objects";
// Within that bound, details that the calling thread's stack cannot pretty-print.
inline constexpr const char* details_too_deep_for_stack_text =
    "details nested too deeply for the calling thread's stack";

// What pretty-printing takes from the stack: an allowance per level of nesting, and a margin
// for the frames down to the recursion and the innermost level's own calls (allocating,
// formatting a number, throwing). An optimised build takes about 160 bytes a level and 3 KiB
// besides; without optimisation and with sanitizers the frames are several times larger.
extern const size_t details_stack_per_level;
extern const size_t details_stack_margin;

// Each render_* function below assembles one line, its line feed included, in `buffer`, which
// only ever grows so that it can be reused without allocating; the result points into it.
// `data` may be null only when `size` is 0.

// The payload as it is, then "\n".
std::string_view render_text_line(std::string& buffer, const uint8_t* data, size_t size);

// "[kind][format] " followed by the hex text of the payload, then "\n".
std::string_view render_header_line(std::string& buffer, OutputPacketType kind,
                                    std::string_view format, const uint8_t* data, size_t size);

// True when pretty-printing details nested `depth` levels deep fits in `stack_room` bytes of
// stack; an unknown room (nullopt) does not limit the depth.
bool details_fit_stack(size_t depth, std::optional<size_t> stack_room) noexcept;

// "[kind][format] " followed by the details pretty-printed with an indentation of 2, then
// "\n"; `reader` is room reused from call to call. Throws std::runtime_error
// (details_too_deep_text) beyond max_details_depth, and (details_too_deep_for_stack_text) within
// it when the calling thread's stack has too little room left; the JSON library's parse_error
// for anything but one strict JSON value, and its type_error for text that is not valid UTF-8.
std::string_view render_details_line(std::string& buffer, plain_json& reader, OutputPacketType kind,
                                     std::string_view format, std::string_view details);

}  // namespace plumo::stdout_sink
