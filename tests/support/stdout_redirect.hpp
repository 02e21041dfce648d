// Standard output pointed at another file for a while: how tests, benchmarks and fuzzers capture
// or discard what a sink prints.
#pragma once

namespace plumo::testing {

// Points file descriptor 1 at another file until destroyed, then puts the original back. C
// stdio's pending output is flushed at both ends, so that it lands where it was written.
class stdout_redirect {
 public:
  // To the open descriptor `target`, which stays the caller's. Throws std::system_error.
  explicit stdout_redirect(int target);
  // To the file at `path`, opened for writing (created or emptied when it is a regular file).
  // Throws std::system_error.
  explicit stdout_redirect(const char* path);
  ~stdout_redirect();
  stdout_redirect(const stdout_redirect&) = delete;
  stdout_redirect& operator=(const stdout_redirect&) = delete;

 private:
  void point_at(int target);

  int saved_ = -1;
};

}  // namespace plumo::testing
