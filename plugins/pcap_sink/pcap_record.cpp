// Record headers from packet records.
#include "pcap_record.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace plumo::pcap_sink {
namespace {

constexpr int64_t microseconds_per_second = 1000000;
constexpr int64_t microseconds_per_millisecond = 1000;
constexpr int64_t milliseconds_per_second = 1000;

// Floor division, so that a time before the epoch keeps a fraction in [0, units_per_second).
timeval split(int64_t timestamp, int64_t units_per_second, int64_t microseconds_per_unit) {
  int64_t seconds = timestamp / units_per_second;
  int64_t fraction = timestamp % units_per_second;
  if (fraction < 0) {
    --seconds;
    fraction += units_per_second;
  }
  return {static_cast<time_t>(seconds), static_cast<suseconds_t>(fraction * microseconds_per_unit)};
}

}  // namespace

timeval record_time(int32_t timestamp_unit, int64_t timestamp) noexcept {
  switch (timestamp_unit) {
    case PLUMO_TIMESTAMP_MICROSECONDS:
      return split(timestamp, microseconds_per_second, 1);
    case PLUMO_TIMESTAMP_MILLISECONDS:
      return split(timestamp, milliseconds_per_second, microseconds_per_millisecond);
    default:
      return {0, 0};
  }
}

// strstr takes the first match anywhere in the text, nested or not. from_chars rejects a space or
// sign after the colon, a value above the uint32_t range, and no digits at all; each of these
// gives nullopt. It stops at the first non-digit, so "12," reads as 12.
std::optional<uint32_t> metadata_original_length(const char* metadata) noexcept {
  if (metadata == nullptr) return std::nullopt;
  constexpr std::string_view key = "\"original_length\":";
  const char* found = std::strstr(metadata, key.data());
  if (found == nullptr) return std::nullopt;
  const char* digits = found + key.size();
  uint32_t length = 0;
  const auto [end, error] = std::from_chars(digits, digits + std::strlen(digits), length);
  if (error != std::errc() || end == digits) return std::nullopt;
  return length;
}

// The original length never falls below the data size, so a smaller metadata length is ignored.
// For example, with data_size 300, snaplen 100 and metadata 1500, caplen is 100 and len is 1500.
pcap_pkthdr record_header(const plumo_packet_t& packet, uint32_t snaplen) noexcept {
  pcap_pkthdr header{};
  header.ts = record_time(packet.timestamp_unit, packet.timestamp);
  header.caplen = std::min(packet.data_size, snaplen);
  header.len = std::max(packet.data_size,
                        metadata_original_length(packet.metadata).value_or(packet.data_size));
  return header;
}

}  // namespace plumo::pcap_sink
