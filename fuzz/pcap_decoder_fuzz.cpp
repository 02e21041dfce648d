// Fuzzes the frame decoder: the input's first byte picks the link type (and the time precision),
// the rest is the captured frame. Whatever the bytes, the details must be one valid JSON object
// that names no member twice.
#include <pcap/dlt.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "frame_decoder.hpp"
#include "fuzz_support.hpp"

using namespace plumo::fuzz;

namespace {

// The link types the decoder knows, and a few it does not.
constexpr int link_types[] = {DLT_EN10MB,     DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_NULL, DLT_LOOP,
                              DLT_RAW,        101,           DLT_IPV4,       DLT_IPV6, DLT_USER0,
                              DLT_IEEE802_11, DLT_PPP};
constexpr size_t link_type_count = sizeof link_types / sizeof link_types[0];

// Parse events that check that no object names a member twice: a reader would keep one of them.
class repeated_key_check : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool repeated = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    repeated = repeated || !open_.back().insert(name).second;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> open_;
};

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
  repeated_key_check check;
  require(nlohmann::json::sax_parse(text, &check), "valid JSON");
  require(!check.repeated, "no member named twice in one object");
  return 0;
}
