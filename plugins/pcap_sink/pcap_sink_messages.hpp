// The texts the pcap sink fails or logs with, all in one place so that tests can assert them.
#pragma once

#include <cstdint>

namespace plumo::pcap_sink {

// Init.
inline constexpr const char* unknown_init_failure_text = "unknown fatal error from pcap sink init";
inline constexpr const char* file_path_missing_text = "file_path argument missing";
inline constexpr const char* file_path_type_text = "file_path must be a string";
inline constexpr const char* link_type_type_text = "link_type must be a string";
inline constexpr const char* snaplen_range_text = "snaplen must be an integer from 1 to 262144";
inline constexpr const char* flush_type_text = "flush must be a boolean";
// Followed by the name given.
inline constexpr const char* unknown_link_type_text = "unknown link type: ";
// Followed by the file_path given.
inline constexpr const char* unable_to_open_text = "unable to open target file: ";
// Followed by the capture library's message.
inline constexpr const char* cannot_start_file_text = "cannot start capture file: ";

// Data. Followed by the packet's format text.
inline constexpr const char* unknown_format_text = "unknown packet format: ";
// A packet whose data pointer is null while data_size counts bytes.
inline constexpr const char* null_data_text = "packet data is null but data_size is not 0";
// The packet's format, then the file's link type, both as the capture library names them.
inline constexpr const char* format_mismatch_text =
    "packet format {} differs from the file's link type {}";
// Followed by the system's reason; also logged by a release that finds the file incomplete.
inline constexpr const char* write_failed_text = "cannot write to target file: ";

// Above the informational level, so that a host that keeps only errors still shows it.
inline constexpr int32_t write_failure_log_level = 4;

}  // namespace plumo::pcap_sink
