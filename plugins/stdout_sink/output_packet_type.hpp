// The payload kinds the stdout sink understands, and the conversions between kinds and names.
#pragma once

#include <magic_enum/magic_enum.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/same_text.hpp"

namespace plumo::stdout_sink {

// The enumerator identifiers are the kinds' names: magic_enum reads both directions from them.
enum class OutputPacketType : int32_t {
  binary = 0,
  network = 1,
  ascii = 2,
  tls = 3,
};

inline constexpr const char* unknown_kind_format =
    "Could not deserialize string to valid output packet type: {}";

// The kind whose name is exactly `name`; throws std::runtime_error (unknown_kind_format) for
// any other text.
OutputPacketType to_output_packet_type(const std::string& name);

// The error for a `name` that is no kind's: unknown_kind_format with the name.
std::runtime_error unknown_kind_error(std::string_view name);

namespace detail {

inline constexpr auto kind_names = magic_enum::enum_names<OutputPacketType>();
inline constexpr auto kinds = magic_enum::enum_values<OutputPacketType>();

// The index in `kinds` of the kind named `text`, or -1. One comparison per kind, each against
// a name known at compile time, which the compiler unrolls into straight-line compares.
template <size_t... I>
int find_kind(const char* text, std::index_sequence<I...>) noexcept {
  int found = -1;
  (void)((common::same_text(text, kind_names[I]) && (found = static_cast<int>(I), true)) || ...);
  return found;
}

}  // namespace detail

// The kind named by a NUL-terminated text, or nullopt for any other text and for null: the
// per-packet form of to_output_packet_type, over the same names. Never throws.
inline std::optional<OutputPacketType> find_output_packet_type(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  const int found = detail::find_kind(text, std::make_index_sequence<detail::kinds.size()>());
  if (found < 0) return std::nullopt;
  return detail::kinds[static_cast<size_t>(found)];
}

inline std::string_view output_packet_type_name(OutputPacketType kind) noexcept {
  return magic_enum::enum_name(kind);
}

// Kinds printed as a hex line followed by the details; the others are printed as text.
inline bool is_hex_dumped(OutputPacketType kind) noexcept {
  return kind != OutputPacketType::ascii;
}

}  // namespace plumo::stdout_sink
