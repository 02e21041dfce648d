// Decoding one jsonl line into a packet: pure work, no input or output.
#pragma once

#include <plumo/plumo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::replay_source {

// Line members.
inline constexpr const char* member_packet_type = "packet_type";
inline constexpr const char* member_format = "format";
inline constexpr const char* member_data = "data";
inline constexpr const char* member_data_hex = "data_hex";
inline constexpr const char* member_data_base64 = "data_base64";
inline constexpr const char* member_timestamp_unit = "timestamp_unit";
inline constexpr const char* member_timestamp = "timestamp";
inline constexpr const char* member_metadata = "metadata";
inline constexpr const char* member_details = "details";

// Levels of arrays and objects a line may nest, its own object included; a deeper line is
// refused with json_document's nested_too_deep_text.
inline constexpr size_t max_line_depth = 1000;

// Reasons a line is refused; a variable part follows ": ".
inline constexpr const char* not_an_object_text = "not a JSON object";
inline constexpr const char* missing_member_text = "missing member: ";
inline constexpr const char* not_a_string_text = "member must be a string: ";
inline constexpr const char* not_an_integer_text = "member must be an integer in range: ";
inline constexpr const char* unknown_member_text = "unknown member: ";
inline constexpr const char* payload_count_text =
    "needs exactly one of data, data_hex, data_base64";
inline constexpr const char* timestamp_without_unit_text = "timestamp needs timestamp_unit";
inline constexpr const char* bad_hex_text = "data_hex is not hexadecimal byte pairs";
inline constexpr const char* bad_base64_text = "data_base64 is not base64";
inline constexpr const char* payload_too_large_text = "payload larger than 4294967295 bytes";

// Hexadecimal digit pairs, either case, optionally separated by spaces. Throws std::runtime_error
// (bad_hex_text) otherwise.
std::vector<uint8_t> decode_hex(std::string_view text);

// Standard base64 alphabet, with or without the closing padding. Throws std::runtime_error
// (bad_base64_text) otherwise.
std::vector<uint8_t> decode_base64(std::string_view text);

// True for a line holding nothing but white space (a line feed, carriage return, spaces, tabs).
bool is_blank(std::string_view line);

// One decoded line. The packet view borrows from this object's members.
class decoded_packet {
 public:
  // Replaces the contents with the packet of one line. Throws std::runtime_error with one of the
  // reasons above or the nesting one, or the JSON library's parse error for a line that is not
  // JSON.
  void decode(std::string_view line);
  plumo_packet_t view() const;

 private:
  std::vector<uint8_t> payload_;
  std::string format_;
  std::string packet_type_;
  std::string metadata_;
  std::string details_;
  bool has_metadata_ = false;
  bool has_details_ = false;
  int32_t timestamp_unit_ = 0;
  int64_t timestamp_ = 0;
};

}  // namespace plumo::replay_source
