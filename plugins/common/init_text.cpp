// Strict parsing of init texts and the lookup of their keys.
#include "common/init_text.hpp"

namespace plumo::common {

std::optional<json_document> parse_init_text(const char* text) {
  std::optional<json_document> document;
  if (text != nullptr && *text != '\0') document.emplace(text);
  return document;
}

const nlohmann::json* find_key(const std::optional<json_document>& document, std::string_view key) {
  if (!document || !document->root().is_object()) return nullptr;
  const auto& object = document->root();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace plumo::common
