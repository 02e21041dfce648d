// Fuzzes turning a message back into a packet: the input's lines are the six header values (a
// line "-" leaves its header out) and the rest is the body. Whatever the bytes, decoding either
// refuses the message or gives a packet whose texts escape back into headers that decode to the
// same texts; and every text escapes into a value a header keeps as it is.
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "fuzz_support.hpp"
#include "header_text.hpp"
#include "message_packet.hpp"

using namespace plumo::fuzz;
namespace nats = plumo::nats;

namespace {

constexpr size_t header_count = 6;

// What a header keeps: not empty, no control byte, no blank at either end.
bool header_keeps(const std::string& value) {
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
  if (value.front() == '\t' || value.back() == '\t') return false;
  for (const char byte : value) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7F) return false;
  }
  return true;
}

void check_escape_round_trip(const std::string& text) {
  std::string escaped;
  std::string back;
  nats::escape_header_text(text, escaped);
  require(header_keeps(escaped), "an escaped text is something a header keeps");
  require(nats::unescape_header_text(escaped, back), "an escaped text unescapes");
  require(back == text, "escaping then unescaping gives the text back");
  require(!nats::header_safe(text) || escaped == text, "a safe text is sent as it is");
}

void check_text(const char* decoded) {
  if (decoded != nullptr) check_escape_round_trip(decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string lines[header_count];
  std::string_view rest = as_view(data, size);
  for (std::string& line : lines) std::tie(line, rest) = split_first(rest);
  const std::string body(rest);
  std::optional<std::string> values[header_count];
  for (size_t i = 0; i < header_count; ++i) {
    if (lines[i] != "-") values[i] = lines[i].c_str();
    check_escape_round_trip(lines[i].c_str());  // up to its first NUL, as a C text would be
  }
  auto value = [&](size_t i) { return values[i] ? values[i]->c_str() : nullptr; };
  const plumo::nats_source::packet_headers headers{value(0), value(1), value(2),
                                                   value(3), value(4), value(5)};
  plumo::nats_source::packet_decoder decoder;
  try {
    const plumo_packet_t packet =
        decoder.decode(headers, body.data(), static_cast<int>(body.size()));
    require(packet.data_size == body.size(), "the body is the whole payload");
    check_text(packet.packet_type);
    check_text(packet.format);
    check_text(packet.metadata);
    check_text(packet.details);
    require((packet.metadata == nullptr) == (headers.metadata == nullptr),
            "an absent header is a null text and a present one is not");
  } catch (const std::runtime_error&) {
    // A message that carries no packet is refused with a reason.
  }
  return 0;
}
