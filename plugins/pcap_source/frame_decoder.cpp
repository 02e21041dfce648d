// Decoding a captured frame's headers into the details text: the frame member, then each layer.
#include "frame_decoder.hpp"

#include <algorithm>
#include <limits>

#include "decimal_text.hpp"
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
  // Moves day 0 to March 1 of year 0, so each year's leap day falls at its end. For day 0 the
  // trace gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306 and shifted_month 10,
  // which is 1970-01-01.
  days += 719468;
  // An era is 400 years, which is 146097 days. Subtracting 146096 first makes the division round
  // down for negative counts.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months are counted from March, so 0 is March and 11 is February.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February close the shifted year, so they belong to the next civil year.
  return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// "YYYY-MM-DDTHH:MM:SS" in UTC, kept in `cache` with the seconds it stands for.
void fill_second_text(frame_time_cache& cache, int64_t seconds) {
  // This is a floor division. A value of -1 gives day -1 with 86399 seconds into it, which is
  // 1969-12-31T23:59:59.
  const int64_t days = seconds / 86400 - (seconds % 86400 < 0);
  const auto in_day = static_cast<uint64_t>(seconds - days * 86400);
  const civil_date date = civil_from_days(days);
  char* at = cache.text;
  if (date.year < 0) *at++ = '-';
  const auto year = static_cast<uint64_t>(date.year < 0 ? -date.year : date.year);
  // At least four digits, so year 999 becomes "0999" while 12345 is written in full. The pointer
  // moves past the field first, and write_decimal is given its end.
  const size_t year_digits = std::max<size_t>(decimal_digits_long(year), 4);
  at += year_digits;
  write_decimal(at, year, year_digits);
  const uint64_t parts[] = {date.month, date.day, in_day / 3600, in_day / 60 % 60, in_day % 60};
  const char leads[] = {'-', '-', 'T', ':', ':'};
  for (size_t i = 0; i < 5; ++i) {
    *at++ = leads[i];
    at += 2;
    write_decimal(at, parts[i], 2);
  }
  cache.seconds = seconds;
  cache.size = static_cast<size_t>(at - cache.text);
}

// ISO 8601 in UTC with 6 or 9 fraction digits, as precise as the capture.
void write_time(json_writer& json, const captured_frame& frame, frame_time_cache& cache) {
  const uint32_t unit = frame.nanoseconds ? 1000000000 : 1000000;
  int64_t seconds = frame.seconds;
  // A fraction of a second or more (a damaged file) carries into the seconds.
  if (seconds <= std::numeric_limits<int64_t>::max() - 4295) seconds += frame.fraction / unit;
  // Frames within the same second reuse the date text and only write their fraction.
  if (cache.size == 0 || cache.seconds != seconds) fill_second_text(cache, seconds);
  json.begin_plain_text();
  json.put(std::string_view(cache.text, cache.size));
  json.put('.');
  // A microsecond fraction of 1500 is written as "001500".
  json.put_padded(frame.fraction % unit, frame.nanoseconds ? 9 : 6);
  // Closes the string that begin_plain_text opened.
  json.put("Z\"");
}

void write_frame(decoder& d, const captured_frame& frame, frame_time_cache& cache) {
  d.json.begin_object("frame");
  d.json.member("number", frame.number);
  d.json.member("captured_length", frame.captured_length);
  d.json.member("original_length", frame.original_length);
  d.json.key("time");
  write_time(d.json, frame, cache);
  d.json.end();
}

}  // namespace

// The details replace whatever out held before.
void decode_frame(const captured_frame& frame, fmt::memory_buffer& out, frame_time_cache& cache) {
  out.clear();
  decoder d(out);
  d.json.begin_object();
  write_frame(d, frame, cache);
  // A null data pointer gives an empty view, so every decoder stops before reading anything.
  decode_link(d, frame.link_type, {frame.data, frame.data ? frame.captured_length : 0u});
  // Closes the layer objects and arrays a stop left open, so "truncated" becomes a member of the
  // outermost object.
  d.json.close_to(1);
  if (d.truncated != nullptr) d.json.member_text("truncated", d.truncated);
  d.json.end();
  // The writer holds text in its chunk until this call, so out is incomplete before it.
  d.json.flush();
}

void decode_frame(const captured_frame& frame, fmt::memory_buffer& out) {
  // A new cache per call means the date text is always computed afresh.
  frame_time_cache cache;
  decode_frame(frame, out, cache);
}

}  // namespace plumo::pcap_source
