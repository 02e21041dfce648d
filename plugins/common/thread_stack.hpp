// How much stack the calling thread has left, for work whose recursion depth comes from input.
#pragma once

#include <cstddef>
#include <optional>

namespace plumo::common {

// Bytes of stack between the caller's frame and the lowest usable address of the calling
// thread's stack, or nullopt when the thread's stack is unknown (the bounds cannot be read, or
// the caller runs elsewhere, as on a signal stack or a fiber's). The bounds are read once per
// thread; on the main thread they follow the stack size limit in force at that time. Never throws.
std::optional<size_t> thread_stack_room() noexcept;

}  // namespace plumo::common
