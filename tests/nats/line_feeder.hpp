// Feeds numbered text lines ("packet 0000042\n") into a FIFO that a replay source reads, on a
// thread of its own and only as far as the test allows, so that a test knows how far ahead of
// the reader the writing may be when it injects a fault.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace plumo::testing {

// The line of packet `index`; every line has the same length.
std::string numbered_line(size_t index);

class line_feeder {
 public:
  // Makes the FIFO at `fifo` (which must not exist) and starts the writer, which opens it once a
  // reader has (waiting up to a minute) and writes nothing until allowed to.
  line_feeder(std::filesystem::path fifo, size_t total);
  // Stops the writer and closes the FIFO, whether or not every line went out.
  ~line_feeder();
  line_feeder(const line_feeder&) = delete;
  line_feeder& operator=(const line_feeder&) = delete;

  const std::filesystem::path& path() const { return fifo_; }
  // Lets the writer go on up to `lines` lines in all.
  void allow(size_t lines);
  // Allows every line, waits until all are written and closes the FIFO, so that the reader sees
  // its end. Throws std::runtime_error when the writer failed: no reader came, the reader
  // went away, or it took nothing for two minutes.
  void finish();

 private:
  void run() noexcept;
  void open_fifo();
  void write_lines(size_t end);
  void write_all(const std::string& text);

  std::filesystem::path fifo_;
  size_t total_;
  int fd_ = -1;
  size_t written_ = 0;
  size_t allowed_ = 0;
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;
};

}  // namespace plumo::testing
