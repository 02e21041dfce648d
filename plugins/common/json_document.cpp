// Parsing into a tree that is released without allocating.
#include "common/json_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace plumo::common {
namespace {

using json = nlohmann::json;
using dom_builder = nlohmann::detail::json_sax_dom_parser<json>;

bool is_filled_container(const json& value) noexcept {
  return (value.is_array() || value.is_object()) && !value.empty();
}

// The child to release next: the last element of an array, the first member of an object.
json& next_child(json& container) noexcept {
  if (container.is_array()) return container.get_ref<json::array_t&>().back();
  return container.get_ref<json::object_t&>().begin()->second;
}

// Releases that child, which holds no filled container by now, so no allocation happens.
void drop_next_child(json& container) noexcept {
  if (container.is_array()) {
    container.get_ref<json::array_t&>().pop_back();
  } else {
    auto& members = container.get_ref<json::object_t&>();
    members.erase(members.begin());
  }
}

}  // namespace

size_t json_nesting_depth(std::string_view text) noexcept {
  return json_nesting_depth(text, std::numeric_limits<size_t>::max());
}

size_t json_nesting_depth(std::string_view text, size_t limit) noexcept {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

json_document::json_document(std::string_view text, const json_depth_bound& bound) {
  const size_t depth = json_nesting_depth(text, bound.max_depth);
  if (depth > bound.max_depth) {
    if (bound.too_deep_text != nullptr) throw std::runtime_error(bound.too_deep_text);
    throw std::runtime_error(fmt::format(nested_too_deep_text, bound.max_depth));
  }
  if (bound.check_depth != nullptr) bound.check_depth(depth);
  // One slot per level for the tear-down, which must not allocate.
  path_.reserve(depth + 1);
  dom_builder builder(root_, /*allow_exceptions=*/true);
  try {
    json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
  } catch (...) {
    tear_down();
    throw;
  }
}

json_document::~json_document() { tear_down(); }

void json_document::tear_down() noexcept {
  path_.clear();
  if (is_filled_container(root_)) path_.push_back(&root_);
  while (!path_.empty()) {
    json& container = *path_.back();
    json& child = next_child(container);
    if (is_filled_container(child)) {
      path_.push_back(&child);  // within the reserved capacity: one slot per level
      continue;
    }
    drop_next_child(container);
    if (container.empty()) path_.pop_back();
  }
}

}  // namespace plumo::common
