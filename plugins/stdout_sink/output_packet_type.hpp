// The payload kinds the stdout sink understands, and the conversions between kinds and names.
#pragma once

#include <magic_enum/magic_enum.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumo::stdout_sink {

// The enumerator identifiers are the kinds' names: magic_enum reads both directions from them.
enum class OutputPacketType : int32_t {
  binary = 0,
  network = 1,
  ascii = 2,
  tls = 3,
};

inline constexpr const char* unknown_kind_format =
    "Could not deserialize string to valid output packet type: {}";

// The kind whose name is exactly `name`; throws std::runtime_error (unknown_kind_format) for
// any other text.
OutputPacketType to_output_packet_type(const std::string& name);

// The kind named by a NUL-terminated text, or nullopt for any other text. Never throws; the
// text must not be null.
inline std::optional<OutputPacketType> find_output_packet_type(const char* name) noexcept {
  return magic_enum::enum_cast<OutputPacketType>(std::string_view(name));
}

inline std::string_view output_packet_type_name(OutputPacketType kind) noexcept {
  return magic_enum::enum_name(kind);
}

// Kinds printed as a hex line followed by the details; the others are printed as text.
inline bool is_hex_dumped(OutputPacketType kind) noexcept { return kind != OutputPacketType::ascii; }

}  // namespace plumo::stdout_sink
