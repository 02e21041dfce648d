// A parsed JSON document that can always be destroyed, even when memory has run out.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace plumo {

// Why a document nested deeper than its parse allows is refused ({} is that depth).
inline constexpr const char* nested_too_deep_text =
    "nested deeper than {} levels of arrays and objects";
inline constexpr size_t unlimited_depth = std::numeric_limits<size_t>::max();

// The deepest nesting of arrays and objects in a JSON text, counted in one pass without
// recursion or allocation (brackets inside strings do not count). For a text that is not valid
// JSON it still bounds the nesting of whatever prefix a parser accepts.
size_t json_nesting_depth(std::string_view text) noexcept;

// nlohmann's value destructor flattens nested arrays and objects onto a vector it allocates, so
// with memory exhausted destroying a parsed tree terminates the process. A json_document keeps,
// from before the parse, room for one pointer per nesting level and tears its tree down
// bottom-up within that room: neither a failed parse nor the destructor allocates.
class json_document {
 public:
  // Parses one strict JSON document (RFC 8259: no comments, nothing but white space around
  // the value) whose arrays and objects nest at most `max_depth` levels. Throws
  // nlohmann::json::parse_error with the library's own text, std::runtime_error
  // (nested_too_deep_text) as soon as the parse goes deeper, or std::bad_alloc; whatever was
  // built before the failure is released.
  explicit json_document(std::string_view text, size_t max_depth = unlimited_depth);
  json_document(json_document&& other) noexcept = default;
  json_document& operator=(json_document&& other) = delete;
  json_document(const json_document&) = delete;
  json_document& operator=(const json_document&) = delete;
  ~json_document();

  const nlohmann::json& root() const noexcept { return root_; }

 private:
  void tear_down() noexcept;

  nlohmann::json root_;
  std::vector<nlohmann::json*> path_;  // capacity: nesting depth + 1, reserved before parsing
};

}  // namespace plumo
