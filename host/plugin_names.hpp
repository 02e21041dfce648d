// The words a shell completes for plug-ins: the names a lookup accepts among the files of a
// search path, and the init parameters a plug-in's schema describes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_scan.hpp"

namespace plumo::host {

// The file a lookup of `name` finds among the scanned files (given in search order): the first
// of that stem, else the first loaded one that publishes the name; empty when none does.
std::filesystem::path found_by_name(const std::string& name,
                                    const std::vector<scan_result>& listed);

// Every name whose lookup finds a file that loads: each file's stem and each loaded file's
// published name, in search order, each once. Names no lookup takes (empty, or holding a "/")
// and names that cannot stand on a line of their own are left out.
std::vector<std::string> lookup_names(const std::vector<scan_result>& listed);

// The members of the init_parameters object that a schema describes (its top-level
// properties), in the schema's order: none for an empty schema or one that describes no such
// object; nullopt for a schema that is not JSON.
std::optional<std::vector<std::string>> init_parameter_keys(std::string_view schema);

}  // namespace plumo::host
