// The ASCII file sink instance: the open target file, its path and the byte count of every
// record written to it.
#pragma once

#include <plumo/plumo.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <string>

#include "record_file.hpp"

namespace plumo::ascii_file_sink {

// The packet type whose packets the sink writes; it ignores every other.
inline constexpr char ascii_packet_type[] = "ascii";

class file_object {
 public:
  // Builds the instance from the init record: resolves the target path, creates its missing
  // parent directories, checks the free space, then creates or truncates the file (opened as
  // `mode | out`, which must be a write mode) and logs its path once. The caller owns the
  // result. Throws on any failure, leaving no file created or truncated unless the open itself
  // was reached; directories made on the way stay.
  static file_object* load_file_object(plumo_plugin_init_parameters_t parameters,
                                       const std::string& accepted_packet_type,
                                       std::ios_base::openmode mode);

  // Writes a packet whose packet_type the caller found to be "ascii" as one record, if that is
  // the accepted type, counts it and reports the new total to `progress` (may be null). Throws
  // std::runtime_error(bad_bit_text) while the file is bad, and whatever `progress` throws. The
  // packet's pointers are borrowed for the call.
  int32_t write_ascii_packet(void* context, plumo_sink_progress_callback_t progress,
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
        accepted_packet_type(accepted),
        accepts_ascii(accepted == ascii_packet_type) {}

  // Whether accepted_packet_type is "ascii": compared once here, since the data export
  // compares every packet's type with "ascii" already.
  bool accepts_ascii;
};

}  // namespace plumo::ascii_file_sink
