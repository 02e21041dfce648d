// Every fixed text of the pcap source: init refusals, capture failures and its log lines.
#pragma once

namespace plumo::pcap_source {

// Configuration.
inline constexpr const char* source_choice_text = "needs exactly one of file_path and interface";
inline constexpr const char* file_path_type_text = "file_path must be a non-empty string";
inline constexpr const char* interface_type_text = "interface must be a non-empty string";
inline constexpr const char* filter_type_text = "filter must be a string";
inline constexpr const char* snaplen_range_text = "snaplen must be an integer from 1 to 262144";
inline constexpr const char* buffer_size_range_text =
    "buffer_size must be an integer from 1 to 2147483647";
inline constexpr const char* promiscuous_type_text = "promiscuous must be true or false";
inline constexpr const char* decode_type_text = "decode must be true or false";
inline constexpr const char* unknown_init_failure_text =
    "unknown fatal error from pcap source init";

// Capture; the capture library's own message follows ": ".
inline constexpr const char* open_file_failed_text = "cannot open capture file: ";
inline constexpr const char* open_interface_failed_text = "cannot open interface: ";
inline constexpr const char* filter_failed_text = "invalid capture filter: ";
inline constexpr const char* read_failed_text = "cannot read capture: ";
inline constexpr const char* wait_failed_text = "cannot wait for the capture: ";

// Log lines (level PLUMO_LOG_INFO): "{}" is the interface, then the counts or the warning.
inline constexpr const char* capture_warning_format = "capture on {}: {}";
inline constexpr const char* capture_stats_format =
    "capture on {}: {} packets received, {} dropped by the kernel, {} dropped by the interface";
inline constexpr const char* capture_stats_failed_format = "capture on {}: no statistics: {}";

}  // namespace plumo::pcap_source
