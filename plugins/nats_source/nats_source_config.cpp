// Reading the NATS source's init parameters; the schema it publishes for them.
#include "nats_source_config.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "config_values.hpp"
#include "nats_source_messages.hpp"

namespace plumo::nats_source {

// Written one member per line with two-space indentation, then joined without the line breaks.
extern const char schema_text[] =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"nats source init parameters\","
    "  \"description\": \"turns messages published by the nats sink back into packets, from a "
    "JetStream stream through a durable pull consumer or from a plain subject\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-nats-source\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {" PLUMO_NATS_CONNECTION_PROPERTIES
    "        \"stream\": {"
    "          \"description\": \"JetStream stream to read; each message is acknowledged once "
    "the host's sinks have had its packet\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        },"
    "        \"durable\": {"
    "          \"description\": \"durable consumer that remembers what was read; created when "
    "missing; default plumo\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        },"
    "        \"filter_subject\": {"
    "          \"description\": \"reads only the stream's messages on these subjects "
    "(wildcards allowed); default all\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        },"
    "        \"batch\": {"
    "          \"description\": \"messages fetched per request; default 256\","
    "          \"type\": \"integer\","
    "          \"minimum\": 1,"
    "          \"maximum\": 1000"
    "        },"
    "        \"subject\": {"
    "          \"description\": \"without a stream: the subject to subscribe to (wildcards "
    "allowed); no durability, messages published while away are missed\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        }"
    "      },"
    "      \"additionalProperties\": false"
    "    }"
    "  },"
    "  \"additionalProperties\": false"
    "}";

source_config read_config(const char* init_parameters) {
  const auto document = common::parse_init_text(init_parameters);
  source_config config;
  config.connection = nats::read_connection_config(document);
  // A key that is absent reads as nullopt, which the combination checks below depend on.
  config.stream = nats::read_name(document, key_stream);
  const auto durable = nats::read_name(document, key_durable);
  const auto filter = nats::read_name(document, key_filter_subject);
  // Checked separately because read_count fills in default_batch when the key is missing, so
  // config.batch alone cannot show whether batch was given.
  const bool batch_given = common::find_key(document, key_batch) != nullptr;
  // A batch outside 1 to max_batch fails with batch_range_text.
  config.batch = nats::read_count(document, key_batch, default_batch, max_batch, batch_range_text);
  const auto subject = nats::read_name(document, key_subject);
  // Stream and subject exclude each other: with a stream, filter_subject plays the subject's part.
  if (config.stream && subject) throw std::runtime_error(subject_with_stream_text);
  // One of the two is required, since without either there is nothing to read.
  if (!config.stream && !subject) throw std::runtime_error(stream_or_subject_text);
  // The stream-only keys are rejected on a plain subscription even when a value equals its
  // default: {"subject": "a.>", "batch": 256} fails with stream_only_text.
  if (!config.stream && (durable || filter || batch_given)) {
    throw std::runtime_error(stream_only_text);
  }
  // Defaults are filled in only after the checks, which look at what was actually given.
  config.durable = durable.value_or(default_durable);
  // An empty filter means the whole stream; an empty subject only occurs together with a stream.
  config.filter_subject = filter.value_or("");
  config.subject = subject.value_or("");
  return config;
}

}  // namespace plumo::nats_source
