// The sink's configuration: the published schema of its configuration entry and the two
// init-parameter keys it reads, each beside its default.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/json_document.hpp"
#include "target_path.hpp"

namespace plumo::ascii_file_sink {

// The JSON Schema of the sink's configuration entry, one line (774 characters).
extern const char schema_text[];

inline constexpr const char* key_file_path = "file_path";
inline constexpr const char* key_minimum_fs_capacity = "minimum_fs_capacity";
inline constexpr int64_t default_minimum_fs_capacity = 10485760;  // 10 MiB

// The resolved target path from `file_path` (empty when the key is absent or expands to
// nothing). Throws nlohmann's type_error 302 for a value that is not a string, plumo_exception
// for an unset variable, std::runtime_error(unable_to_open_text) for a path holding a NUL byte,
// and whatever the working-directory lookup throws.
std::filesystem::path read_target_path(const std::optional<common::json_document>& document,
                                       const path_environment& environment);

// The minimum free space from `minimum_fs_capacity`, or the default.
int64_t read_minimum_fs_capacity(const std::optional<common::json_document>& document);

// Integers keep their 64-bit pattern, floating-point numbers are truncated toward zero. Throws
// nlohmann's type_error 302 for other types and std::runtime_error(minimum_out_of_range_text)
// for a floating-point value outside the signed 64-bit range.
int64_t minimum_fs_capacity_of(const nlohmann::json& value);

// The space check: the available byte count against the minimum, both taken as unsigned 64-bit
// numbers (a negative minimum never passes); equality passes.
constexpr bool space_suffices(uint64_t available, int64_t minimum) {
  return available >= static_cast<uint64_t>(minimum);
}

}  // namespace plumo::ascii_file_sink
