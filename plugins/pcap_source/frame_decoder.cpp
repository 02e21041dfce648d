// Decoding a captured frame's headers into the details text.
#include "frame_decoder.hpp"

#include <iterator>

namespace plumo::pcap_source {

void decode_frame(const captured_frame& frame, fmt::memory_buffer& out) {
  out.clear();
  fmt::format_to(std::back_inserter(out),
                 R"({{"frame":{{"number":{},"captured_length":{},"original_length":{}}}}})",
                 frame.number, frame.captured_length, frame.original_length);
}

}  // namespace plumo::pcap_source
