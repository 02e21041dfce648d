// plumo-test-sink: the seven sink exports.
#include <plumo/frame.hpp>

#include "test_sink_object.hpp"

using plumo::test_sink::test_sink_object;
namespace frame = plumo::frame;

extern "C" {

int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback) {
  return frame::schema(context, callback, "");
}

int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  // The test sink uses silent_init and supplies no failure text, unlike the stdout sink's
  // reporting_init.
  return frame::silent_init(
      handle, [&] { return test_sink_object::from_init_text(parameters.init_parameters); });
}

int32_t plumo_sink_data(void* handle, void* context, plumo_sink_progress_callback_t progress,
                        plumo_packet_t packet) {
  // The instance is looked up inside the lambda, so quiet_data wraps the lookup as well as the
  // data call, which returns 0 or 100.
  return frame::quiet_data(
      [&] { return frame::instance_of<test_sink_object>(handle).data(context, progress, packet); });
}

void plumo_sink_cancel(void*) {}

// The type must be test_sink_object, the type init created behind the handle.
int32_t plumo_sink_release(void* handle) { return frame::release<test_sink_object>(handle); }

int32_t plumo_sink_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_sink_get_last_error(void* handle, void* context, plumo_last_error_callback_t callback) {
  frame::last_error<test_sink_object>(handle, context, callback);
}

}  // extern "C"
