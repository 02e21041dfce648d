// The NATS sink's configuration: its init-parameter keys beside their defaults, the reading of an
// init text into them, and the published schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "connection_config.hpp"

namespace plumo::nats_sink {

// The JSON Schema of the sink's configuration entry, one line.
extern const char schema_text[];

inline constexpr const char* key_subject = "subject";
inline constexpr const char* key_stream = "stream";
inline constexpr const char* key_max_pending = "max_pending";
inline constexpr const char* key_ack_timeout_ms = "ack_timeout_ms";
inline constexpr uint32_t default_max_pending = 4096;
inline constexpr uint32_t max_max_pending = 1000000;
inline constexpr uint32_t default_ack_timeout_ms = 10000;
inline constexpr uint32_t max_ack_timeout_ms = 3600000;

struct sink_config {
  nats::connection_config connection;
  std::string subject;                // the template
  std::optional<std::string> stream;  // nullopt: plain publishing
  uint32_t max_pending = default_max_pending;
  uint32_t ack_timeout_ms = default_ack_timeout_ms;
};

// Reads the init text (null or "" counts as no parameters). Throws std::runtime_error with a
// text of nats_sink_messages.hpp or nats_messages.hpp, or the JSON library's parse error.
sink_config read_config(const char* init_parameters);

}  // namespace plumo::nats_sink
