// The process's standard streams: descriptors 0 to 2 kept taken, and standard output's writes
// checked, since a failed write into a pipe, a full disk or a closed terminal is otherwise lost.
#pragma once

#include <optional>
#include <string>

namespace plumo::host {

inline constexpr const char* null_device = "/dev/null";
// Printed before the system's text of a failed write to standard output.
inline constexpr const char* standard_output_text = "standard output: ";
// The text when the stream shows a failed write whose error number was not seen.
inline constexpr const char* unknown_write_error_text = "a write failed";

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
// run opens later takes a standard stream's place. Call before anything opens a file.
void open_missing_standard_descriptors() noexcept;

// Flushes of standard output that remember the error of the first one that failed.
class output_check {
 public:
  // Writes out what standard output holds; called from the thread that runs the source.
  void flush() noexcept;
  // Flushes, then the system's text of the first failed write ("No space left on device"), or
  // nullopt when every write to standard output succeeded.
  std::optional<std::string> final_error();

 private:
  int first_error_ = 0;
};

}  // namespace plumo::host
