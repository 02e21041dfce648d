// Test support: nested JSON texts and the JSON library's own verdicts.
#include "json_texts.hpp"

#include <nlohmann/json.hpp>

namespace plumo::testing {

std::string nested(size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner) {
  std::string text;
  // The buffer is reserved once for the final length.
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

std::string parse_error_of(std::string_view text) {
  try {
    // No callback, exceptions on and comments not allowed, so a text such as "// c\n{}" throws a
    // parse error.
    const auto value = nlohmann::json::parse(text, nullptr, true, false);
    (void)value;
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "(no parse error)";
}

}  // namespace plumo::testing
