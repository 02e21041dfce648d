// How much stack the calling thread has left.
#include "common/thread_stack.hpp"

#include <pthread.h>

#include <cstdint>

namespace plumo::common {
namespace {

struct stack_bounds {
  uintptr_t low = 0;  // lowest usable address; 0 when unknown
  uintptr_t high = 0;
};

// For a thread that the C library started, its stack block without the guard pages. For the
// main thread the C library derives the bounds from the mappings and the stack size limit,
// the limit the kernel enforces as the stack grows, and caps them at the mapping below.
stack_bounds read_bounds() noexcept {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {};
  void* base = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr;
  pthread_attr_destroy(&attributes);
  if (!known) return {};
  const auto low = reinterpret_cast<uintptr_t>(base);
  return {low, low + size};
}

}  // namespace

std::optional<size_t> thread_stack_room() noexcept {
  // Reading the main thread's bounds parses /proc/self/maps, so each thread asks only once.
  thread_local std::optional<stack_bounds> bounds;
  if (!bounds) bounds = read_bounds();
  const char here = 0;
  const auto address = reinterpret_cast<uintptr_t>(&here);
  // A thread the C library did not start is reported with the main thread's bounds.
  if (address <= bounds->low || address >= bounds->high) return std::nullopt;
  return address - bounds->low;
}

}  // namespace plumo::common
