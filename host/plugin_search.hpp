// Where plug-ins are looked for, and how a name becomes a loaded plug-in file.
#pragma once

#include <plumo/plumo.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_library.hpp"
#include "plugin_scan.hpp"

namespace plumo::host {

inline constexpr const char* plugin_extension = ".plumo";
inline constexpr const char* plugin_path_variable = "PLUMO_PLUGIN_PATH";
inline constexpr const char* user_plugin_dir = ".local/lib/plumo/plugins";  // under $HOME

// What the search path is made of, gathered by the caller from options and the environment.
struct search_inputs {
  std::vector<std::filesystem::path> option_dirs;  // --plugin-dir, in the given order
  std::optional<std::string> path_variable;        // PLUMO_PLUGIN_PATH, colon-separated
  std::optional<std::string> home;                 // HOME
  std::filesystem::path program_dir;               // the plug-in folder of the program
};

// The folders to search, in order: options, the variable's elements, the user's folder, the
// program's. Empty elements are dropped: unlike PATH, an empty element never means the working
// directory. Duplicates after the first are dropped.
std::vector<std::filesystem::path> plugin_search_path(const search_inputs& inputs);

// The plug-in folder that belongs to a program: the installed layout (`installed_relative`
// from the program's folder) when it exists, else the build tree's sibling folder `plugins`.
std::filesystem::path program_plugin_dir(
    const std::filesystem::path& executable, const std::filesystem::path& installed_relative,
    const std::function<bool(const std::filesystem::path&)>& is_directory);

// The search path of this process: the given option folders, then PLUMO_PLUGIN_PATH, HOME and
// the running program's own plug-in folder.
std::vector<std::filesystem::path> process_search_path(
    const std::vector<std::filesystem::path>& option_dirs);

// The name a schema publishes (its properties/name/const text), or nothing for an empty schema
// or one without such a name. Never throws for a malformed schema.
std::optional<std::string> published_name(std::string_view schema);

// A loaded plug-in file with what the host asks of it before any init.
struct plugin_info {
  std::filesystem::path file;
  std::shared_ptr<plugin_library> library;
  std::string name;    // the published name, or the file's stem
  std::string schema;  // "" when the plug-in has none
  plumo_version_t version{};
};

// Loads a file and queries its schema and version. Throws load_error (the loader's text or the
// missing export) or std::runtime_error (a failed query).
plugin_info open_plugin(const std::filesystem::path& file);

// Thrown when no folder of the search path holds a plug-in of the wanted name.
class plugin_not_found : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks names up in a search path. A name is first taken as a file's stem: <name>.plumo in the
// first folder that has one. Only when no folder has such a file are the plug-in files scanned
// for the name they publish, each in a child process (see plugin_scan.hpp), in the order of
// plugin_files; the first that publishes it wins. Files that break while scanned are reported
// through the options' warn and passed over; each file is scanned at most once.
class plugin_finder {
 public:
  plugin_finder(std::vector<std::filesystem::path> dirs, scan_options options);

  // The file that `name` stands for; nothing is loaded into this process. Throws
  // plugin_not_found, or std::runtime_error when the scanner cannot be started.
  std::filesystem::path find_file(const std::string& name);
  // find_file, then open_plugin: throws what either throws.
  plugin_info find(const std::string& name);

 private:
  // The scan of one file, run on first use.
  const scan_result& scan(const std::filesystem::path& file);

  std::vector<std::filesystem::path> dirs_;
  scan_options options_;
  std::map<std::filesystem::path, scan_result> scanned_;
};

// One lookup with a finder of its own.
plugin_info find_plugin(const std::string& name, const std::vector<std::filesystem::path>& dirs,
                        const scan_options& options = process_scan_options());

// Every .plumo file of the folders, in search order, sorted by file name within a folder.
std::vector<std::filesystem::path> plugin_files(const std::vector<std::filesystem::path>& dirs);

}  // namespace plumo::host
