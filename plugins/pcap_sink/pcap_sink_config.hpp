// The pcap sink's configuration: its init-parameter keys beside their defaults, the reading of
// an init text into them, and the published schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plumo::pcap_sink {

// The JSON Schema of the sink's configuration entry, one line.
extern const char schema_text[];

inline constexpr const char* key_file_path = "file_path";
inline constexpr const char* key_link_type = "link_type";
inline constexpr const char* key_snaplen = "snaplen";
inline constexpr const char* key_flush = "flush";
inline constexpr const char* stdout_path = "-";
// The capture library's own largest snap length: its readers refuse longer records.
inline constexpr uint32_t max_snaplen = 262144;
inline constexpr uint32_t default_snaplen = max_snaplen;
inline constexpr bool default_flush = true;

struct sink_config {
  std::string file_path;         // "-" is standard output
  std::optional<int> link_type;  // the DLT_ value; nullopt: the first packet's format
  uint32_t snaplen = default_snaplen;
  bool flush = default_flush;
};

// Reads the init text (null or "" counts as no parameters). Throws std::runtime_error with a
// text of pcap_sink_messages.hpp, or the JSON library's parse error.
sink_config read_config(const char* init_parameters);

}  // namespace plumo::pcap_sink
