// Writing message lines and the status line to standard error without interleaving them.
#include "console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace plumo::host {
namespace {

// Carriage return, then erase to the end of the line.
constexpr std::string_view erase_line = "\r\033[K";

void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Columns of the terminal, or 0 when unknown.
size_t terminal_width(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

void console::line(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  write_text(stream_, text);
  write_text(stream_, "\n");
  std::fflush(stream_);
}

void console::status(std::string_view text) {
  // A status line that wraps could no longer be erased with a carriage return.
  const size_t width = terminal_width(stream_);
  if (width > 0 && text.size() >= width) text = text.substr(0, width - 1);
  const std::lock_guard<std::mutex> lock(mutex_);
  write_text(stream_, erase_line);
  write_text(stream_, text);
  std::fflush(stream_);
  status_shown_ = true;
}

void console::clear_status() {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  std::fflush(stream_);
}

void console::clear_locked() {
  if (!status_shown_) return;
  write_text(stream_, erase_line);
  status_shown_ = false;
}

}  // namespace plumo::host
