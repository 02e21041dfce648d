// Decoding a message's headers and body into a packet.
#include "message_packet.hpp"

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "header_text.hpp"
#include "nats_source_messages.hpp"

namespace plumo::nats_source {
namespace {

template <typename Integer>
Integer integer_header(const char* value, const char* name) {
  if (value == nullptr) throw std::runtime_error(std::string(header_missing_text) + name);
  const char* end = value + std::strlen(value);
  Integer number = 0;
  const auto [stop, error] = std::from_chars(value, end, number);
  // Out-of-range values, trailing bytes ("12x" stops at 'x') and an empty value are all rejected;
  // std::from_chars takes a leading '-' but no '+' or spaces.
  if (error != std::errc() || stop != end || value == end) {
    throw std::runtime_error(std::string(header_not_integer_text) + name);
  }
  return number;
}

}  // namespace

plumo_packet_t packet_decoder::decode(const packet_headers& headers, const char* body,
                                      int body_size) {
  // Zeroed, so any field not set below stays zero or null.
  plumo_packet_t packet{};
  // Both timestamp headers are required; a missing one throws with the header's name appended.
  packet.timestamp_unit =
      integer_header<int32_t>(headers.timestamp_unit, nats::header_timestamp_unit);
  packet.timestamp = integer_header<int64_t>(headers.timestamp, nats::header_timestamp);
  // Each text field has its own buffer, so several escaped headers in one message do not overwrite
  // each other; an absent header stays null.
  packet.packet_type = text(headers.packet_type, packet_type_, nats::header_packet_type);
  packet.format = text(headers.format, format_, nats::header_format);
  packet.metadata = text(headers.metadata, metadata_, nats::header_metadata);
  packet.details = text(headers.details, details_, nats::header_details);
  // A zero or negative size becomes null data with size 0.
  packet.data = body_size > 0 ? reinterpret_cast<const uint8_t*>(body) : nullptr;
  packet.data_size = body_size > 0 ? static_cast<uint32_t>(body_size) : 0;
  return packet;
}

// The header's text: the value itself when it holds no escape, else its unescaped copy.
const char* packet_decoder::text(const char* value, std::string& buffer, const char* name) {
  // A value without '%' is returned as the same pointer and its buffer is left untouched.
  if (value == nullptr || std::strchr(value, '%') == nullptr) return value;
  // A failed unescape rejects the whole message with the header's name.
  if (!nats::unescape_header_text(value, buffer)) {
    throw std::runtime_error(std::string(header_bad_escape_text) + name);
  }
  return buffer.c_str();
}

}  // namespace plumo::nats_source
