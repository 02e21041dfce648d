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

// Loads the file itself: a file that fails to load still has its symbol table checked.
std::vector<check_result> check_conformance(const std::filesystem::path& file);

}  // namespace plumo::host
