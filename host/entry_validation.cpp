// Validation of configuration entries with a JSON Schema validator.
#include "entry_validation.hpp"

// The validator's "pattern" keyword instantiates std::regex, whose NFA code GCC 12 reports as
// possibly uninitialised once sanitizers change its inlining: the code is the standard
// library's own, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <array>

namespace plumo::host {
namespace {

// The validator also reports, for every failing member, that its parent failed because of it.
// Those summaries repeat a reason already given at the member itself.
constexpr std::array<std::string_view, 4> summary_prefixes = {
    "Failed to validate against schema associated with",
    "Failed to validate item #",
    "Failed to validate against additional properties schema",
    "Failed to validate against child schema #",
};

bool is_summary(const std::string& description) {
  for (const auto prefix : summary_prefixes) {
    if (description.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

constexpr std::string_view enum_failure = "Failed to match against any enum values";

// The member `key` of a schema node when it is an object, else null.
const nlohmann::json* object_member(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_object() ? &*it : nullptr;
}

// The subschema that applies at a validator context, following properties, items and
// additionalProperties, the keywords the published schemas nest with; null when unknown.
const nlohmann::json* schema_at(const nlohmann::json& schema,
                                const std::vector<std::string>& context) {
  const nlohmann::json* node = &schema;
  for (const auto& part : context) {
    if (part.size() < 2 || part.front() != '[' || part.back() != ']') continue;
    const std::string token = part.substr(1, part.size() - 2);
    const nlohmann::json* properties = object_member(*node, "properties");
    if (properties != nullptr && properties->contains(token)) {
      node = &properties->at(token);
    } else if (const auto* items = object_member(*node, "items")) {
      node = items;
    } else if (const auto* others = object_member(*node, "additionalProperties")) {
      node = others;
    } else {
      return nullptr;
    }
    if (!node->is_object()) return nullptr;
  }
  return node;
}

// The validator's reason, or for a value outside an enum the values it may take.
std::string reason_of(const nlohmann::json& schema,
                      const valijson::ValidationResults::Error& error) {
  if (error.description.compare(0, enum_failure.size(), enum_failure) != 0)
    return error.description;
  const nlohmann::json* node = schema_at(schema, error.context);
  if (node == nullptr || !node->contains("enum") || !node->at("enum").is_array()) {
    return error.description;
  }
  std::string values;
  for (const auto& value : node->at("enum")) values += (values.empty() ? "" : ", ") + value.dump();
  return enum_text + values;
}

// Escapes a member name for a JSON pointer: "~" becomes "~0" and "/" becomes "~1".
std::string pointer_token(const std::string& name) {
  std::string token;
  for (const char c : name) token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return token;
}

}  // namespace

struct entry_schema::parsed {
  nlohmann::json document;
  valijson::Schema schema;
};

entry_schema::entry_schema(std::string_view schema_text) : parsed_(std::make_unique<parsed>()) {
  try {
    parsed_->document = nlohmann::json::parse(schema_text);
  } catch (const nlohmann::json::exception& e) {
    throw schema_error(std::string("schema is not JSON: ") + e.what());
  }
  try {
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    const valijson::adapters::NlohmannJsonAdapter adapter(parsed_->document);
    parser.populateSchema(adapter, parsed_->schema);
  } catch (const std::exception& e) {
    throw schema_error(std::string("schema cannot be read: ") + e.what());
  }
}

entry_schema::~entry_schema() = default;

std::vector<violation> entry_schema::validate(const nlohmann::json& entry) const {
  valijson::Validator validator;
  valijson::ValidationResults results;
  const valijson::adapters::NlohmannJsonAdapter target(entry);
  if (validator.validate(parsed_->schema, target, &results)) return {};
  std::vector<violation> all;
  valijson::ValidationResults::Error error;
  while (results.popError(error))
    all.push_back({context_pointer(error.context), reason_of(parsed_->document, error)});
  std::vector<violation> innermost;
  for (const auto& v : all) {
    if (!is_summary(v.reason)) innermost.push_back(v);
  }
  return innermost.empty() ? all : innermost;
}

std::string context_pointer(const std::vector<std::string>& context) {
  std::string pointer;
  for (const auto& part : context) {
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') {
      pointer += "/" + pointer_token(part.substr(1, part.size() - 2));
    }
  }
  return pointer;
}

}  // namespace plumo::host
