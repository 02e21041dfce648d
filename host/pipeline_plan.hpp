// From a pipeline to the plug-ins that will run it: lookup, family and version checks, schema
// validation and the printed plan. Nothing here initialises a plug-in.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline.hpp"
#include "plugin_search.hpp"

namespace plumo::host {

struct planned_plugin {
  pipeline_entry entry;
  plugin_info plugin;
  // The entry as it is validated: an entry that named the file's stem carries the published
  // name instead.
  nlohmann::json validated_entry;
};

struct pipeline_plan {
  planned_plugin source;
  std::vector<planned_plugin> sinks;
};

// Thrown for an entry whose plug-in cannot be found, loaded or used in its place; the text
// starts with the entry's pointer.
class plan_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An entry whose name is not that of the plug-in in its path: pointer, name, file, plug-in name.
inline constexpr const char* wrong_name_text = "{}: the entry names \"{}\", but {} is \"{}\"";

// Finds and loads every entry's plug-in, checks its name (when a path is given too), its family and
// its interface version (major and minor as this host's). Throws plan_error.
pipeline_plan make_plan(const pipeline& pipe, const std::vector<std::filesystem::path>& dirs);

// Validates every entry against its plug-in's schema, when the plug-in has one. Returns the
// lines to print, empty when all entries are valid; a schema that is not JSON or not a schema
// is reported the same way.
std::vector<std::string> validation_report(const pipeline_plan& plan);

// One line per plug-in: role, name, file, family and version.
std::vector<std::string> plan_lines(const pipeline_plan& plan);

}  // namespace plumo::host
