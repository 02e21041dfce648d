// Reading init-parameter texts: the strict parse and the number conversions the plug-ins share.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "json_document.hpp"

namespace plumo::init_text {

// The parsed init text, or nullopt when the text is null or empty (no parameters given).
// Throws nlohmann::json::parse_error for anything but one strict JSON document.
std::optional<json_document> parse(const char* text);

// The value of a top-level key, or null when the document is not an object or lacks the key.
// The pointer is borrowed from `document`.
const nlohmann::json* find(const std::optional<json_document>& document, std::string_view key);

// Integers keep their low 32 bits (two's complement), floating-point numbers are truncated
// toward zero, true is 1 and false 0. Throws std::runtime_error for other types and for
// floating-point values outside the signed 32-bit range.
int32_t to_int32(const nlohmann::json& value, const char* key);

// Integers give their 64-bit two's-complement pattern, floating-point numbers are truncated
// toward zero. Throws std::runtime_error for other types (booleans included) and for
// floating-point values outside the unsigned 64-bit range.
uint64_t to_uint64(const nlohmann::json& value, const char* key);

}  // namespace plumo::init_text
