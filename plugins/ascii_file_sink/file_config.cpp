// Reading the sink's init parameters, and its published schema.
#include "file_config.hpp"

#include <stdexcept>
#include <string>

#include "common/init_text.hpp"
#include "common/json_number.hpp"
#include "file_messages.hpp"

namespace plumo::ascii_file_sink {

// The document written one member per line, two spaces per level, with the line breaks removed.
extern const char schema_text[] =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"ascii file init parameters\","
    "  \"description\": \"saves all packet(s) with ascii format to a file\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-ascii-file-sink\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {"
    "        \"file_path\": {"
    "          \"description\": \"creates or overrides file\","
    "          \"type\": \"string\""
    "        },"
    "        \"minimum_fs_capacity\": {"
    "          \"description\": \"optional set desired min fs capacity check level(bytes) on "
    "init\","
    "          \"type\": \"integer\""
    "        }"
    "      },"
    "      \"additionalProperties\": false,"
    "      \"required\": [\"file_path\"]"
    "    }"
    "  },"
    "  \"additionalProperties\": false,"
    "  \"required\": [\"init_parameters\"]"
    "}";

std::filesystem::path read_target_path(const std::optional<common::json_document>& document,
                                       const path_environment& environment) {
  const nlohmann::json* value = common::find_key(document, key_file_path);
  if (value == nullptr) return {};
  const std::string expanded = expand_file_path(value->get<std::string>(), environment);
  if (expanded.empty()) return {};
  // The system calls would stop at the NUL and act on another file than the one named.
  if (expanded.find('\0') != std::string::npos) throw std::runtime_error(unable_to_open_text);
  return resolve_target_path(expanded, environment);
}

int64_t read_minimum_fs_capacity(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_minimum_fs_capacity);
  return value == nullptr ? default_minimum_fs_capacity : minimum_fs_capacity_of(*value);
}

int64_t minimum_fs_capacity_of(const nlohmann::json& value) {
  const auto minimum = common::truncate_number<int64_t>(value);
  if (minimum.status == common::truncation::out_of_range) {
    throw std::runtime_error(minimum_out_of_range_text);
  }
  if (minimum.status == common::truncation::not_a_number) {
    // The library's own text, as a typed read of a non-number gives it (booleans included).
    throw nlohmann::json::type_error::create(
        302, std::string("type must be number, but is ") + value.type_name(), &value);
  }
  return minimum.value;
}

}  // namespace plumo::ascii_file_sink
