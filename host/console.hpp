// Standard error shared by the threads of a run: message lines and, on a terminal, one status
// line kept below them.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace plumo::host {

class console {
 public:
  explicit console(std::FILE* stream) : stream_(stream) {}

  // One message line; a status line on screen is cleared first and redrawn by its next update.
  void line(std::string_view text);
  // Replaces the status line (no line feed).
  void status(std::string_view text);
  // Removes the status line.
  void clear_status();

 private:
  void clear_locked();

  std::mutex mutex_;
  std::FILE* stream_;
  bool status_shown_ = false;
};

}  // namespace plumo::host
