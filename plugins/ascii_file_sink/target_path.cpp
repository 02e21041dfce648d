// Target path resolution, free of file-system effects.
#include "target_path.hpp"

#include <cstdlib>

#include "file_messages.hpp"

namespace plumo::ascii_file_sink {
namespace {

// A file_path that is wholly "${env:NAME}" names an environment variable; the tag matches in any
// letter case.
constexpr std::string_view reference_open = "${";
constexpr std::string_view reference_tag = "env:";
constexpr char reference_close = '}';

// Only `text` is folded to lower case, so `lower` must already be lower-case ASCII to match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower[i]) return false;
  }
  return true;
}

// The message carries what the caller passes: the whole file_path, e.g. "${env:LOG}", or the home
// variable's name.
[[noreturn]] void throw_missing_variable(const std::string& reference) {
  throw plumo_exception(missing_variable_text + reference, missing_variable_code);
}

}  // namespace

path_environment process_environment() {
  return {[](const std::string& name) -> std::optional<std::string> {
            // getenv would stop at an embedded NUL and look up a shorter name, so such a name
            // counts as unset.
            if (name.find('\0') != std::string::npos) return std::nullopt;
            const char* value = std::getenv(name.c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
          },
          [] { return std::filesystem::current_path(); }};
}

std::optional<std::string_view> env_reference_name(std::string_view file_path) {
  // Seven bytes: "${env:" and the closing brace. "${env:}" itself passes, with an empty name.
  const size_t frame = reference_open.size() + reference_tag.size() + 1;
  if (file_path.size() < frame || file_path.substr(0, reference_open.size()) != reference_open ||
      !equals_ignoring_ascii_case(file_path.substr(reference_open.size(), reference_tag.size()),
                                  reference_tag) ||
      file_path.back() != reference_close) {
    return std::nullopt;
  }
  // For example, "${ENV:LOG}" (10 bytes) gives substr(6, 3), which is "LOG".
  const std::string_view name = file_path.substr(frame - 1, file_path.size() - frame);
  // A line break ends the name: the closing brace could then not be the last byte of a match.
  if (name.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  return name;
}

std::string expand_file_path(const std::string& file_path, const path_environment& environment) {
  const auto name = env_reference_name(file_path);
  // Anything else, such as "${env:A}/x", is kept as written; a variable's value is not expanded
  // again.
  if (!name) return file_path;
  auto value = environment.variable(std::string(*name));
  if (!value) throw_missing_variable(file_path);
  return std::move(*value);
}

std::filesystem::path resolve_target_path(const std::string& expanded,
                                          const path_environment& environment) {
  const std::filesystem::path path(expanded);
  // A relative path, "~/x" included, is joined to the working directory, and its tilde stays as it
  // is.
  if (!path.has_root_directory()) return environment.working_directory() / path;
  // Only the first tilde is replaced, wherever it stands: "/a/~/b" with a home value of "/h"
  // becomes "/a//h/b".
  const size_t tilde = expanded.find('~');
  if (tilde == std::string::npos) return path;
  const auto home = environment.variable(home_variable);
  if (!home) throw_missing_variable(home_variable);
  std::string replaced = expanded;
  replaced.replace(tilde, 1, *home);
  return replaced;
}

}  // namespace plumo::ascii_file_sink
