// Standard output pointed at another file for a while.
#include "stdout_redirect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace plumo::testing {
namespace {

// Turns a negative POSIX result into std::system_error carrying errno and `what`. A non-negative
// result passes through.
int checked(int result, const char* what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
  return result;
}

}  // namespace

stdout_redirect::stdout_redirect(int target) { point_at(target); }

// point_at duplicates the descriptor onto fd 1, so the locally opened descriptor is closed whether
// the redirect succeeds or throws.
stdout_redirect::stdout_redirect(const char* path) {
  const int file = checked(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), path);
  try {
    point_at(file);
  } catch (...) {
    close(file);
    throw;
  }
  close(file);
}

// Flushes first, so stdio output buffered during the redirect lands in the target and not on the
// restored stdout.
stdout_redirect::~stdout_redirect() {
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

// saved_ holds a duplicate of the original fd 1. errno is kept before close, which could overwrite
// it.
void stdout_redirect::point_at(int target) {
  std::fflush(stdout);
  saved_ = checked(dup(STDOUT_FILENO), "dup");
  if (dup2(target, STDOUT_FILENO) < 0) {
    const int error = errno;
    close(saved_);
    throw std::system_error(error, std::generic_category(), "dup2");
  }
}

}  // namespace plumo::testing
