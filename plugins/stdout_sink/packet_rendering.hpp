// Rendering packets into printable lines: pure functions over a caller's buffer, no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hex_text.hpp"
#include "output_packet_type.hpp"

namespace plumo::stdout_sink {

// Deepest nesting of arrays and objects accepted in a packet's details. Pretty-printing
// recurses once per level, so the bound keeps it well inside a small thread stack.
inline constexpr size_t max_details_depth = 1000;
inline constexpr const char* details_too_deep_text =
    "details nested deeper than 1000 levels of arrays and objects";

// Each render_* function below assembles one line, its line feed included, in `buffer`, which
// only ever grows so that it can be reused without allocating; the result points into it.
// `data` may be null only when `size` is 0.

// The payload as it is, then "\n".
std::string_view render_text_line(std::string& buffer, const uint8_t* data, size_t size);

// "[kind][format] " followed by the hex text of the payload, then "\n".
std::string_view render_header_line(std::string& buffer, OutputPacketType kind,
                                    std::string_view format, const uint8_t* data, size_t size);

// True when `text` nests arrays and objects more than `limit` levels deep, counting brackets
// outside strings in one pass without recursion. Meant to run before the text is parsed: on
// a text that is not valid JSON it still terminates but its answer only bounds the nesting.
bool nested_deeper_than(std::string_view text, size_t limit) noexcept;

// "[kind][format] " followed by the details pretty-printed with an indentation of 2, then
// "\n". Throws std::runtime_error (details_too_deep_text) beyond max_details_depth, the JSON
// library's parse_error for anything but one strict JSON value, and its type_error for text
// that is not valid UTF-8.
std::string_view render_details_line(std::string& buffer, OutputPacketType kind,
                                     std::string_view format, std::string_view details);

}  // namespace plumo::stdout_sink
