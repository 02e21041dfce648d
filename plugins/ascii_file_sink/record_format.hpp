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

// Splits a time stamp counted in units of 1 / units_per_second seconds.
constexpr clock_fields split_timestamp(int64_t timestamp, int64_t units_per_second) {
  const int64_t units_per_minute = 60 * units_per_second;
  const int64_t hours = timestamp / (60 * units_per_minute);
  return {hours, timestamp / units_per_minute - 60 * hours, timestamp / units_per_second % 60,
          timestamp % units_per_second};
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
