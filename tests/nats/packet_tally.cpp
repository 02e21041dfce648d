// Parsing the numbered records of a trace and counting them.
#include "packet_tally.hpp"

#include <algorithm>
#include <stdexcept>

namespace plumo::testing {
namespace {

// The text that must open each record's payload, directly after the "] " that closes the time
// stamp.
constexpr std::string_view payload_start = "packet ";
// Packet numbers always have exactly seven zero-padded digits, as in "0000042".
constexpr size_t digits = 7;
// The most missing packets and the most repeated packets that summary lists.
constexpr size_t listed = 5;

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The packet number of the record that starts `rest`, which then starts after it.
uint32_t next_packet(std::string_view& rest, size_t total) {
  // Here rest is never empty, because packets_in_trace stops as soon as the trace is used up, so
  // reading rest[0] in the check below is in range.
  const size_t prefix_end = rest.find("] ");
  const size_t payload = prefix_end + 2;
  // The payload length in bytes: 7 for "packet ", 7 digits and 1 newline, so 15.
  const size_t size = payload_start.size() + digits + 1;
  // The record up to and including its first newline, or all of rest when there is none; it is
  // used only in error messages.
  const std::string_view record = rest.substr(0, std::min(rest.find('\n'), rest.size()) + 1);
  // Each condition relies on the ones before it, and the size check comes before any indexing past
  // the prefix. For "[00:00:01.000042] packet 0000042\n", prefix_end is 16, payload 18, rest needs
  // at least 33 bytes, and byte 32 must be the newline.
  if (rest[0] != '[' || prefix_end == std::string_view::npos || rest.size() < payload + size ||
      rest.compare(payload, payload_start.size(), payload_start) != 0 ||
      !all_digits(rest.substr(payload + payload_start.size(), digits)) ||
      rest[payload + size - 1] != '\n') {
    throw std::runtime_error("not a numbered record: " + std::string(record));
  }
  // stoul cannot overflow here, because exactly seven digits were checked, which is at most
  // 9999999.
  const uint32_t packet = static_cast<uint32_t>(
      std::stoul(std::string(rest.substr(payload + payload_start.size(), digits))));
  if (packet >= total)
    throw std::runtime_error("packet number out of range: " + std::string(record));
  // Drops the whole record, newline included, so the next call starts at the next record.
  rest.remove_prefix(payload + size);
  return packet;
}

}  // namespace

// Parses one record at a time until nothing is left; an empty trace gives an empty vector, and
// trailing text that is not a whole record throws.
std::vector<uint32_t> packets_in_trace(std::string_view trace, size_t total) {
  std::vector<uint32_t> packets;
  while (!trace.empty()) packets.push_back(next_packet(trace, total));
  return packets;
}

void packet_tally::add(const std::vector<uint32_t>& packets) {
  // at() throws std::out_of_range for a packet at or above the tally's total, and records_ counts
  // every record, repeats included.
  for (uint32_t packet : packets) ++counts_.at(packet);
  records_ += packets.size();
}

size_t packet_tally::missing() const {
  return static_cast<size_t>(std::count(counts_.begin(), counts_.end(), 0u));
}

// Only the first `listed` missing and repeated packets are appended to the lists, each with a
// leading space. The totals come from missing() and duplicates(), so for counts {3,0,1,0} the
// result is "4 records, 2 missing (first: 1 3), 2 repeated (first: 0x3)".
std::string packet_tally::summary() const {
  std::string missing_list, repeated_list;
  size_t missing_shown = 0, repeated_shown = 0;
  for (size_t packet = 0; packet < counts_.size(); ++packet) {
    // The post-increment counts each fault even after the list is full, so nothing more is
    // appended once `listed` are shown.
    if (counts_[packet] == 0 && missing_shown++ < listed) {
      missing_list += " " + std::to_string(packet);
    }
    if (counts_[packet] > 1 && repeated_shown++ < listed) {
      repeated_list += " " + std::to_string(packet) + "x" + std::to_string(counts_[packet]);
    }
  }
  return std::to_string(records_) + " records, " + std::to_string(missing()) +
         " missing (first:" + missing_list + "), " + std::to_string(duplicates()) +
         " repeated (first:" + repeated_list + ")";
}

}  // namespace plumo::testing
