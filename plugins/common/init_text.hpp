// Reading init-parameter texts: the strict parse and the lookup of a top-level key.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "common/json_document.hpp"

namespace plumo::common {

// The parsed init text, or nullopt when the text is null or empty (no parameters given).
// Throws nlohmann::json::parse_error for anything but one strict JSON document.
std::optional<json_document> parse_init_text(const char* text);

// The value of a top-level key, or null when the document is not an object or lacks the key.
// The pointer is borrowed from `document`.
const nlohmann::json* find_key(const std::optional<json_document>& document, std::string_view key);

}  // namespace plumo::common
