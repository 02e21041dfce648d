// plumo-test-source: the seven source exports.
#include <plumo/frame.hpp>

#include "test_source_object.hpp"

using plumo::test_source::test_source_object;
namespace frame = plumo::frame;

extern "C" {

int32_t plumo_source_init_parameters(void* context, plumo_schema_callback_t callback) {
  return frame::schema(context, callback, "");
}

int32_t plumo_source_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  // from_init_text may sleep 50 ms when blocking_init is present, and throws when
  // produce_init_error is present.
  return frame::silent_init(
      handle, [&] { return test_source_object::from_init_text(parameters.init_parameters); });
}

int32_t plumo_source_start(void* handle, void* context, plumo_source_data_callback_t callback) {
  auto& source = frame::instance_of<test_source_object>(handle);
  // start runs the whole packet loop on this thread, one callback per entry. It clears
  // stop_requested on entry, so a stop made before start is forgotten, and it keeps next_index, so
  // a later start resumes where the last one ended.
  return frame::recording_data(source, [&] { return source.start(handle, context, callback); });
}

// start reads stop_requested only after each callback returns, so at least the packet in flight is
// delivered.
int32_t plumo_source_stop(void* handle) { return frame::stop<test_source_object>(handle); }

int32_t plumo_source_release(void* handle) { return frame::release<test_source_object>(handle); }

int32_t plumo_source_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_source_get_last_error(void* handle, void* context,
                                 plumo_last_error_callback_t callback) {
  frame::last_error<test_source_object>(handle, context, callback);
}

}  // extern "C"
