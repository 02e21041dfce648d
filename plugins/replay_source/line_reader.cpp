// Line reading with poll slices: the wait for input never outlasts a stop request by much.
#include "line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plumo::replay_source {
namespace {

constexpr size_t initial_buffer_bytes = 64 * 1024;

}  // namespace

line_reader::line_reader(int fd) : fd_(fd), buffer_(initial_buffer_bytes) {}

line_reader::status line_reader::next(std::string_view& line, const std::atomic<bool>& stop) {
  while (!take_line(line, at_end_)) {
    if (at_end_) return status::end;
    make_room();
    if (fill(stop) != fill_result::stopped) continue;
    // A stop ends the wait for the rest of a line as the end of the input would, without
    // ending the input: a later call goes on reading.
    if (!take_line(line, true)) return status::stopped;
    break;
  }
  ++line_number_;
  return status::line;
}

// The next line, or with `unfinished` also the bytes left without a line feed.
bool line_reader::take_line(std::string_view& line, bool unfinished) {
  const char* start = buffer_.data() + begin_;
  const void* feed = std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_);
  size_t length = 0;
  if (feed != nullptr) {
    length = static_cast<const char*>(feed) - start + 1;
  } else if (unfinished && end_ > begin_) {
    length = end_ - begin_;
  } else {
    scanned_ = end_ - begin_;
    return false;
  }
  if (length > max_line_bytes) throw std::runtime_error(line_too_long_text);
  line = std::string_view(start, length);
  begin_ += length;
  scanned_ = 0;
  return true;
}

// Moves the unfinished line to the front, growing the buffer when it fills it. The buffer grows
// to one byte past the longest line, so that a last line of exactly that length can still see
// the end of the input.
void line_reader::make_room() {
  const size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  if (end_ < buffer_.size()) return;
  if (end_ > max_line_bytes) throw std::runtime_error(line_too_long_text);
  buffer_.resize(std::min(buffer_.size() * 2, max_line_bytes + 1));
}

line_reader::fill_result line_reader::fill(const std::atomic<bool>& stop) {
  pollfd watched{fd_, POLLIN, 0};
  for (;;) {
    const int ready = poll(&watched, 1, poll_slice_milliseconds);
    if (ready == 0) {
      if (stop.load(std::memory_order_seq_cst)) return fill_result::stopped;
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t count = ready < 0 ? -1 : read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) throw std::runtime_error(std::string(read_failed_text) + std::strerror(errno));
    if (count == 0) {
      at_end_ = true;
      return fill_result::end;
    }
    end_ += static_cast<size_t>(count);
    return fill_result::data;
  }
}

}  // namespace plumo::replay_source
