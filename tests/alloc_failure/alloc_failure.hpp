// Allocation-failure injection: the global operator new of a test executable that can be told to
// throw std::bad_alloc at the k-th allocation, and a driver that tries every k.
#pragma once

#include <cstdint>
#include <functional>

namespace plumo::testing {

// Runs `call` with the k-th allocation failing, for k = 1, 2, ... until a run makes fewer than k
// allocations, that is until the call runs to its end without an injected failure. `failed`
// checks the outcome of each failing run (k is passed for messages); `call` returns whatever
// `failed` needs. Returns the number of allocations the successful run made.
// Neither `call` nor `failed` may run GoogleTest assertions while an injection is armed; the
// driver arms it only around `call`.
uint64_t for_each_failing_allocation(const std::function<void()>& call,
                                     const std::function<void(uint64_t k)>& failed);

// Allocations made by the current thread since the counter was last reset (for diagnostics).
uint64_t allocations_counted();

}  // namespace plumo::testing
