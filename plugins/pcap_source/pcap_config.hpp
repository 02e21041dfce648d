// Configuration of the pcap source: its init-parameter keys, their defaults and its schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plumo::pcap_source {

inline constexpr const char* key_file_path = "file_path";
inline constexpr const char* key_interface = "interface";
inline constexpr const char* key_filter = "filter";
inline constexpr const char* key_snaplen = "snaplen";
inline constexpr const char* key_promiscuous = "promiscuous";
inline constexpr const char* key_buffer_size = "buffer_size";
inline constexpr const char* key_decode = "decode";

inline constexpr const char* stdin_path = "-";
inline constexpr int32_t max_snaplen = 262144;  // the capture library's own largest
inline constexpr int32_t default_snaplen = max_snaplen;
inline constexpr bool default_promiscuous = false;
inline constexpr bool default_decode = true;

// The published JSON Schema of the configuration entry, one line.
extern const char* const schema_text;

struct pcap_config {
  std::string file_path;  // a capture file, "-" for standard input; empty for a live capture
  std::string interface;  // a live interface; empty when reading a file
  std::string filter;     // empty: every frame
  int32_t snaplen = default_snaplen;       // live only
  bool promiscuous = default_promiscuous;  // live only
  std::optional<int32_t> buffer_size;      // live only; the library's default if absent
  bool decode = default_decode;

  bool live() const { return !interface.empty(); }
};

// Reads the init text (null or "" counts as no parameters, which lacks the input). Throws
// std::runtime_error with one of the configuration texts of pcap_messages.hpp, or the JSON
// library's parse error.
pcap_config read_config(const char* init_parameters);

}  // namespace plumo::pcap_source
