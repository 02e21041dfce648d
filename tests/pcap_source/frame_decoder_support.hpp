// Test support for the frame decoder: frames written as hex text, decoded into checked JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame_decoder.hpp"

namespace plumo::testing {

// The bytes of hex text; spaces are ignored. Throws std::invalid_argument on other characters.
std::vector<uint8_t> from_hex(std::string_view hex);

// The details text of a frame holding exactly `bytes` (in a buffer of their size, so that a
// sanitizer sees any read past them), numbered 1, captured at 2026-12-13T08:57:13.123456Z.
std::string decode_text(int link_type, const std::vector<uint8_t>& bytes);
std::string decode_text(int link_type, std::string_view hex);

// The same parsed; the test fails when the text is not one valid JSON object.
nlohmann::json decode_hex(int link_type, std::string_view hex);
nlohmann::json decode_bytes(int link_type, const std::vector<uint8_t>& bytes);

}  // namespace plumo::testing
