// Formatting record prefixes into a caller's fixed buffer: nothing is allocated per packet.
#include "record_format.hpp"

#include <fmt/compile.h>
#include <plumo/plumo.h>

#include <algorithm>

namespace plumo::ascii_file_sink {
namespace {

constexpr auto microsecond_prefix = FMT_COMPILE("[{:02}:{:02}:{:02}.{:06}] ");
constexpr auto millisecond_prefix = FMT_COMPILE("[{:02}:{:02}:{:02}.{:03}] ");
constexpr int64_t microseconds_per_second = 1000000;
constexpr int64_t milliseconds_per_second = 1000;

template <typename Format>
std::string_view format_with(const Format& format, const clock_fields& fields,
                             prefix_buffer& buffer) {
  // Straight into the buffer, which holds the longest prefix (see max_prefix_size).
  char* const end = fmt::format_to(buffer.data(), format, fields.hours, fields.minutes,
                                   fields.seconds, fields.fraction);
  return {buffer.data(), static_cast<size_t>(end - buffer.data())};
}

// "00" to "99", two characters each.
constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `value` (below 10^width) as exactly `width` decimal digits, two at a time.
template <int width>
char* write_digits(char* out, int64_t value) {
  int i = width;
  for (; i >= 2; i -= 2) {
    const int64_t pair = value % 100;
    value /= 100;
    out[i - 2] = digit_pairs[2 * pair];
    out[i - 1] = digit_pairs[2 * pair + 1];
  }
  if (i == 1) out[0] = static_cast<char>('0' + value);
  return out + width;
}

// The text the format strings give for a non-negative time stamp, without the general
// formatting machinery, whose padded fields cost more than the write system call's own work.
template <int fraction_width>
std::string_view format_non_negative(const clock_fields& fields, prefix_buffer& buffer) {
  char* out = buffer.data();
  *out++ = '[';
  const fmt::format_int hours(fields.hours);
  if (hours.size() < 2) *out++ = '0';
  out = std::copy_n(hours.data(), hours.size(), out);
  *out++ = ':';
  out = write_digits<2>(out, fields.minutes);
  *out++ = ':';
  out = write_digits<2>(out, fields.seconds);
  *out++ = '.';
  out = write_digits<fraction_width>(out, fields.fraction);
  *out++ = ']';
  *out++ = ' ';
  return {buffer.data(), static_cast<size_t>(out - buffer.data())};
}

}  // namespace

std::string_view format_prefix(int32_t timestamp_unit, int64_t timestamp, prefix_buffer& buffer) {
  if (timestamp < 0) return format_prefix_general(timestamp_unit, timestamp, buffer);
  switch (timestamp_unit) {
    case PLUMO_TIMESTAMP_MICROSECONDS:
      return format_non_negative<6>(split_timestamp(timestamp, microseconds_per_second), buffer);
    case PLUMO_TIMESTAMP_MILLISECONDS:
      return format_non_negative<3>(split_timestamp(timestamp, milliseconds_per_second), buffer);
    default:
      return {};
  }
}

std::string_view format_prefix_general(int32_t timestamp_unit, int64_t timestamp,
                                       prefix_buffer& buffer) {
  switch (timestamp_unit) {
    case PLUMO_TIMESTAMP_MICROSECONDS:
      return format_with(microsecond_prefix, split_timestamp(timestamp, microseconds_per_second),
                         buffer);
    case PLUMO_TIMESTAMP_MILLISECONDS:
      return format_with(millisecond_prefix, split_timestamp(timestamp, milliseconds_per_second),
                         buffer);
    default:
      return {};
  }
}

}  // namespace plumo::ascii_file_sink
