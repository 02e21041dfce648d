// Export frames: every export is one call into these, which turn failures into the interface's
// result codes, last-error records and error-callback calls. No exception leaves a frame.
//
// An instance type used with the frames provides the members they touch:
//   std::string last_error_message;   int32_t last_error_code;   (recording_data, last_error)
//   std::atomic<bool> stop_requested;                             (stop, for sources)
#pragma once

#include <plumo/plumo.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

namespace plumo::frame {

inline constexpr plumo_version_t interface_version{PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR,
                                                   PLUMO_VERSION_PATCH};
inline constexpr const char* unknown_error_text = "unknown error";

namespace detail {

template <typename Instance>
inline constexpr bool has_error_record =
    std::conjunction_v<std::is_same<decltype(Instance::last_error_message), std::string>,
                       std::is_same<decltype(Instance::last_error_code), int32_t>>;

template <typename Instance>
inline constexpr bool has_stop_flag =
    std::is_same_v<decltype(Instance::stop_requested), std::atomic<bool>>;

// Records a failure. Should copying the message itself run out of memory, the allocation
// failure's own text is kept: it fits the inline capacity every std::string has.
template <typename Instance>
int32_t record_failure(Instance& instance, const char* message) noexcept {
  static_assert(has_error_record<Instance>,
                "an instance needs std::string last_error_message and int32_t last_error_code");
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
  static_assert(detail::has_error_record<Instance>,
                "an instance needs std::string last_error_message and int32_t last_error_code");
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
  static_assert(detail::has_stop_flag<Instance>,
                "an instance needs std::atomic<bool> stop_requested");
  instance_of<Instance>(handle).stop_requested.store(true, std::memory_order_seq_cst);
  return PLUMO_OK;
}

}  // namespace plumo::frame
