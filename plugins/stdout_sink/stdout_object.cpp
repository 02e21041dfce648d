// Building a stdout sink instance from its init parameters, and the schema that describes them.
#include "stdout_object.hpp"

#include <string>
#include <vector>

#include "common/init_text.hpp"

namespace plumo::stdout_sink {

// One member per line with two spaces per level, then every line break removed.
const char* const schema_text =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"stdout file init parameters\","
    "  \"description\": \"\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-stdout-file-sink\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {"
    "        \"output_packet_types\": {"
    "          \"description\": \"binary, network etc. type(s)  [binary, network, ascii, tls] \","
    "          \"type\": \"array\","
    "          \"items\": {"
    "            \"type\": \"string\""
    "          }"
    "        }"
    "      },"
    "      \"additionalProperties\": false"
    "    }"
    "  },"
    "  \"additionalProperties\": false,"
    "  \"required\": [\"init_parameters\"]"
    "}";

StdoutObject::StdoutObject(const nlohmann::json& init_parameters) {
  if (!init_parameters.is_object()) return;
  const auto member = init_parameters.find(key_output_packet_types);
  if (member == init_parameters.end()) return;
  // Converting the whole array first checks every element's type before any name is read.
  for (const auto& name : member->get<std::vector<std::string>>()) {
    packet_types.insert(to_output_packet_type(name));
  }
  if (packet_types.empty()) return;
  printed_kinds = 0;
  for (const OutputPacketType kind : packet_types) printed_kinds |= bit(kind);
}

std::unique_ptr<StdoutObject> StdoutObject::from_init_text(const char* init_parameters) {
  const auto document = common::parse_init_text(init_parameters);
  if (!document) return std::make_unique<StdoutObject>();
  return std::make_unique<StdoutObject>(document->root());
}

}  // namespace plumo::stdout_sink
