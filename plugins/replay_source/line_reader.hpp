// Reading an input file descriptor line by line without ever blocking longer than one poll slice,
// so that a stop request is seen while the input is idle (a pipe, a terminal).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plumo::replay_source {

inline constexpr int poll_slice_milliseconds = 50;
inline constexpr size_t max_line_bytes = size_t{64} << 20;
inline constexpr const char* line_too_long_text = "line longer than 67108864 bytes";
inline constexpr const char* read_failed_text = "read failed: ";

class line_reader {
 public:
  enum class status { line, end, stopped };

  // Reads from `fd`, which stays owned by the caller.
  explicit line_reader(int fd);

  // The next line with its line feed (the last line of the input may lack one) in `line`, which
  // stays valid until the next call. While no input is ready, waits in slices of
  // poll_slice_milliseconds; once `stop` holds true, returns what came of an unfinished line as
  // a line, or else `stopped`. Throws std::runtime_error for a read failure or a line longer
  // than max_line_bytes (its line feed included).
  status next(std::string_view& line, const std::atomic<bool>& stop);

  // Number of lines returned so far.
  uint64_t line_number() const { return line_number_; }

 private:
  bool take_line(std::string_view& line, bool unfinished);
  void make_room();
  enum class fill_result { data, end, stopped };
  fill_result fill(const std::atomic<bool>& stop);

  int fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes after begin_ already known to hold no line feed
  bool at_end_ = false;
  uint64_t line_number_ = 0;
};

}  // namespace plumo::replay_source
