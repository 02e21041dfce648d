// The time-stamp prefix that starts a record: "[hh:mm:ss.ffffff] " for microsecond time stamps,
// "[hh:mm:ss.fff] " for millisecond ones, nothing for any other unit. The payload follows it
// unchanged, so a record is this prefix and the payload bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plumo::ascii_file_sink {

// Four signed 64-bit fields and the punctuation fit with room to spare.
inline constexpr size_t max_prefix_size = 96;
using prefix_buffer = std::array<char, max_prefix_size>;

// Clock fields of a time stamp, each truncated toward zero and carrying the time stamp's sign;
// hours are not reduced modulo 24.
struct clock_fields {
  int64_t hours;
  int64_t minutes;
  int64_t seconds;
  int64_t fraction;
  bool operator==(const clock_fields& other) const {
    return hours == other.hours && minutes == other.minutes && seconds == other.seconds &&
           fraction == other.fraction;
  }
};

// Splits a time stamp counted in units of 1 / units_per_second seconds: hours t / (3600 u),
// minutes (t / (60 u)) % 60, seconds (t / u) % 60, fraction t % u. Truncating divisions
// compose, so each field comes from the one before with one division.
constexpr clock_fields split_timestamp(int64_t timestamp, int64_t units_per_second) {
  const int64_t total_seconds = timestamp / units_per_second;
  const int64_t total_minutes = total_seconds / 60;
  const int64_t hours = total_minutes / 60;
  return {hours, total_minutes - 60 * hours, total_seconds - 60 * total_minutes,
          timestamp - units_per_second * total_seconds};
}

// The prefix for a packet's unit and time stamp, written into `buffer` (the view points there);
// empty for a unit other than microseconds (1) and milliseconds (2).
std::string_view format_prefix(int32_t timestamp_unit, int64_t timestamp, prefix_buffer& buffer);

// The same text, always produced with the fmt format strings "[{:02}:{:02}:{:02}.{:06}] " and
// "[{:02}:{:02}:{:02}.{:03}] ". format_prefix takes this path for negative time stamps and a
// shorter one, giving the same bytes, for the others.
std::string_view format_prefix_general(int32_t timestamp_unit, int64_t timestamp,
                                       prefix_buffer& buffer);

}  // namespace plumo::ascii_file_sink
