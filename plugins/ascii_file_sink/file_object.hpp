// The ASCII file sink instance: the open target file, its path and the byte count of every
// record written to it.
#pragma once

#include <plumo/plumo.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ios>
#include <stdexcept>
#include <string>

#include "common/same_text.hpp"
#include "record_file.hpp"
#include "record_format.hpp"

namespace plumo::ascii_file_sink {

inline constexpr char ascii_packet_type[] = "ascii";
inline constexpr const char* unknown_init_failure_text = "unknown fatal error from ascii sink init";
inline constexpr const char* disk_space_too_low_text = "disk space available too low";
inline constexpr const char* bad_bit_text = "ostream failure on bad bit";
inline constexpr const char* path_log_text = "file sink using path: ";

class file_object {
 public:
  // Builds the instance from the init record: resolves the target path, creates its missing
  // parent directories, checks the free space, then creates or truncates the file (opened as
  // `mode | out`) and logs its path once. The caller owns the result. Throws on any failure,
  // leaving no file created or truncated unless the open itself was reached; directories made on
  // the way stay.
  static file_object* load_file_object(plumo_plugin_init_parameters_t parameters,
                                       const std::string& accepted_packet_type,
                                       std::ios_base::openmode mode);

  // Writes a packet of the accepted type as one record, counts it and reports the new total to
  // `progress` (may be null). Throws std::runtime_error(bad_bit_text) while the file is bad,
  // and whatever `progress` throws. The packet's pointers are borrowed for the call.
  inline int32_t data(void* context, plumo_sink_progress_callback_t progress,
                      const plumo_packet_t& packet);

  record_file target_file;
  std::filesystem::path target_path;
  void* log_context;
  plumo_log_callback_t log_callback;
  std::string accepted_packet_type;
  uint64_t bytes_written = 0;
  std::string last_error_message;
  int32_t last_error_code = 0;

 private:
  file_object(record_file file, std::filesystem::path path,
              const plumo_plugin_init_parameters_t& parameters, const std::string& accepted)
      : target_file(std::move(file)),
        target_path(std::move(path)),
        log_context(parameters.log_context),
        log_callback(parameters.log_callback),
        accepted_packet_type(accepted) {}
};

// Inline, like record_file::write, for the data export to take into its own frame.
int32_t file_object::data(void* context, plumo_sink_progress_callback_t progress,
                          const plumo_packet_t& packet) {
  if (common::same_text(packet.packet_type, accepted_packet_type)) {
    prefix_buffer buffer;
    const std::string_view prefix = format_prefix(packet.timestamp_unit, packet.timestamp, buffer);
    target_file.write(prefix, packet.data, packet.data_size);
    // Counted in 64 bits: a prefix and a payload near 4 GiB exceed 32 bits together.
    bytes_written += prefix.size() + uint64_t{packet.data_size};
    if (progress != nullptr) progress(context, target_path.c_str(), bytes_written);
  }
  if (target_file.bad()) throw std::runtime_error(bad_bit_text);
  return PLUMO_OK;
}

}  // namespace plumo::ascii_file_sink
