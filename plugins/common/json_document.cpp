// Parsing into a tree that is released without allocating.
#include "json_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace plumo {
namespace {

using json = nlohmann::json;
using dom_builder = nlohmann::detail::json_sax_dom_parser<json>;

// The library's tree builder, refusing to open a level beyond `max_depth`. The parse calls these
// members of the type it is given, so hiding the builder's own is enough.
class bounded_builder : public dom_builder {
 public:
  bounded_builder(json& root, size_t max_depth) : dom_builder(root, true), max_depth_(max_depth) {}
  bool start_object(size_t elements) { return enter() && dom_builder::start_object(elements); }
  bool start_array(size_t elements) { return enter() && dom_builder::start_array(elements); }
  bool end_object() { return leave() && dom_builder::end_object(); }
  bool end_array() { return leave() && dom_builder::end_array(); }

 private:
  bool enter() {
    if (depth_ == max_depth_) throw std::runtime_error(fmt::format(nested_too_deep_text, depth_));
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  size_t max_depth_;
};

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
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

json_document::json_document(std::string_view text, size_t max_depth) {
  // The tree never grows past max_depth, whatever the text holds further on.
  path_.reserve(std::min(json_nesting_depth(text), max_depth) + 1);
  bounded_builder builder(root_, max_depth);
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

}  // namespace plumo
