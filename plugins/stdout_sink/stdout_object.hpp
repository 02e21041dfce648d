// The stdout sink instance: the kinds it prints, its last-error record, and its configuration.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "fast_pretty.hpp"
#include "output_packet_type.hpp"

namespace plumo::stdout_sink {

inline constexpr const char* unknown_init_failure_text =
    "unknown fatal error from stdout sink init";

// The only init-parameter key: a JSON array of kind names. Absent or empty means every kind.
inline constexpr const char* key_output_packet_types = "output_packet_types";

// The JSON Schema of the sink's configuration entry, handed out by the schema export.
extern const char* const schema_text;

struct output_packet_type_hash {
  size_t operator()(OutputPacketType kind) const noexcept {
    return static_cast<size_t>(static_cast<std::underlying_type_t<OutputPacketType>>(kind));
  }
};

class StdoutObject {
 public:
  // Prints every kind.
  StdoutObject() = default;
  // Reads the parsed init parameters. Throws the JSON library's type_error 302 when
  // output_packet_types is not an array of strings, and std::runtime_error (unknown_kind_format)
  // for a name that is not a kind.
  explicit StdoutObject(const nlohmann::json& init_parameters);

  // Builds an instance from the init text: null or "" for defaults, otherwise one strict JSON
  // value. Throws the JSON library's parse error, and whatever the constructor above throws.
  static std::unique_ptr<StdoutObject> from_init_text(const char* init_parameters);

  // True only for a known kind that this instance does not print; `kind` is a packet's kind as
  // find_output_packet_type gives it (nullopt: null or unknown). Never throws.
  bool ignores(std::optional<OutputPacketType> kind) const noexcept {
    return kind && !prints(*kind);
  }
  bool prints(OutputPacketType kind) const noexcept { return (printed_kinds & bit(kind)) != 0; }

  // The chosen kinds; empty means every kind. Fixed after construction.
  std::unordered_set<OutputPacketType, output_packet_type_hash> packet_types;
  std::string last_error_message;
  int32_t last_error_code = 0;
  // Reused from packet to packet so that a line is assembled without allocating; it carries
  // nothing from one packet to the next.
  std::string line_buffer;
  // The same for reading details.
  plain_json details_reader;

 private:
  static constexpr uint32_t bit(OutputPacketType kind) { return 1u << static_cast<uint32_t>(kind); }
  // packet_types as a bit per kind, read on every packet; every bit set when packet_types is empty.
  uint32_t printed_kinds = ~0u;
};

}  // namespace plumo::stdout_sink
