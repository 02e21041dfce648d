// Reading the replay source's init parameters; the schema it publishes for them.
#include "replay_config.hpp"

#include <stdexcept>

#include "common/init_text.hpp"

namespace plumo::replay_source {

// Written one member per line with two-space indentation, then joined without the line breaks.
const char* const schema_text =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"replay source init parameters\","
    "  \"description\": \"replays packets from a jsonl file or the lines of a text\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-replay-source\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {"
    "        \"file_path\": {"
    "          \"description\": \"file to read, - for standard input\","
    "          \"type\": \"string\""
    "        },"
    "        \"format\": {"
    "          \"description\": \"jsonl: one packet object per line; lines: each line is an ascii "
    "packet\","
    "          \"enum\": [\"jsonl\", \"lines\"]"
    "        }"
    "      },"
    "      \"additionalProperties\": false,"
    "      \"required\": [\"file_path\"]"
    "    }"
    "  },"
    "  \"additionalProperties\": false,"
    "  \"required\": [\"init_parameters\"]"
    "}";

namespace {

input_format to_format(const nlohmann::json& value) {
  if (value.is_string()) {
    // Only the exact, case-sensitive strings match; any other value, a non-string included, gets
    // format_value_text.
    if (value.get_ref<const std::string&>() == format_jsonl) return input_format::jsonl;
    if (value.get_ref<const std::string&>() == format_lines) return input_format::lines;
  }
  throw std::runtime_error(format_value_text);
}

}  // namespace

replay_config read_config(const char* init_parameters) {
  const auto document = common::parse_init_text(init_parameters);
  replay_config config;
  const nlohmann::json* path = common::find_key(document, key_file_path);
  // A missing key and an empty string share one text; a value of another type has its own.
  if (path == nullptr) throw std::runtime_error(file_path_missing_text);
  if (!path->is_string()) throw std::runtime_error(file_path_type_text);
  // The path is only checked for being a non-empty string here; whether it can be opened is found
  // out when input_file opens it.
  config.file_path = path->get<std::string>();
  if (config.file_path.empty()) throw std::runtime_error(file_path_missing_text);
  // Without a format member the struct's default, jsonl, stays.
  if (const nlohmann::json* format = common::find_key(document, key_format)) {
    config.format = to_format(*format);
  }
  return config;
}

}  // namespace plumo::replay_source
