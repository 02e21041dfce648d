// Test support: what the process writes on its standard output while some work runs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace plumo::testing {

// Runs `work` with file descriptor 1 redirected to a temporary file and returns every byte
// written to it, C stdio's pending buffer included (it is flushed before fd 1 is restored).
// Keep test assertions out of `work`: their messages would land in the capture.
std::string capture_stdout(const std::function<void()>& work);

// Runs `work` on a new thread whose stack is exactly `stack_size` bytes (rounded up to whole
// pages) and waits for it.
void run_on_stack(size_t stack_size, const std::function<void()>& work);

}  // namespace plumo::testing
