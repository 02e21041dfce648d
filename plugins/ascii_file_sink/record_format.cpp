// Formatting record prefixes with format strings compiled once, into a caller's fixed buffer:
// nothing is allocated per packet.
#include "record_format.hpp"

#include <fmt/compile.h>
#include <plumo/plumo.h>

namespace plumo::ascii_file_sink {
namespace {

constexpr auto microsecond_prefix = FMT_COMPILE("[{:02}:{:02}:{:02}.{:06}] ");
constexpr auto millisecond_prefix = FMT_COMPILE("[{:02}:{:02}:{:02}.{:03}] ");

template <typename Format>
std::string_view format_fields(const Format& format, const clock_fields& fields,
                               prefix_buffer& buffer) {
  const auto result = fmt::format_to_n(buffer.data(), buffer.size(), format, fields.hours,
                                       fields.minutes, fields.seconds, fields.fraction);
  return {buffer.data(), static_cast<size_t>(result.out - buffer.data())};
}

}  // namespace

std::string_view format_prefix(int32_t timestamp_unit, int64_t timestamp, prefix_buffer& buffer) {
  switch (timestamp_unit) {
    case PLUMO_TIMESTAMP_MICROSECONDS:
      return format_fields(microsecond_prefix, split_timestamp(timestamp, 1000000), buffer);
    case PLUMO_TIMESTAMP_MILLISECONDS:
      return format_fields(millisecond_prefix, split_timestamp(timestamp, 1000), buffer);
    default:
      return {};
  }
}

}  // namespace plumo::ascii_file_sink
