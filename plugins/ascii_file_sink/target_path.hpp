// Resolving a configured file_path into the target path: the whole-value ${env:NAME} reference,
// "~" in rooted paths, relative paths under the working directory. Nothing here touches the file
// system; what is read from the process comes through a path_environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plumo {

// The sink's own exception: a message with a code that travels beside it. Thrown only for an
// unset environment variable (missing_variable_text, missing_variable_code).
class plumo_exception : public std::runtime_error {
 public:
  plumo_exception(const std::string& message, int32_t code)
      : std::runtime_error(message), code(code) {}

  int32_t code;
};

}  // namespace plumo

namespace plumo::ascii_file_sink {

inline constexpr const char* home_variable = "HOME";

// What resolution reads from the process, asked only when needed.
struct path_environment {
  // The value of an environment variable, or nullopt when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // The working directory; may throw std::filesystem::filesystem_error.
  std::function<std::filesystem::path()> working_directory;
};

// The real environment variables and working directory of the process. A name holding a NUL
// byte cannot be set, so it reads as unset.
path_environment process_environment();

// The NAME of `file_path` when the text as a whole is one reference "${env:NAME}": "env" in any
// case, NAME any run of bytes without line feed or carriage return (possibly empty, closing
// braces included), the closing brace as the last byte. nullopt otherwise. Linear time and
// constant stack, whatever the length. The view points into `file_path`.
std::optional<std::string_view> env_reference_name(std::string_view file_path);

// `file_path` with a whole-value reference replaced by the variable's value, used as it is.
// Throws plumo_exception (code 1) naming the whole `file_path` when the variable is unset.
std::string expand_file_path(const std::string& file_path, const path_environment& environment);

// The target path of a non-empty expanded text, not normalised: a rooted text has its first "~"
// replaced by HOME; any other text is appended to the working directory. Throws plumo_exception
// (code 1) for a "~" to replace while HOME is unset, and whatever the working-directory lookup
// throws.
std::filesystem::path resolve_target_path(const std::string& expanded,
                                          const path_environment& environment);

}  // namespace plumo::ascii_file_sink
