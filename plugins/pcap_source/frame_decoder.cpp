// Decoding a captured frame's headers into the details text: the frame member, then each layer.
#include "frame_decoder.hpp"

#include <limits>

#include "decode_layers.hpp"

namespace plumo::pcap_source {

namespace {

struct civil_date {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day count since 1970-01-01.
civil_date civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// ISO 8601 in UTC with 6 or 9 fraction digits, as precise as the capture.
void write_time(json_writer& json, const captured_frame& frame) {
  const uint32_t unit = frame.nanoseconds ? 1000000000 : 1000000;
  int64_t seconds = frame.seconds;
  // A fraction of a second or more (a damaged file) carries into the seconds.
  if (seconds <= std::numeric_limits<int64_t>::max() - 4295) seconds += frame.fraction / unit;
  const int64_t days = seconds / 86400 - (seconds % 86400 < 0);
  const auto in_day = static_cast<uint64_t>(seconds - days * 86400);
  const civil_date date = civil_from_days(days);
  json.begin_plain_text();
  if (date.year < 0) json.put('-');
  json.put_padded(static_cast<uint64_t>(date.year < 0 ? -date.year : date.year), 4);
  const uint64_t parts[] = {date.month, date.day, in_day / 3600, in_day / 60 % 60, in_day % 60};
  const char leads[] = {'-', '-', 'T', ':', ':'};
  for (size_t i = 0; i < 5; ++i) {
    json.put(leads[i]);
    json.put_padded(parts[i], 2);
  }
  json.put('.');
  json.put_padded(frame.fraction % unit, frame.nanoseconds ? 9 : 6);
  json.put("Z\"");
}

void write_frame(decoder& d, const captured_frame& frame) {
  d.json.begin_object("frame");
  d.json.member("number", frame.number);
  d.json.member("captured_length", frame.captured_length);
  d.json.member("original_length", frame.original_length);
  d.json.key("time");
  write_time(d.json, frame);
  d.json.end();
}

}  // namespace

void decode_frame(const captured_frame& frame, fmt::memory_buffer& out) {
  out.clear();
  decoder d{json_writer(out)};
  d.json.begin_object();
  write_frame(d, frame);
  decode_link(d, frame.link_type, {frame.data, frame.data ? frame.captured_length : 0u});
  d.json.close_to(1);
  if (d.truncated != nullptr) d.json.member_text("truncated", d.truncated);
  d.json.end();
  d.json.flush();
}

}  // namespace plumo::pcap_source
