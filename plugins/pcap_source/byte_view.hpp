// A bounded view of captured bytes: callers check has() before the unchecked big-endian reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace plumo::pcap_source {

struct byte_view {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool has(size_t count) const { return size >= count; }
  uint8_t u8(size_t at) const { return data[at]; }
  uint16_t be16(size_t at) const { return static_cast<uint16_t>(data[at] << 8 | data[at + 1]); }
  uint32_t be32(size_t at) const {
    return static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
           static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
  }
  uint32_t le32(size_t at) const {
    return static_cast<uint32_t>(data[at + 3]) << 24 | static_cast<uint32_t>(data[at + 2]) << 16 |
           static_cast<uint32_t>(data[at + 1]) << 8 | data[at];
  }
  // The bytes from `at` on; empty when `at` lies past the end.
  byte_view from(size_t at) const {
    at = std::min(at, size);
    return {data + at, size - at};
  }
  // At most the first `count` bytes.
  byte_view first(size_t count) const { return {data, std::min(count, size)}; }
};

}  // namespace plumo::pcap_source

namespace plumo::pcap_source {

// Reads fields one after another; a read past the end yields zeros and leaves ok() false for good.
class byte_reader {
 public:
  explicit byte_reader(byte_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool at_end() const { return at_ >= bytes_.size; }
  uint8_t u8() { return take(1).size == 1 ? bytes_.u8(at_ - 1) : 0; }
  uint16_t be16() { return take(2).size == 2 ? bytes_.be16(at_ - 2) : 0; }
  // The next `count` bytes, or an empty view (and ok() false) when fewer remain.
  byte_view take(size_t count) {
    if (!ok_ || !bytes_.from(at_).has(count)) {
      ok_ = false;
      return {};
    }
    at_ += count;
    return {bytes_.data + at_ - count, count};
  }

 private:
  byte_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace plumo::pcap_source
