// The init parameters a plug-in's published schema describes, each by its path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plumo::testing {

struct schema_parameter {
  std::string path;                     // "servers", "tls.ca_file", "rules[].name"
  std::string type;                     // the schema's "type" when it is one word, else ""
  std::optional<std::string> fallback;  // the schema's "default" as JSON text
};

// Every parameter of a schema text, recursively: the properties of objects and the properties
// of objects in arrays ("key[].member"), also those a oneOf, anyOf or allOf branch adds. The
// parameters sit below the entry's "init_parameters"; a schema without that member describes
// them directly, beside the entry's own "name" and "path", which are left out. An empty schema
// has none. Throws nlohmann::json::parse_error for a text that is not JSON.
std::vector<schema_parameter> schema_parameters(const std::string& schema);

}  // namespace plumo::testing
