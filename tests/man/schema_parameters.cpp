// Collecting the parameter paths of a published schema.
#include "schema_parameters.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace plumo::testing {
namespace {

using json = nlohmann::json;

// add and collect recurse into each other, so one of them must be declared first.
void collect(const json& schema, const std::string& prefix, std::vector<schema_parameter>& out);

schema_parameter parameter_of(const std::string& path, const json& schema) {
  schema_parameter parameter{path, "", std::nullopt};
  // Only a one-word type is kept; a list such as ["string","null"] leaves the type empty.
  if (schema.contains("type") && schema["type"].is_string()) parameter.type = schema["type"];
  // dump gives JSON text: default 8 becomes "8" and default "x" becomes "\"x\"" with its quotes.
  if (schema.contains("default")) parameter.fallback = schema["default"].dump();
  return parameter;
}

void add(const std::string& path, const json& schema, std::vector<schema_parameter>& out) {
  const bool known = std::any_of(out.begin(), out.end(),
                                 [&](const schema_parameter& seen) { return seen.path == path; });
  // A path seen already, for example in two oneOf branches, keeps its first entry, but its members
  // are still collected below.
  if (!known) out.push_back(parameter_of(path, schema));
  // Members of a nested object get the parent path as prefix: "tls" with member "ca_file" gives
  // "tls.ca_file".
  collect(schema, path + ".", out);
  if (schema.contains("items") && schema["items"].is_object()) {
    // Only an object "items" is followed, giving "rules[].name"; an array of item schemas is not
    // walked.
    collect(schema["items"], path + "[].", out);
  }
}

void collect(const json& schema, const std::string& prefix, std::vector<schema_parameter>& out) {
  if (!schema.is_object()) return;
  if (schema.contains("properties") && schema["properties"].is_object()) {
    for (const auto& [key, member] : schema["properties"].items()) add(prefix + key, member, out);
  }
  for (const char* branches : {"oneOf", "anyOf", "allOf"}) {
    if (!schema.contains(branches) || !schema[branches].is_array()) continue;
    // A branch's properties take the same prefix as the schema holding the branch, since they
    // describe the same level.
    for (const json& branch : schema[branches]) collect(branch, prefix, out);
  }
}

std::vector<schema_parameter> parameters_below(const json& schema) {
  std::vector<schema_parameter> parameters;
  collect(schema, "", parameters);
  return parameters;
}

}  // namespace

std::vector<schema_parameter> schema_parameters(const std::string& schema) {
  if (schema.empty()) return {};
  json document = json::parse(schema);
  const json::json_pointer wrapped("/properties/init_parameters");
  // A JSON pointer lookup: the parameters sit under the entry's init_parameters member, and name
  // and path are then out of reach anyway.
  if (document.contains(wrapped)) return parameters_below(document.at(wrapped));
  if (document.contains("properties")) {
    document["properties"].erase("name");
    document["properties"].erase("path");
  }
  return parameters_below(document);
}

}  // namespace plumo::testing
