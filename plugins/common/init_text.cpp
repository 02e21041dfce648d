// Strict parsing of init texts and the shared number conversions.
#include "init_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace plumo::init_text {
namespace {

[[noreturn]] void reject(const char* key, const char* expected) {
  throw std::runtime_error(fmt::format("{} must be {}", key, expected));
}

}  // namespace

std::optional<json_document> parse(const char* text) {
  std::optional<json_document> document;
  if (text != nullptr && *text != '\0') document.emplace(text);
  return document;
}

const nlohmann::json* find(const std::optional<json_document>& document, std::string_view key) {
  if (!document || !document->root().is_object()) return nullptr;
  const auto& object = document->root();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

int32_t to_int32(const nlohmann::json& value, const char* key) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<int32_t>(value.get<uint64_t>() & 0xffffffffu);
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_float: {
      const double truncated = std::trunc(value.get<double>());
      if (!(truncated >= std::numeric_limits<int32_t>::min() &&
            truncated <= std::numeric_limits<int32_t>::max())) {
        reject(key, "within the signed 32-bit range");
      }
      return static_cast<int32_t>(truncated);
    }
    default:
      reject(key, "a number or a boolean");
  }
}

uint64_t to_uint64(const nlohmann::json& value, const char* key) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case nlohmann::json::value_t::number_float: {
      const double truncated = std::trunc(value.get<double>());
      if (!(truncated >= 0.0 && truncated < 18446744073709551616.0)) {
        reject(key, "within the unsigned 64-bit range");
      }
      return static_cast<uint64_t>(truncated);
    }
    default:
      reject(key, "a number");
  }
}

}  // namespace plumo::init_text
