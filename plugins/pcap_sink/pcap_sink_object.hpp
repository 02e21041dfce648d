// The pcap sink instance: the capture file it writes, its link type once known, and the byte
// count of everything written to it.
#pragma once

#include <pcap/pcap.h>
#include <plumo/plumo.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "pcap_sink_config.hpp"

namespace plumo::pcap_sink {

// The packet type whose packets the sink writes; it ignores every other.
inline constexpr char network_packet_type[] = "network";

struct file_closer {
  void operator()(FILE* file) const noexcept { std::fclose(file); }
};
struct dumper_closer {
  void operator()(pcap_dumper_t* dumper) const noexcept { pcap_dump_close(dumper); }
};

class pcap_sink_object {
 public:
  // Builds the instance from the init record: reads the configuration, then creates or
  // truncates the target file (a link as its last component followed only where the ASCII file
  // sink follows one) and, when the link type is configured, writes the file header. Throws
  // std::runtime_error with a text of pcap_sink_messages.hpp or the JSON library's parse error;
  // a bad configuration fails before the file is touched.
  static std::unique_ptr<pcap_sink_object> load(const plumo_plugin_init_parameters_t& parameters);

  // Writes a packet whose packet_type the caller found to be "network" as one record, cut to the
  // snap length, flushes it when so configured, and reports the byte total to `progress` (may be
  // null) under the configured file_path. The first packet fixes the link type when none was
  // configured. Throws std::runtime_error for an unknown format, a format other than the file's
  // link type, and a failed write (after which every packet fails). The packet's pointers are
  // borrowed for the call.
  int32_t write_network_packet(void* context, plumo_sink_progress_callback_t progress,
                               const plumo_packet_t& packet);

  // Destroys the instance behind `handle` (null is accepted) after handing what is buffered to
  // the system and closing the file. PLUMO_OK when every record reached the system; otherwise
  // logs the write failure and returns PLUMO_FAILED.
  static int32_t release(void* handle) noexcept;

  std::string last_error_message;
  int32_t last_error_code = 0;

 private:
  pcap_sink_object(sink_config config, FILE* file, const plumo_plugin_init_parameters_t& parameters)
      : config_(std::move(config)),
        pending_file_(file),
        log_context_(parameters.log_context),
        log_callback_(parameters.log_callback) {}

  // Writes the file header for `link_type`; from then on the dumper owns the file.
  void start_file(int link_type);
  // Checks the packet's format against the file's link type, starting the file when it has none.
  void check_format(const char* format);
  // Flushes and closes the file: PLUMO_OK, or PLUMO_FAILED after logging the write failure.
  int32_t finish() noexcept;
  // Remembers a failed write with the system's reason (`error`) and throws it.
  [[noreturn]] void fail_write(int error);

  sink_config config_;
  std::unique_ptr<FILE, file_closer> pending_file_;  // the file until its header is written
  std::unique_ptr<pcap_dumper_t, dumper_closer> dumper_;
  FILE* file_ = nullptr;  // the dumper's stream, for its error flag
  int link_type_ = -1;
  std::string accepted_format_;  // the last format text found to name link_type_
  bool write_failed_ = false;    // for good: no record follows a lost one
  std::string write_error_;
  uint64_t bytes_written_ = 0;
  void* log_context_;
  plumo_log_callback_t log_callback_;
};

}  // namespace plumo::pcap_sink
