// The NATS source's configuration: its init-parameter keys beside their defaults, the reading of
// an init text into them, and the published schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "connection_config.hpp"

namespace plumo::nats_source {

// The JSON Schema of the source's configuration entry, one line.
extern const char schema_text[];

inline constexpr const char* key_stream = "stream";
inline constexpr const char* key_durable = "durable";
inline constexpr const char* key_filter_subject = "filter_subject";
inline constexpr const char* key_batch = "batch";
inline constexpr const char* key_subject = "subject";
inline constexpr const char* default_durable = "plumo";
inline constexpr uint32_t default_batch = 256;
inline constexpr uint32_t max_batch = 1000;

struct source_config {
  nats::connection_config connection;
  std::optional<std::string> stream;  // JetStream; nullopt: the plain subject
  std::string durable = default_durable;
  std::string filter_subject;  // empty: all of the stream
  uint32_t batch = default_batch;
  std::string subject;  // plain subscriptions only
};

// Reads the init text (null or "" counts as no parameters). Throws std::runtime_error with a
// text of nats_source_messages.hpp or nats_messages.hpp, or the JSON library's parse error.
source_config read_config(const char* init_parameters);

}  // namespace plumo::nats_source
