// Parsing JSON that a person wrote, strictly: nesting is bounded and a key stands once per object.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plumo::host {

inline constexpr const char* too_deep_text = "nested deeper than {} levels";
inline constexpr const char* duplicate_key_text = "duplicate key \"{}\"";

// A text that is JSON but breaks one of the rules; `pointer` is where (a JSON pointer).
class strict_json_error : public std::runtime_error {
 public:
  strict_json_error(std::string pointer, const std::string& reason)
      : std::runtime_error(reason), pointer_(std::move(pointer)) {}
  const std::string& pointer() const { return pointer_; }

 private:
  std::string pointer_;
};

// Parses one JSON document (no comments) whose arrays and objects nest at most `max_depth`
// levels (the outermost counts as 1) and whose objects hold each key once. The parse itself
// does not recurse, and a tree it returns is shallow enough for the library's recursive
// copy, dump and comparison. Throws nlohmann::json::parse_error with the library's text, or
// strict_json_error.
nlohmann::json parse_strict_json(std::string_view text, size_t max_depth);

}  // namespace plumo::host
