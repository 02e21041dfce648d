// Keeping the standard descriptors taken and checking the writes to standard output.
#include "standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plumo::host {

void open_missing_standard_descriptors() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, the ones below it being open by now.
    const int opened = open(null_device, O_RDWR);
    if (opened > fd) close(opened);
  }
}

void output_check::flush() noexcept {
  if (std::fflush(stdout) != 0 && first_error_ == 0) first_error_ = errno;
}

std::optional<std::string> output_check::final_error() {
  flush();
  if (!std::ferror(stdout)) return std::nullopt;
  // A write that failed while a sink printed left the stream's flag without a flush result.
  if (first_error_ == 0) return std::string(unknown_write_error_text);
  return std::string(std::strerror(first_error_));
}

}  // namespace plumo::host
