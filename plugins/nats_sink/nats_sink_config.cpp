// Reading the NATS sink's init parameters; the schema it publishes for them.
#include "nats_sink_config.hpp"

#include <stdexcept>

#include "config_values.hpp"
#include "nats_sink_messages.hpp"
#include "subject_template.hpp"

namespace plumo::nats_sink {

// Written one member per line with two-space indentation, then joined without the line breaks.
extern const char schema_text[] =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"nats sink init parameters\","
    "  \"description\": \"publishes every packet as a message to NATS servers, with JetStream "
    "acknowledgements when a stream is named\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-nats-sink\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {" PLUMO_NATS_CONNECTION_PROPERTIES
    "        \"subject\": {"
    "          \"description\": \"subject template; {packet_type} and {format} are filled in; "
    "default plumo.{packet_type}\","
    "          \"type\": \"string\""
    "        },"
    "        \"stream\": {"
    "          \"description\": \"JetStream stream that must hold the subjects; every publish "
    "is then acknowledged; without it publishing carries no delivery guarantee\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        },"
    "        \"max_pending\": {"
    "          \"description\": \"publishes awaiting acknowledgement before a data call waits; "
    "default 4096\","
    "          \"type\": \"integer\","
    "          \"minimum\": 1,"
    "          \"maximum\": 1000000"
    "        },"
    "        \"ack_timeout_ms\": {"
    "          \"description\": \"how long a publish may take to be acknowledged, resends "
    "included, and how long release waits; default 10000\","
    "          \"type\": \"integer\","
    "          \"minimum\": 1,"
    "          \"maximum\": 3600000"
    "        }"
    "      },"
    "      \"additionalProperties\": false"
    "    }"
    "  },"
    "  \"additionalProperties\": false"
    "}";

namespace {

// An absent key yields default_subject, and a present non-string throws subject_type_text. Any
// string, the empty one included, is returned unchanged; its validity is checked later in
// read_config.
std::string read_subject(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_subject);
  if (value == nullptr) return default_subject;
  if (!value->is_string()) throw std::runtime_error(subject_type_text);
  return value->get<std::string>();
}

}  // namespace

// Keys are read in a fixed order: connection keys first, then subject, stream, max_pending and
// ack_timeout_ms. The first bad key throws, so an error in the connection keys is reported before
// any sink key is looked at. A parse failure throws from parse_init_text.
sink_config read_config(const char* init_parameters) {
  const auto document = common::parse_init_text(init_parameters);
  sink_config config;
  config.connection = nats::read_connection_config(document);
  config.subject = read_subject(document);
  // The template object is built only so that a template it rejects throws now; the object itself
  // is discarded.
  static_cast<void>(subject_template(config.subject));  // refused here, before connecting
  // An absent stream leaves nullopt, which later selects plain publishing instead of JetStream.
  config.stream = nats::read_name(document, key_stream);
  // Example: with the key absent the count is 4096; 0 or 1000001 fall outside 1 to 1000000 and
  // throw max_pending_range_text.
  config.max_pending = nats::read_count(document, key_max_pending, default_max_pending,
                                        max_max_pending, max_pending_range_text);
  // Bounded the same way, from 1 to 3600000 milliseconds, defaulting to 10000.
  config.ack_timeout_ms = nats::read_count(document, key_ack_timeout_ms, default_ack_timeout_ms,
                                           max_ack_timeout_ms, ack_timeout_range_text);
  return config;
}

}  // namespace plumo::nats_sink
