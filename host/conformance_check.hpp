// A short conformance check of the interface rules that need no configuration: the export set
// and its version node, release of null, and the schema and version callbacks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_library.hpp"

namespace plumo::host {

struct check_result {
  std::string rule;
  bool passed;
  std::string detail;  // what was found instead, when it failed
};

inline constexpr const char* draft_2020_12 = "https://json-schema.org/draft/2020-12/schema";

// The one result for a shared library that exports no plug-in function at all.
inline constexpr const char* plugin_rule = "the file exports the functions of a plug-in family";
inline constexpr const char* not_a_plugin_text =
    "it exports no plumo_sink_ or plumo_source_ function: not a plug-in";

// Loads the file itself: a file that fails to load still has its symbol table checked. A file
// with no plug-in export is not loaded and gets the single result plugin_rule.
std::vector<check_result> check_conformance(const std::filesystem::path& file);

}  // namespace plumo::host
