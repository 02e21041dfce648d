// Decoding jsonl packet lines and their hexadecimal and base64 payloads.
#include "jsonl_packet.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/json_document.hpp"
#include "common/json_number.hpp"
#include "common/json_text.hpp"

namespace plumo::replay_source {
namespace {

using json = nlohmann::json;

// The nine members a line may hold; check_members refuses any other key by name.
constexpr std::array<const char*, 9> known_members = {
    member_packet_type,    member_format,    member_data,     member_data_hex, member_data_base64,
    member_timestamp_unit, member_timestamp, member_metadata, member_details};

// The member is appended right after the reason, which ends in ": " where one is expected, giving
// for example "missing member: format".
[[noreturn]] void refuse(const char* reason, std::string_view member = {}) {
  throw std::runtime_error(std::string(reason).append(member));
}

// -1 marks a character that is not a hexadecimal digit; decode_hex refuses it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '=' gives -1 like any other foreign character, since decode_base64 strips the closing padding
// before decoding.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A missing member and a non-string one get different reasons; the returned reference points into
// the parsed document.
const std::string& string_member(const json& line, const char* name) {
  const auto it = line.find(name);
  if (it == line.end()) refuse(missing_member_text, name);
  if (!it->is_string()) refuse(not_a_string_text, name);
  return it->get_ref<const std::string&>();
}

// Integer sets the allowed range: int32_t for timestamp_unit, int64_t for timestamp.
template <typename Integer>
Integer integer_member(const json& value, const char* name) {
  const std::optional<Integer> number = common::exact_integer<Integer>(value);
  if (!number) refuse(not_an_integer_text, name);
  return *number;
}

void check_members(const json& line) {
  for (const auto& item : line.items()) {
    const auto known = std::find(known_members.begin(), known_members.end(), item.key());
    if (known == known_members.end()) refuse(unknown_member_text, item.key());
  }
}

std::vector<uint8_t> decode_payload(const json& line) {
  const auto data = line.find(member_data);
  const auto hex = line.find(member_data_hex);
  const auto base64 = line.find(member_data_base64);
  // A member whose value is null still counts as given here and is then refused by string_member
  // as not a string.
  const int given = (data != line.end()) + (hex != line.end()) + (base64 != line.end());
  if (given != 1) refuse(payload_count_text);
  if (data != line.end()) {
    const std::string& text = string_member(line, member_data);
    // The parsed string's bytes are copied as they are, with JSON escapes already resolved by
    // parsing.
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  if (hex != line.end()) return decode_hex(string_member(line, member_data_hex));
  return decode_base64(string_member(line, member_data_base64));
}

// Keeps a JSON value's text; a member that is absent leaves no text (a null pointer later).
bool optional_text(const json& line, const char* name, std::string& text) {
  const auto it = line.find(name);
  if (it == line.end()) return false;
  // The member may hold any JSON value; its compact text is kept, not the parsed value.
  text = common::compact_text(*it);
  return true;
}

}  // namespace

std::vector<uint8_t> decode_hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  // Two characters make one byte; spaces only make the result shorter than reserved.
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    // Spaces are skipped only between pairs: "0a 1B" gives 0x0a 0x1b, while "a b" pairs 'a' with '
    // ' and is refused, as is a trailing lone digit, whose low half is -1.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const int high = hex_value(text[i]);
    const int low = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    if (high < 0 || low < 0) refuse(bad_hex_text);
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

std::vector<uint8_t> decode_base64(std::string_view text) {
  size_t padding = 0;
  // Padding is counted only at the end, at most two characters; a third '=' stays in the data and
  // is refused by base64_value.
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const size_t length = text.size() - padding;
  // A final group of one character cannot hold a byte; padding, when present, completes the
  // last group of four exactly.
  if (length % 4 == 1 || (padding > 0 && length % 4 + padding != 4)) refuse(bad_base64_text);
  std::vector<uint8_t> bytes;
  bytes.reserve(length * 3 / 4);
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < length; ++i) {
    const int value = base64_value(text[i]);
    if (value < 0) refuse(bad_base64_text);
    // Older bits shift out of the 32-bit word, and the cast keeps only the 8 bits above the
    // leftover ones; "TWE" gives 77 then 97, and its last 2 leftover bits are ignored.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> bit_count));
    }
  }
  return bytes;
}

bool is_blank(std::string_view line) {
  // An empty line has no non-blank character, so it counts as blank too.
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void decoded_packet::decode(std::string_view line) {
  // The depth limit goes to json_document; a parse or nesting error propagates from here.
  const common::json_document document(line, {max_line_depth});
  const json& parsed = document.root();
  if (!parsed.is_object()) refuse(not_an_object_text);
  check_members(parsed);
  // The order of checks decides which reason a faulty line gets: unknown members first, then
  // packet_type, format and the payload.
  packet_type_ = string_member(parsed, member_packet_type);
  format_ = string_member(parsed, member_format);
  payload_ = decode_payload(parsed);
  // data_size in the packet is 32 bits, so a larger payload is refused here.
  if (payload_.size() > std::numeric_limits<uint32_t>::max()) refuse(payload_too_large_text);
  const auto unit = parsed.find(member_timestamp_unit);
  const auto stamp = parsed.find(member_timestamp);
  // A unit without a timestamp is accepted and gives timestamp 0; only the reverse is refused.
  if (stamp != parsed.end() && unit == parsed.end()) refuse(timestamp_without_unit_text);
  timestamp_unit_ =
      unit != parsed.end() ? integer_member<int32_t>(*unit, member_timestamp_unit) : 0;
  timestamp_ = stamp != parsed.end() ? integer_member<int64_t>(*stamp, member_timestamp) : 0;
  // The flags let view give a null pointer for an absent member rather than an empty string.
  has_metadata_ = optional_text(parsed, member_metadata, metadata_);
  has_details_ = optional_text(parsed, member_details, details_);
}

plumo_packet_t decoded_packet::view() const {
  plumo_packet_t packet{};
  // An empty payload gives a null data pointer with size 0.
  packet.data = payload_.empty() ? nullptr : payload_.data();
  // The cast fits because decode refused any payload above the uint32_t maximum.
  packet.data_size = static_cast<uint32_t>(payload_.size());
  packet.format = format_.c_str();
  packet.packet_type = packet_type_.c_str();
  packet.timestamp_unit = timestamp_unit_;
  packet.timestamp = timestamp_;
  // Every pointer borrows this object's members and holds only until the next decode.
  packet.metadata = has_metadata_ ? metadata_.c_str() : nullptr;
  packet.details = has_details_ ? details_.c_str() : nullptr;
  return packet;
}

}  // namespace plumo::replay_source
