// Reading JSON numbers into integer types: exactly, or truncated the way init texts are read.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace plumo::common {

// The value of an integer number (not a floating-point one, not a boolean) that fits `Integer`;
// nullopt for anything else.
template <typename Integer>
std::optional<Integer> exact_integer(const nlohmann::json& value) noexcept {
  using limits = std::numeric_limits<Integer>;
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() || value.get<int64_t>() >= 0) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(limits::max())) return std::nullopt;
    return static_cast<Integer>(number);
  }
  const int64_t number = value.get<int64_t>();
  if (number < static_cast<int64_t>(limits::min())) return std::nullopt;
  return static_cast<Integer>(number);
}

enum class truncation { done, out_of_range, not_a_number };

template <typename Integer>
struct truncated_number {
  truncation status;
  Integer value;  // 0 unless status is done
};

// Integer numbers keep their low bits (two's complement: -1 becomes the largest unsigned value),
// floating-point numbers are truncated toward zero and must then fit `Integer`. Booleans and the
// other types are not numbers.
template <typename Integer>
truncated_number<Integer> truncate_number(const nlohmann::json& value) noexcept {
  if (value.is_number_integer()) {
    return {truncation::done, static_cast<Integer>(value.get<uint64_t>())};
  }
  if (!value.is_number_float()) return {truncation::not_a_number, 0};
  // Integer's range as doubles, both exact: [-2^digits, 2^digits) or [0, 2^digits).
  const double end = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
  const double begin = std::numeric_limits<Integer>::is_signed ? -end : 0.0;
  const double truncated = std::trunc(value.get<double>());
  if (!(truncated >= begin && truncated < end)) return {truncation::out_of_range, 0};
  return {truncation::done, static_cast<Integer>(truncated)};
}

// The init-text reading of a number: truncate_number, and true is 1 and false 0. Throws
// std::runtime_error ("<key> must be a number or a boolean", "<key> must be within the signed
// 32-bit range").
int32_t to_int32(const nlohmann::json& value, const char* key);

// The init-text reading of a number: truncate_number, booleans refused. Throws
// std::runtime_error ("<key> must be a number", "<key> must be within the unsigned 64-bit
// range").
uint64_t to_uint64(const nlohmann::json& value, const char* key);

}  // namespace plumo::common
