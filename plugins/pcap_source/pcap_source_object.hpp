// The pcap source instance: each frame of a capture file or a live interface becomes a packet.
#pragma once

#include <fmt/format.h>
#include <plumo/plumo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capture.hpp"
#include "frame_decoder.hpp"
#include "pcap_config.hpp"

namespace plumo::pcap_source {

inline constexpr const char* packet_type = "network";
// How long a live capture waits for frames before it looks at the stop flag again.
inline constexpr int poll_slice_milliseconds = 20;

// Where log lines go: the init record's log callback (none when it is null).
struct log_target {
  plumo_log_callback_t callback = nullptr;
  void* context = nullptr;
};

class pcap_source_object {
 public:
  // Reads the init text and opens the capture; logs what activating an interface warned about.
  // Throws what read_config and capture throw.
  static std::unique_ptr<pcap_source_object> from_init(
      const plumo_plugin_init_parameters_t& parameters);

  pcap_source_object(const pcap_config& config, log_target log);

  // Sends one packet per frame until the end of a file or a stop; a live capture then logs the
  // kernel's counts. Returns 0; a frame that cannot be read throws std::runtime_error
  // (read_failed_text with the library's message), after the frames before it were sent.
  // Whatever the data callback throws passes through.
  int32_t start(void* handle, void* context, plumo_source_data_callback_t callback);

  std::atomic<bool> stop_requested{false};
  std::string last_error_message;
  int32_t last_error_code = 0;

 private:
  void run(void* handle, void* context, plumo_source_data_callback_t callback);
  // The next frame, or false at the end of a file or once a stop is seen while waiting.
  bool next_frame(captured_frame& frame);
  plumo_packet_t packet_of(const captured_frame& frame);
  void log_statistics() const;
  void log(const std::string& message) const;

  log_target log_;
  std::string interface_;  // empty for a file
  bool decode_;
  capture capture_;
  std::string metadata_;  // {"file":...,"frame": then the frame's number and }
  size_t metadata_prefix_;
  fmt::memory_buffer details_;
  frame_time_cache time_cache_;
  uint64_t frame_count_ = 0;
};

}  // namespace plumo::pcap_source
