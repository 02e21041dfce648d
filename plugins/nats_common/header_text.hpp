// Texts carried in message headers. A header value loses leading and trailing white space and
// cannot hold line breaks or be empty, so a text is escaped: '%' and every control byte become
// %XX, so do a space or tab at either end, and the empty text is a lone "%". Any other byte,
// UTF-8 or not, passes as it is, so compact JSON stays readable in the header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumo::nats {

// The header names of a packet's fields. Nats-Msg-Id is the server's own de-duplication header.
inline constexpr const char* header_packet_type = "Plumo-Packet-Type";
inline constexpr const char* header_format = "Plumo-Format";
inline constexpr const char* header_timestamp_unit = "Plumo-Timestamp-Unit";
inline constexpr const char* header_timestamp = "Plumo-Timestamp";
inline constexpr const char* header_metadata = "Plumo-Metadata";
inline constexpr const char* header_details = "Plumo-Details";
inline constexpr const char* header_message_id = "Nats-Msg-Id";

// True when `text` goes into a header as it is (the common case: nothing to escape).
bool header_safe(std::string_view text) noexcept;

// Replaces `out` with the escaped form of `text`.
void escape_header_text(std::string_view text, std::string& out);

// Replaces `out` with the text that `value` escapes; false (and `out` unspecified) when `value`
// is not something escape_header_text writes: a '%' without two hexadecimal digits after it, or
// a %00 (texts end at their first NUL).
bool unescape_header_text(std::string_view value, std::string& out);

}  // namespace plumo::nats
