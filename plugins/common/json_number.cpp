// The init-text readings of numbers, with their refusals.
#include "common/json_number.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace plumo::common {
namespace {

// Builds the refusal text from the key and the expectation, so that to_int32 with key "count" and
// a string value throws "count must be a number or a boolean".
[[noreturn]] void reject(const char* key, const char* expected) {
  throw std::runtime_error(fmt::format("{} must be {}", key, expected));
}

}  // namespace

int32_t to_int32(const nlohmann::json& value, const char* key) {
  // Booleans are handled before truncate_number, which would report them as not_a_number, so true
  // reads 1 and false 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  const auto number = truncate_number<int32_t>(value);
  // Only a floating-point value can land here, since integer numbers keep their low bits: 3e9
  // truncates to 3000000000, which is not below 2^31, so it is out of range.
  if (number.status == truncation::out_of_range) reject(key, "within the signed 32-bit range");
  if (number.status == truncation::not_a_number) reject(key, "a number or a boolean");
  return number.value;
}

uint64_t to_uint64(const nlohmann::json& value, const char* key) {
  const auto number = truncate_number<uint64_t>(value);
  // A floating-point -0.5 truncates to -0.0, which compares equal to the lower bound 0, so it
  // reads 0; -1.0 is refused, while the integer -1 becomes 2^64-1.
  if (number.status == truncation::out_of_range) reject(key, "within the unsigned 64-bit range");
  if (number.status == truncation::not_a_number) reject(key, "a number");
  return number.value;
}

}  // namespace plumo::common
