// Fuzzes the frame decoder: the input's first byte picks the link type (and the time precision),
// the rest is the captured frame. Whatever the bytes, the details must be one valid JSON object.
#include <pcap/dlt.h>

#include <nlohmann/json.hpp>

#include "frame_decoder.hpp"
#include "fuzz_support.hpp"

using namespace plumo::fuzz;

namespace {

// The link types the decoder knows, and a few it does not.
constexpr int link_types[] = {DLT_EN10MB,     DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_NULL, DLT_LOOP,
                              DLT_RAW,        101,           DLT_IPV4,       DLT_IPV6, DLT_USER0,
                              DLT_IEEE802_11, DLT_PPP};
constexpr size_t link_type_count = sizeof link_types / sizeof link_types[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  plumo::pcap_source::captured_frame frame;
  frame.number = size;
  frame.link_type = link_types[(data[0] & 0x7f) % link_type_count];
  frame.nanoseconds = (data[0] & 0x80) != 0;
  frame.data = data + 1;  // ends where the input ends, so a read past it is an overflow
  frame.captured_length = static_cast<uint32_t>(size - 1);
  frame.original_length = frame.captured_length + data[0];
  frame.seconds = static_cast<int64_t>(size) * 86399 - 1000000;
  frame.fraction = static_cast<uint32_t>(size * 7919);
  static fmt::memory_buffer& out = *new fmt::memory_buffer();  // reused, as the source does
  plumo::pcap_source::decode_frame(frame, out);
  const std::string_view text(out.data(), out.size());
  require(!text.empty() && text.front() == '{', "an object");
  require(nlohmann::json::accept(text), "valid JSON");
  return 0;
}
