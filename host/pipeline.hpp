// Pipeline files: one source entry and a list of sink entries, read strictly.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::host {

// Thrown for a pipeline file that cannot be read or does not have the expected shape; the text
// names the place (a JSON pointer such as /sinks/1/name) and the reason.
class pipeline_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One configuration entry, as the published schemas describe it.
struct pipeline_entry {
  std::string pointer;  // where the entry stands in the file: "/source", "/sinks/0", ...
  std::string name;     // may be empty when a path is given
  std::optional<std::filesystem::path> path;   // relative paths are taken from the file's folder
  std::optional<std::string> init_parameters;  // JSON text; absent means no parameters
  nlohmann::json document;                     // the entry as written, for validation
};

struct pipeline {
  pipeline_entry source;
  std::vector<pipeline_entry> sinks;
};

// Member names of a pipeline file and of its entries.
inline constexpr const char* member_source = "source";
inline constexpr const char* member_sinks = "sinks";
inline constexpr const char* member_name = "name";
inline constexpr const char* member_path = "path";
inline constexpr const char* member_init_parameters = "init_parameters";

// Parses a pipeline text. Entry paths that are relative are joined to `base_dir`. Throws
// pipeline_error.
pipeline parse_pipeline(std::string_view text, const std::filesystem::path& base_dir);

// Reads and parses a pipeline file. Throws pipeline_error.
pipeline load_pipeline(const std::filesystem::path& file);

}  // namespace plumo::host
