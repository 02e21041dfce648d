// The FIFO writer of the cluster test's producer runs.
#include "line_feeder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace plumo::testing {
namespace {

using clock_type = std::chrono::steady_clock;
// reader_limit bounds the wait for a reader to open the FIFO; stall_limit bounds the time with no
// bytes accepted.
constexpr auto reader_limit = std::chrono::minutes(1);
constexpr auto stall_limit = std::chrono::minutes(2);
constexpr int poll_ms = 100;
// At 15 bytes a line, a full chunk is 61440 bytes handed to write at once.
constexpr size_t chunk_lines = 4096;

}  // namespace

std::string numbered_line(size_t index) {
  char text[32];
  // Zero-padded to seven digits, so index 42 gives "packet 0000042\n", 15 bytes.
  std::snprintf(text, sizeof text, "packet %07zu\n", index);
  return text;
}

line_feeder::line_feeder(std::filesystem::path fifo, size_t total)
    : fifo_(std::move(fifo)), total_(total) {
  // SIGPIPE is ignored for the whole process, so a write with no reader left fails with EPIPE and
  // does not end the test.
  signal(SIGPIPE, SIG_IGN);  // a reader that goes away is an error to report, not our end
  // mkfifo fails when the path already exists.
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo_.string());
  // The thread starts last, once fifo_ and total_ are set.
  writer_ = std::thread([this] { run(); });
}

line_feeder::~line_feeder() {
  stop_ = true;
  // stop_ is set before the notify, so a writer waiting in run wakes up and sees it.
  changed_.notify_all();
  // Joined before the close, so fd_ is never closed while the writer may still use it.
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) close(fd_);
}

void line_feeder::allow(size_t lines) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped to total_; a lower value than before withdraws nothing that is already written, it
    // only stops the writer at that point.
    allowed_ = std::min(lines, total_);
  }
  changed_.notify_all();
}

void line_feeder::finish() {
  allow(total_);
  // The writer thread uses fd_ until it ends, so the join must come before the close.
  if (writer_.joinable()) writer_.join();
  close(fd_);
  fd_ = -1;
  // error_ is read only after the join, so the writer has finished setting it.
  if (error_) std::rethrow_exception(error_);
}

void line_feeder::run() noexcept {
  try {
    open_fifo();
    while (written_ < total_) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate is checked under the mutex, so a spurious wakeup goes back to waiting.
      changed_.wait(lock, [this] { return stop_ || allowed_ > written_; });
      if (stop_) return;
      // The target is copied under the lock, and writing happens without it, so a call to allow
      // never waits on a slow reader.
      const size_t end = allowed_;
      lock.unlock();
      write_lines(end);
    }
  } catch (...) {
    error_ = std::current_exception();
  }
}

// Opening for writing without blocking fails until the reader has opened its end.
void line_feeder::open_fifo() {
  const auto deadline = clock_type::now() + reader_limit;
  // A non-blocking open for writing fails with ENXIO while no reader has the FIFO open; any other
  // error ends the wait.
  while ((fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO) throw std::runtime_error("cannot open " + fifo_.string());
    // On a stop, the open returns with fd_ still -1.
    if (stop_) return;
    if (clock_type::now() > deadline) throw std::runtime_error("no reader opened the FIFO");
    poll(nullptr, 0, 10);
  }
}

void line_feeder::write_lines(size_t end) {
  std::string chunk;
  while (written_ < end && !stop_) {
    const size_t last = std::min(end, written_ + chunk_lines);
    chunk.clear();
    for (size_t index = written_; index < last; ++index) chunk += numbered_line(index);
    write_all(chunk);
    std::lock_guard<std::mutex> lock(mutex_);
    // written_ is updated under the mutex because run's wait predicate reads it.
    written_ = last;
  }
}

void line_feeder::write_all(const std::string& text) {
  size_t done = 0;
  auto stall_deadline = clock_type::now() + stall_limit;
  while (done < text.size() && !stop_) {
    // On a non-blocking descriptor a write may take only part of the text; the loop goes on from
    // done.
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      // Each bit of progress restarts the deadline, so only two minutes with nothing taken at all
      // fail.
      stall_deadline = clock_type::now() + stall_limit;
      continue;
    }
    if (n < 0 && errno == EPIPE) {
      throw std::runtime_error("the reader closed the FIFO after " + std::to_string(written_) +
                               " lines");
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("FIFO write failed");
    if (clock_type::now() > stall_deadline) throw std::runtime_error("the reader took nothing");
    pollfd ready{fd_, POLLOUT, 0};
    // Waits up to 100 ms for room in the pipe and then tries again; a write that returned 0 takes
    // the same path.
    poll(&ready, 1, poll_ms);
  }
}

}  // namespace plumo::testing
