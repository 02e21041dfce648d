// Reading names and bounded counts from an init text.
#include "config_values.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "common/json_number.hpp"
#include "nats_messages.hpp"

namespace plumo::nats {

std::optional<std::string> read_name(const std::optional<common::json_document>& document,
                                     const char* key) {
  // find_key also gives null when there is no document or its root is not an object, so those
  // cases read as an absent key.
  const nlohmann::json* value = common::find_key(document, key);
  if (value == nullptr) return std::nullopt;
  // A present key must hold text, and the empty string is refused just as a number or an object
  // would be.
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    throw std::runtime_error(fmt::format("{} {}", key, must_be_name_text));
  }
  return value->get<std::string>();
}

uint32_t read_count(const std::optional<common::json_document>& document, const char* key,
                    uint32_t fallback, uint32_t most, const char* range_text) {
  const nlohmann::json* value = common::find_key(document, key);
  if (value == nullptr) return fallback;
  // exact_integer refuses booleans and floating-point numbers, so 2.0 and true throw range_text;
  // zero is refused too, so the accepted range runs from 1 to `most`.
  const std::optional<uint32_t> count = common::exact_integer<uint32_t>(*value);
  if (!count || *count == 0 || *count > most) throw std::runtime_error(range_text);
  return *count;
}

}  // namespace plumo::nats
