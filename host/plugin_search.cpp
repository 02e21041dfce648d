// Search path, published names and lookup of plug-in files by name.
#include "plugin_search.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace plumo::host {

namespace fs = std::filesystem;

std::vector<fs::path> plugin_search_path(const search_inputs& inputs) {
  std::vector<fs::path> dirs;
  auto add = [&dirs](const fs::path& dir) {
    if (!dir.empty() && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  };
  for (const auto& dir : inputs.option_dirs) add(dir);
  if (inputs.path_variable) {
    const std::string& list = *inputs.path_variable;
    // begin runs up to list.size(), so a trailing colon still yields its empty last element.
    // Example: "a::b:" gives a, "", b, "", of which only a and b are kept.
    for (size_t begin = 0; begin <= list.size();) {
      const size_t end = std::min(list.find(':', begin), list.size());
      add(list.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  // An empty HOME is skipped; otherwise the user folder would become a path relative to the
  // working directory.
  if (inputs.home && !inputs.home->empty()) add(fs::path(*inputs.home) / user_plugin_dir);
  add(inputs.program_dir);
  return dirs;
}

// When neither folder exists, the installed one is returned. Example: for /b/bin/prog,
// /b/bin/<installed_relative> is tried first, then /b/plugins.
fs::path program_plugin_dir(const fs::path& executable, const fs::path& installed_relative,
                            const std::function<bool(const fs::path&)>& is_directory) {
  const fs::path bin_dir = executable.parent_path();
  const fs::path installed = (bin_dir / installed_relative).lexically_normal();
  if (is_directory(installed)) return installed;
  const fs::path build_tree = (bin_dir.parent_path() / "plugins").lexically_normal();
  return is_directory(build_tree) ? build_tree : installed;
}

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The error_code overload, so an unreadable or missing path counts as no folder instead of
// throwing.
bool is_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

std::vector<fs::path> process_search_path(const std::vector<fs::path>& option_dirs) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return plugin_search_path(
      {option_dirs, environment(plugin_path_variable), environment("HOME"),
       program_plugin_dir(executable, PLUMO_INSTALLED_PLUGIN_DIR, is_directory)});
}

std::optional<std::string> published_name(std::string_view schema) {
  if (schema.empty()) return std::nullopt;
  const auto document = nlohmann::json::parse(schema, nullptr, /*allow_exceptions=*/false);
  const auto pointer = nlohmann::json::json_pointer("/properties/name/const");
  // contains with a JSON pointer answers false for a missing path rather than throwing. Example:
  // {"properties":{"name":{"const":"gain"}}} gives gain, while a number at that place gives
  // nullopt.
  if (document.is_discarded() || !document.contains(pointer)) return std::nullopt;
  const auto& name = document.at(pointer);
  if (!name.is_string()) return std::nullopt;
  return name.get<std::string>();
}

plugin_info open_plugin(const fs::path& file) {
  // An absolute path keeps the loader from searching its own library path for a bare file name.
  const fs::path absolute = fs::absolute(file).lexically_normal();
  plugin_info info;
  info.file = absolute;
  info.library = std::make_shared<plugin_library>(absolute.string());
  info.schema = info.library->schema();
  info.version = info.library->version();
  info.name = published_name(info.schema).value_or(absolute.stem().string());
  return info;
}

std::vector<fs::path> plugin_files(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> files;
  for (const auto& dir : dirs) {
    std::vector<fs::path> in_dir;
    std::error_code error;
    // An error opening a folder or reading an entry ends that folder's listing quietly, keeping
    // what was gathered so far. is_regular_file follows links.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == plugin_extension && it->is_regular_file(error)) {
        in_dir.push_back(it->path());
      }
    }
    // Sorted per folder, so folder order decides first and file name only within a folder.
    std::sort(in_dir.begin(), in_dir.end());
    files.insert(files.end(), in_dir.begin(), in_dir.end());
  }
  return files;
}

namespace {

std::string joined(const std::vector<fs::path>& dirs) {
  std::string text;
  for (const auto& dir : dirs) text += (text.empty() ? "" : ", ") + dir.string();
  // "(no folder)" keeps the not-found message readable for an empty search path.
  return text.empty() ? "(no folder)" : text;
}

}  // namespace

plugin_finder::plugin_finder(std::vector<fs::path> dirs, scan_options options)
    : dirs_(std::move(dirs)), options_(std::move(options)) {}

fs::path plugin_finder::find_file(const std::string& name) {
  // A slash would let dir / name reach outside the search folders.
  if (name.find('/') != std::string::npos) {
    throw plugin_not_found("a plug-in name holds no \"/\" (give a path instead): " + name);
  }
  // Only existence is checked here, so a stem match wins even when that file would not load. No
  // scan runs when one is found.
  for (const auto& dir : dirs_) {
    const fs::path by_stem = dir / (name + plugin_extension);
    std::error_code error;
    if (fs::is_regular_file(by_stem, error)) return by_stem;
  }
  for (const auto& file : plugin_files(dirs_)) {
    const scan_result& result = scan(file);
    // Comparing the optional with the name is false for nullopt, so a file without a published
    // name never matches.
    if (result.loaded && published_name(result.schema) == name) return file;
  }
  throw plugin_not_found("no plug-in named \"" + name + "\" in " + joined(dirs_));
}

plugin_info plugin_finder::find(const std::string& name) { return open_plugin(find_file(name)); }

// The map keeps references stable, so the returned one stays valid across later scans. The warning
// goes out only on a file's first scan.
const scan_result& plugin_finder::scan(const fs::path& file) {
  const auto known = scanned_.find(file);
  if (known != scanned_.end()) return known->second;
  const scan_result& result = scanned_.emplace(file, scan_plugin(file, options_)).first->second;
  if (result.broke && options_.warn) options_.warn(result.failure + "; skipped");
  return result;
}

// A new finder per call, so nothing scanned is shared between lookups.
plugin_info find_plugin(const std::string& name, const std::vector<fs::path>& dirs,
                        const scan_options& options) {
  return plugin_finder(dirs, options).find(name);
}

}  // namespace plumo::host
