// The replay source instance: packets read from a jsonl file, or the lines of a text as they come.
#pragma once

#include <plumo/plumo.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jsonl_packet.hpp"
#include "line_reader.hpp"
#include "replay_config.hpp"

namespace plumo::replay_source {

inline constexpr const char* lines_packet_type = "ascii";
inline constexpr const char* lines_packet_format = "TEXT";
inline constexpr const char* open_failed_text = "unable to open input file: ";
// How a failed line names standard input; a file is named by its file_path as given.
inline constexpr const char* stdin_name = "<stdin>";

// An open input: a file this instance owns, or the process's standard input, which it does not.
class input_file {
 public:
  // Throws std::runtime_error (open_failed_text, the path and the system's reason), also for a
  // directory, which opens but cannot be read.
  explicit input_file(const std::string& path);
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

class replay_source_object {
 public:
  // Reads the init text and opens the input. Throws what read_config and input_file throw.
  static std::unique_ptr<replay_source_object> from_init_text(const char* init_parameters);

  explicit replay_source_object(const replay_config& config);

  // Sends the packets of the lines not read yet; a stop that ends the wait for the rest of a
  // line sends what came of it, as the end of the input does. Returns 0 at the end of the input
  // or after a stop, 100 for a line that cannot be read or decoded, whose reason
  // ("<file_path>:N: ...", "<stdin>:N: ...") becomes the last error. Whatever the data callback
  // throws passes through.
  int32_t start(void* handle, void* context, plumo_source_data_callback_t callback);

  std::atomic<bool> stop_requested{false};
  std::string last_error_message;
  int32_t last_error_code = 0;

 private:
  int32_t fail(uint64_t line_number, const char* reason);
  plumo_packet_t text_packet(std::string_view line);

  input_format format_;
  std::string input_name_;  // names the input in a failed line's reason
  input_file input_;
  line_reader reader_;
  decoded_packet decoded_;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace plumo::replay_source
