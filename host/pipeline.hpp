// Pipeline files: one source entry and a list of sink entries, read strictly.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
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

// Bounds of a pipeline file: far past any configuration, well short of exhausting memory or
// the stack of the recursive work done on its values (copies, dumps, validation).
inline constexpr size_t max_pipeline_bytes = size_t{16} << 20;
inline constexpr size_t max_pipeline_depth = 64;
inline constexpr const char* too_large_text = "larger than 16 MiB";

// The file name that means standard input, and how messages name it.
inline constexpr const char* standard_input_file = "-";
inline constexpr const char* standard_input_name = "standard input";

// Parses a pipeline text. Entry paths that are relative are joined to `base_dir`. Throws
// pipeline_error; a key given twice in an object or nesting deeper than max_pipeline_depth is
// refused with its place.
pipeline parse_pipeline(std::string_view text, const std::filesystem::path& base_dir);

// Reads and parses a pipeline file, or standard input for "-" (relative entry paths are then
// taken from the working directory). Throws pipeline_error naming the file and the reason.
pipeline load_pipeline(const std::filesystem::path& file);

// How messages name a pipeline file: its path, or "standard input" for "-".
std::string pipeline_file_name(const std::filesystem::path& file);

}  // namespace plumo::host
