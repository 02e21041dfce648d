// The hex text of a payload: "hh " (two lower-case digits and a space) per byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plumo::stdout_sink {

// Bytes a hex renderer may write past the end of its text; buffers handed to it leave this room.
inline constexpr size_t hex_slack = 16;

// Renders `size` bytes of `data` at `out` and returns the end of the text. `out` must have
// room for 3 * size + hex_slack bytes. Uses 16-byte vector steps where the processor has
// SSSE3, otherwise render_hex_pairs.
char* render_hex(const uint8_t* data, size_t size, char* out) noexcept;

// The same with one table lookup per two input bytes, on any x86-64 processor.
char* render_hex_pairs(const uint8_t* data, size_t size, char* out) noexcept;

}  // namespace plumo::stdout_sink
