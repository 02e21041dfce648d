// The replaced global allocation functions and the injection driver.
#include "alloc_failure.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace plumo::testing {
namespace {

// Only the thread that armed the injection counts; other threads allocate normally.
thread_local bool armed = false;
// counted is how many allocations this thread made since arming; fail_at is the 1-based number of
// the one to fail.
thread_local uint64_t counted = 0;
thread_local uint64_t fail_at = 0;

void* allocate(std::size_t size, std::size_t alignment) {
  // The injected failure throws before any memory is taken, so nothing leaks; size 0 becomes 1 so
  // that malloc's result for 0 is never taken as failure.
  if (armed && ++counted == fail_at) throw std::bad_alloc();
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment: size 100 at alignment 64
  // rounds to 128. Plain new passes alignment 0, which takes the malloc path.
  void* memory =
      alignment <= alignof(std::max_align_t)
          ? std::malloc(size)
          : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

// This is the count from the latest armed run.
uint64_t allocations_counted() { return counted; }

uint64_t for_each_failing_allocation(const std::function<void()>& call,
                                     const std::function<void(uint64_t k)>& failed) {
  return for_each_failing_allocation([] {}, call, failed);
}

uint64_t for_each_failing_allocation(const std::function<void()>& prepare,
                                     const std::function<void()>& call,
                                     const std::function<void(uint64_t k)>& failed) {
  // k = 1 fails the first allocation, k = 2 the second, and so on. For a call that allocates three
  // times, k = 1, 2 and 3 each fail, then k = 4 ends with counted 3 < 4 and returns 3.
  for (uint64_t k = 1;; ++k) {
    // prepare runs before arming, so its allocations are never counted or failed.
    prepare();
    counted = 0;
    fail_at = k;
    armed = true;
    call();
    // Disarming before failed() lets its assertions allocate normally.
    armed = false;
    if (counted < k) return counted;  // ran to its end: no allocation failed
    failed(k);
  }
}

uint64_t expect_reporting_init_failures(plumo_init_export_t init, plumo_handle_export_t release,
                                        const char* text) {
  // handle starts at &marker so that a failing init that writes to it is caught.
  int marker = 0;
  void* handle = nullptr;
  int32_t result = -1;
  call_record errors;
  const uint64_t allocations = for_each_failing_allocation(
      [&] {
        handle = &marker;
        // errors.calls is reset so each run's error reports are counted alone.
        errors.calls = 0;
        result = init(&handle, init_record(text, &errors));
      },
      [&](uint64_t k) {
        // Every failed allocation must give PLUMO_INIT_FAILED with exactly one report, text
        // "std::bad_alloc".
        EXPECT_EQ(result, PLUMO_INIT_FAILED) << "allocation " << k;
        EXPECT_EQ(handle, &marker) << "allocation " << k;
        EXPECT_EQ(errors.calls, 1) << "allocation " << k;
        EXPECT_EQ(errors.message, "std::bad_alloc") << "allocation " << k;
        EXPECT_EQ(errors.code, PLUMO_INIT_FAILED) << "allocation " << k;
      });
  // The run that ended the loop had no failure, so init must have succeeded and reported nothing.
  EXPECT_EQ(result, PLUMO_OK);
  EXPECT_EQ(errors.calls, 0);
  // Only a successful init leaves an instance to release.
  if (result == PLUMO_OK) release(handle);
  return allocations;
}

}  // namespace plumo::testing

void* operator new(std::size_t size) { return plumo::testing::allocate(size, 0); }
void* operator new[](std::size_t size) { return plumo::testing::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return plumo::testing::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return plumo::testing::allocate(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms turn the injected bad_alloc into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return plumo::testing::allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return plumo::testing::allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
// Every delete form calls free, which releases memory from malloc and aligned_alloc alike.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
