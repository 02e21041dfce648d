// The texts the ASCII file sink fails or logs with, all in one place so that tests can assert them.
#pragma once

#include <cstdint>

namespace plumo::ascii_file_sink {

// Init.
inline constexpr const char* unknown_init_failure_text = "unknown fatal error from ascii sink init";
inline constexpr const char* file_path_missing_text = "file_path argument missing";
inline constexpr const char* minimum_out_of_range_text =
    "minimum_fs_capacity must be within the signed 64-bit range";
// Followed by the whole file_path value, or by HOME; thrown as plumo_exception with the code.
inline constexpr const char* missing_variable_text = "failed to find env variable: ";
inline constexpr int32_t missing_variable_code = 1;
inline constexpr const char* unable_to_open_text = "unable to open target file";
inline constexpr const char* disk_space_too_low_text = "disk space available too low";
// The one log line of a successful init, followed by the target path.
inline constexpr const char* path_log_text = "file sink using path: ";

// Data.
inline constexpr const char* bad_bit_text = "ostream failure on bad bit";

}  // namespace plumo::ascii_file_sink
