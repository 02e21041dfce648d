// Names and init parameters of plug-ins, as plumo-inspect prints them for shell completion.
#include "plugin_names.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "plugin_search.hpp"

namespace plumo::host {

namespace fs = std::filesystem;

// Two passes, so a stem match anywhere beats an earlier file that only publishes the name, and a
// stem match counts whether or not that file loaded. Example: for listed [a/x.plumo publishing
// "y", b/y.plumo], a lookup of "y" gives b/y.plumo.
fs::path found_by_name(const std::string& name, const std::vector<scan_result>& listed) {
  for (const auto& entry : listed) {
    if (entry.file.stem() == name) return entry.file;
  }
  for (const auto& entry : listed) {
    if (entry.loaded && entry.name == name) return entry.file;
  }
  return {};
}

namespace {

// Rejects names that find_file would refuse (a "/") and names holding a line break, which would
// split the one-name-a-line output.
bool is_lookup_name(const std::string& name) {
  return !name.empty() && name.find_first_of("/\n\r") == std::string::npos;
}

// Each file's stem, then its published name, in search order, each once.
std::vector<std::string> candidate_names(const std::vector<scan_result>& listed) {
  std::vector<std::string> names;
  // Keeps only the first occurrence, so names come in the order they first appear.
  const auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const auto& entry : listed) {
    add(entry.file.stem().string());
    if (entry.loaded) add(published_name(entry.schema).value_or(entry.name));
  }
  return names;
}

// True only when the file the name leads to loaded. A stem whose file failed therefore hides the
// same name published by a later file.
bool finds_loaded_file(const std::string& name, const std::vector<scan_result>& listed) {
  const fs::path found = found_by_name(name, listed);
  return std::any_of(listed.begin(), listed.end(), [&found](const scan_result& entry) {
    return entry.loaded && entry.file == found;
  });
}

}  // namespace

std::vector<std::string> lookup_names(const std::vector<scan_result>& listed) {
  std::vector<std::string> names;
  for (const auto& name : candidate_names(listed)) {
    if (is_lookup_name(name) && finds_loaded_file(name, listed)) names.push_back(name);
  }
  return names;
}

std::optional<std::vector<std::string>> init_parameter_keys(std::string_view schema) {
  std::vector<std::string> keys;
  if (schema.empty()) return keys;
  // Ordered, so the keys come in the plug-in's own order.
  const auto document = nlohmann::ordered_json::parse(schema, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  const nlohmann::ordered_json* node = &document;
  // Walks properties, init_parameters, properties in turn. Example:
  // {"properties":{"init_parameters":{"properties":{"rate":{},"gain":{}}}}} yields rate, gain. A
  // missing or non-object step yields an empty list, not nullopt.
  for (const char* member : {"properties", "init_parameters", "properties"}) {
    if (!node->is_object() || !node->contains(member)) return keys;
    node = &node->at(member);
  }
  if (!node->is_object()) return keys;
  for (const auto& item : node->items()) keys.push_back(item.key());
  return keys;
}

}  // namespace plumo::host
