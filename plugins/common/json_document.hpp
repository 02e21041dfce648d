// A parsed JSON document that can always be destroyed, even when memory has run out.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace plumo::common {

// Why a document nested deeper than its parse allows is refused ({} is that depth).
inline constexpr const char* nested_too_deep_text =
    "nested deeper than {} levels of arrays and objects";
inline constexpr size_t unlimited_depth = std::numeric_limits<size_t>::max();

// The deepest nesting of arrays and objects in a JSON text, counted in one pass without
// recursion or allocation (brackets inside strings do not count). For a text that is not valid
// JSON it still bounds the nesting of whatever prefix a parser accepts.
size_t json_nesting_depth(std::string_view text) noexcept;

// The same, counted only up to `limit` + 1: the pass stops at the first level beyond the limit.
size_t json_nesting_depth(std::string_view text, size_t limit) noexcept;

// The nesting a parse accepts, checked before anything is parsed.
struct json_depth_bound {
  size_t max_depth = unlimited_depth;  // the deepest nesting accepted
  // The std::runtime_error text for a text nested deeper; null: nested_too_deep_text.
  const char* too_deep_text = nullptr;
  // When not null, called with the nesting of a text within max_depth, before the parse; it may
  // throw to refuse the text.
  void (*check_depth)(size_t depth) = nullptr;
};

// nlohmann's value destructor flattens nested arrays and objects onto a vector it allocates, so
// with memory exhausted destroying a parsed tree terminates the process. A json_document keeps,
// from before the parse, room for one pointer per nesting level and tears its tree down
// bottom-up within that room: neither a failed parse nor the destructor allocates.
class json_document {
 public:
  // Parses one strict JSON document (RFC 8259: no comments, nothing but white space around
  // the value) within `bound`. The nesting is counted first, only up to the bound, so a deeper
  // text (invalid JSON included) is refused before anything is parsed. Throws
  // std::runtime_error with bound.too_deep_text (or nested_too_deep_text), whatever
  // bound.check_depth throws, nlohmann::json::parse_error with the library's own text, or
  // std::bad_alloc; whatever was built before the failure is released.
  explicit json_document(std::string_view text, const json_depth_bound& bound = {});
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

}  // namespace plumo::common
