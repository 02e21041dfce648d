// Reading the values both NATS plug-ins take in the same form: names and bounded counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/init_text.hpp"

namespace plumo::nats {

// The key's text, which must be a non-empty string; nullopt when the key is absent. Throws
// std::runtime_error ("<key> must be a non-empty string").
std::optional<std::string> read_name(const std::optional<common::json_document>& document,
                                     const char* key);

// The key's integer from 1 to `most`, or `fallback` when the key is absent. Throws
// std::runtime_error(`range_text`) for anything else.
uint32_t read_count(const std::optional<common::json_document>& document, const char* key,
                    uint32_t fallback, uint32_t most, const char* range_text);

}  // namespace plumo::nats
