// Export frames: every export is one call into these, which turn failures into the interface's
// result codes, last-error records and error-callback calls. No exception leaves a frame.
#pragma once

#include <dlfcn.h>
#include <plumo/plumo.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

// The C++ runtime's own hook that releases its emergency exception pool.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace plumo::frame {

inline constexpr plumo_version_t interface_version{PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR,
                                                   PLUMO_VERSION_PATCH};
inline constexpr const char* unknown_error_text = "unknown error";

namespace detail {

// A plug-in links its own copy of the unwinder. That copy fills its register-size table on its
// first unwind, yet an exception thrown by the host's runtime is landed in our catch clauses by
// our copy's personality helpers: with the table still empty they abort the process. One trivial
// unwind while the library loads fills the table before any host callback can throw.
inline _Unwind_Reason_Code stop_at_first_frame(_Unwind_Context*, void*) { return _URC_NORMAL_STOP; }
inline void prime_unwinder() noexcept { _Unwind_Backtrace(stop_at_first_frame, nullptr); }

// True when this module carries a private copy of the C++ runtime instead of sharing the
// process's: then the runtime's release hook is ours alone to call.
inline bool owns_runtime() noexcept {
  Dl_info runtime{};
  Dl_info module{};
  return dladdr(reinterpret_cast<void*>(&__gnu_cxx::__freeres), &runtime) != 0 &&
         dladdr(reinterpret_cast<void*>(&prime_unwinder), &module) != 0 &&
         runtime.dli_fbase == module.dli_fbase;
}

// Load and unload of the plug-in's private runtime. At load the unwinder is primed; at unload
// the runtime's emergency exception pool (about 70 KiB, allocated when the library loads) is
// released, or every dlopen/dlclose cycle of a host would leak it.
struct private_runtime {
  private_runtime() noexcept { prime_unwinder(); }
  ~private_runtime() {
    if (owns_runtime()) __gnu_cxx::__freeres();
  }
};
[[gnu::used]] inline const private_runtime runtime_lifecycle;

// Records a failure. Should copying the message itself run out of memory, the allocation
// failure's own text is kept: it fits the inline capacity every std::string has.
template <typename Instance>
int32_t record_failure(Instance& instance, const char* message) noexcept {
  try {
    instance.last_error_message = message;
  } catch (...) {
    instance.last_error_message = "std::bad_alloc";
  }
  instance.last_error_code = PLUMO_FAILED;
  return PLUMO_FAILED;
}

inline void report_init_failure(const plumo_plugin_init_parameters_t& parameters,
                                const char* message) noexcept {
  try {
    parameters.error_callback(parameters.error_context, message, PLUMO_INIT_FAILED);
  } catch (...) {
    // The host's error callback must not throw; if it does, init still just fails.
  }
}

}  // namespace detail

// The instance behind a live handle.
template <typename Instance>
Instance& instance_of(void* handle) noexcept {
  return *static_cast<Instance*>(handle);
}

// Init that explains a failure through the init record's error callback (code 1) and returns 1.
// `work` returns a std::unique_ptr to the new instance; ownership passes to the host's handle.
template <typename Work>
int32_t reporting_init(void** handle, const plumo_plugin_init_parameters_t& parameters,
                       const char* unknown_failure_text, Work&& work) noexcept {
  try {
    *handle = work().release();
    return PLUMO_OK;
  } catch (const std::exception& e) {
    detail::report_init_failure(parameters, e.what());
  } catch (...) {
    detail::report_init_failure(parameters, unknown_failure_text);
  }
  return PLUMO_INIT_FAILED;
}

// Init that fails with 100 and reports nothing.
template <typename Work>
int32_t silent_init(void** handle, Work&& work) noexcept {
  try {
    *handle = work().release();
    return PLUMO_OK;
  } catch (...) {
    return PLUMO_FAILED;
  }
}

// A data (or source start) call whose failures land in the instance's last-error record.
template <typename Instance, typename Work>
int32_t recording_data(Instance& instance, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    return detail::record_failure(instance, e.what());
  } catch (...) {
    return detail::record_failure(instance, unknown_error_text);
  }
}

// A data call that fails with 100 and leaves the last-error record as it was.
template <typename Work>
int32_t quiet_data(Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    return PLUMO_FAILED;
  }
}

inline int32_t schema(void* context, plumo_schema_callback_t callback,
                      const char* schema_text) noexcept {
  try {
    callback(context, schema_text);
    return PLUMO_OK;
  } catch (...) {
    return PLUMO_FAILED;
  }
}

inline int32_t version(void* context, plumo_version_callback_t callback) noexcept {
  try {
    callback(context, interface_version);
    return PLUMO_OK;
  } catch (...) {
    return PLUMO_FAILED;
  }
}

template <typename Instance>
void last_error(void* handle, void* context, plumo_last_error_callback_t callback) noexcept {
  const Instance& instance = instance_of<Instance>(handle);
  try {
    callback(context, instance.last_error_message.c_str(), instance.last_error_code);
  } catch (...) {
    // Nothing to report it to: the last-error export returns nothing.
  }
}

// Destroys the instance; a null handle is accepted. Destructors of instances never throw.
template <typename Instance>
int32_t release(void* handle) noexcept {
  delete static_cast<Instance*>(handle);
  return PLUMO_OK;
}

// Asks a running start of the same instance to end after the packet in flight.
template <typename Instance>
int32_t stop(void* handle) noexcept {
  instance_of<Instance>(handle).stop_requested.store(true, std::memory_order_seq_cst);
  return PLUMO_OK;
}

}  // namespace plumo::frame
