// Reading the numbered packets back out of an ASCII file sink's trace and counting how often
// each arrived, to prove that none was lost or repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::testing {

// The packet numbers of a trace's records ("[hh:mm:ss.ffffff] packet 0000042\n") in file order.
// Throws std::runtime_error naming the first record that is not such a line, or whose number
// is not below `total`: a payload changed on the way.
std::vector<uint32_t> packets_in_trace(std::string_view trace, size_t total);

class packet_tally {
 public:
  explicit packet_tally(size_t total) : counts_(total, 0) {}

  void add(const std::vector<uint32_t>& packets);
  size_t records() const { return records_; }
  // Packets never seen, and records beyond the first of each packet.
  size_t missing() const;
  size_t duplicates() const { return records_ - (counts_.size() - missing()); }
  uint32_t count(uint32_t packet) const { return counts_.at(packet); }
  // The first few missing and repeated packets, for a failure message.
  std::string summary() const;

 private:
  std::vector<uint32_t> counts_;
  size_t records_ = 0;
};

}  // namespace plumo::testing
