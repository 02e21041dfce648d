// The library's own DOM builder, driven through a SAX handler that keeps the path to the value
// being read: enough to refuse deep nesting before it is built and to name a repeated key.
#include "strict_json.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

namespace plumo::host {
namespace {

using json = nlohmann::json;

class strict_builder {
 public:
  strict_builder(json& root, size_t max_depth) : dom_(root, true), max_depth_(max_depth) {}

  bool null() { return element() && dom_.null(); }
  bool boolean(bool value) { return element() && dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    return element() && dom_.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return element() && dom_.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const std::string& text) {
    return element() && dom_.number_float(value, text);
  }
  bool string(std::string& value) { return element() && dom_.string(value); }
  bool binary(json::binary_t& value) { return element() && dom_.binary(value); }
  bool start_object(size_t size) { return element() && open(true) && dom_.start_object(size); }
  bool start_array(size_t size) { return element() && open(false) && dom_.start_array(size); }
  bool end_object() { return close() && dom_.end_object(); }
  bool end_array() { return close() && dom_.end_array(); }
  bool key(std::string& name);
  template <class Exception>
  bool parse_error(size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);  // throws
  }

  // Why the parse was stopped, when a handler refused.
  const std::optional<strict_json_error>& refusal() const { return refusal_; }

 private:
  struct level {
    bool object;
    std::string token;  // the member or the index being read
    size_t next_index = 0;
    std::unordered_set<std::string> keys;
  };

  bool element();
  bool open(bool object);
  bool close();
  bool refuse(const std::string& reason);
  std::string pointer() const;

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  size_t max_depth_;
  std::vector<level> levels_;
  std::optional<strict_json_error> refusal_;
};

// A value begins: inside an array its token is its index.
bool strict_builder::element() {
  if (!levels_.empty() && !levels_.back().object) {
    levels_.back().token = std::to_string(levels_.back().next_index++);
  }
  return true;
}

bool strict_builder::open(bool object) {
  if (levels_.size() >= max_depth_) return refuse(fmt::format(too_deep_text, max_depth_));
  levels_.push_back({object, {}, 0, {}});
  return true;
}

bool strict_builder::close() {
  levels_.pop_back();
  return true;
}

bool strict_builder::key(std::string& name) {
  level& current = levels_.back();
  current.token = name;
  if (!current.keys.insert(name).second) return refuse(fmt::format(duplicate_key_text, name));
  return dom_.key(name);
}

bool strict_builder::refuse(const std::string& reason) {
  refusal_.emplace(pointer(), reason);
  return false;
}

std::string strict_builder::pointer() const {
  json::json_pointer result;
  for (const auto& l : levels_) result /= l.token;
  return result.to_string();
}

}  // namespace

json parse_strict_json(std::string_view text, size_t max_depth) {
  json root;
  strict_builder builder(root, max_depth);
  const bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (!parsed && builder.refusal()) throw *builder.refusal();
  return root;
}

}  // namespace plumo::host
