// Allocation-failure injection: the global operator new of a test executable that can be told to
// throw std::bad_alloc at the k-th allocation, and a driver that tries every k.
#pragma once

#include <plumo/plumo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plumo::testing {

// Runs `call` with the k-th allocation failing, for k = 1, 2, ... until a run makes fewer than k
// allocations, that is until the call runs to its end without an injected failure. `failed`
// checks the outcome of each failing run (k is passed for messages); `call` returns whatever
// `failed` needs. Returns the number of allocations the successful run made.
// Neither `call` nor `failed` may run GoogleTest assertions while an injection is armed; the
// driver arms it only around `call`.
uint64_t for_each_failing_allocation(const std::function<void()>& call,
                                     const std::function<void(uint64_t k)>& failed);

// The same, with `prepare` run before every attempt while no injection is armed (for a fresh
// instance per attempt, say).
uint64_t for_each_failing_allocation(const std::function<void()>& prepare,
                                     const std::function<void()>& call,
                                     const std::function<void(uint64_t k)>& failed);

// Allocations made by the current thread since the counter was last reset (for diagnostics).
uint64_t allocations_counted();

// What the callbacks of one init or last-error query received. The callbacks store into
// members reserved beforehand, so that they allocate nothing while an injection is armed.
struct call_record {
  call_record() { message.reserve(256); }
  std::string message;
  int32_t code = -1;
  int calls = 0;

  static void store(void* context, const char* text, int32_t result_code) {
    auto& self = *static_cast<call_record*>(context);
    self.message.assign(text);  // within the reserved capacity for the texts tested here
    self.code = result_code;
    ++self.calls;
  }
};

// An init record with `text`; the error callback, if any, stores into `errors`.
inline plumo_plugin_init_parameters_t init_record(const char* text, call_record* errors = nullptr) {
  plumo_plugin_init_parameters_t record{};
  record.init_parameters = text;
  record.log_callback = [](void*, void*, int32_t, const char*) {};
  record.error_context = errors;
  record.error_callback = &call_record::store;
  return record;
}

// Checks an init that reports its failures: for every failing allocation it returns 1, calls
// the error callback once with "std::bad_alloc" and code 1, and leaves the handle untouched;
// the final run succeeds. Releases that instance; returns the allocations it made.
uint64_t expect_reporting_init_failures(plumo_init_export_t init, plumo_handle_export_t release,
                                        const char* text);

}  // namespace plumo::testing
