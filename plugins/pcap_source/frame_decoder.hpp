// Decoding a captured frame's headers into the details text: one JSON object, written directly.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>

namespace plumo::pcap_source {

// One captured frame as the capture library hands it over, with what its details describe.
struct captured_frame {
  uint64_t number = 0;            // 1-based position in the capture
  int link_type = 0;              // the link type (DLT_ value) the capture library reports
  const uint8_t* data = nullptr;  // captured_length bytes
  uint32_t captured_length = 0;
  uint32_t original_length = 0;
  int64_t seconds = 0;       // capture time since the Unix epoch
  uint32_t fraction = 0;     // below the second, in microseconds or nanoseconds
  bool nanoseconds = false;  // whether `fraction` counts nanoseconds
};

// The date and time of day (to the second) last written: the frames of a capture mostly share
// their second with the frame before, so only their fraction digits need writing.
struct frame_time_cache {
  int64_t seconds = 0;
  size_t size = 0;  // 0 until a time was written
  char text[32];    // "YYYY-MM-DDTHH:MM:SS", a year before 0 or after 9999 signed or longer
};

// Writes the details of `frame` into `out`, replacing what it held: one JSON object with a
// `frame` member and one member per decoded layer, outermost first. Reads no byte past
// captured_length; never throws but for std::bad_alloc. `cache` carries over to the next frame.
void decode_frame(const captured_frame& frame, fmt::memory_buffer& out, frame_time_cache& cache);
// The same for a single frame.
void decode_frame(const captured_frame& frame, fmt::memory_buffer& out);

}  // namespace plumo::pcap_source
