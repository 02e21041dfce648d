// The stack room a thread reports: on threads with stacks of known sizes, on the main thread,
// and on a stack the thread's bounds do not hold.
#include <gtest/gtest.h>
#include <ucontext.h>

#include <optional>
#include <vector>

#include "common/thread_stack.hpp"
#include "stdout_capture.hpp"

namespace plumo::common {
namespace {

TEST(ThreadStackRoom, IsMostOfAThreadsStack) {
  for (const size_t kib : {64, 128, 256, 1024}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    std::optional<size_t> room;
    testing::run_on_stack(kib << 10, [&] { room = thread_stack_room(); });
    ASSERT_TRUE(room.has_value());
    // The C library keeps the thread's control block and its thread-local data at the top.
    EXPECT_LT(*room, kib << 10);
    EXPECT_GT(*room, (kib - 24) << 10);
  }
}

TEST(ThreadStackRoom, IsKnownOnTheMainThread) { EXPECT_TRUE(thread_stack_room().has_value()); }

std::optional<size_t> fiber_room;

// A stack of the caller's own making, outside the thread's bounds, has no known room.
TEST(ThreadStackRoom, IsUnknownOnAFibersStack) {
  std::vector<char> stack(256 << 10);
  ucontext_t main_context;
  ucontext_t fiber;
  getcontext(&fiber);
  fiber.uc_stack.ss_sp = stack.data();
  fiber.uc_stack.ss_size = stack.size();
  fiber.uc_link = &main_context;
  fiber_room = 1;
  makecontext(
      &fiber, [] { fiber_room = thread_stack_room(); }, 0);
  ASSERT_EQ(swapcontext(&main_context, &fiber), 0);
  EXPECT_EQ(fiber_room, std::nullopt);
}

}  // namespace
}  // namespace plumo::common
