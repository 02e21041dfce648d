// plumo-nats-sink: the seven sink exports.
#include <plumo/frame.hpp>

#include "nats_sink_config.hpp"
#include "nats_sink_messages.hpp"
#include "nats_sink_object.hpp"

using plumo::nats_sink::nats_sink_object;
namespace sink = plumo::nats_sink;
namespace frame = plumo::frame;

extern "C" {

// The schema handed to the host is the fixed schema_text; frame::schema only passes it to the
// callback with the host's context.
int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback) {
  return frame::schema(context, callback, sink::schema_text);
}

int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  // The loader runs inside frame::reporting_init, which is also given unknown_init_failure_text;
  // `parameters` is captured by reference and is used only while this call lasts.
  return frame::reporting_init(handle, parameters, sink::unknown_init_failure_text,
                               [&] { return nats_sink_object::load(parameters); });
}

int32_t plumo_sink_data(void* handle, void* context, plumo_sink_progress_callback_t progress,
                        plumo_packet_t packet) {
  // The handle is the one init produced, turned back into the sink object; publishing and its
  // bookkeeping run inside frame::recording_data.
  nats_sink_object& instance = frame::instance_of<nats_sink_object>(handle);
  return frame::recording_data(instance,
                               [&] { return instance.publish(context, progress, packet); });
}

void plumo_sink_cancel(void* handle) { frame::instance_of<nats_sink_object>(handle).cancel(); }

// Waiting for the last acknowledgements is where a lost packet still shows: the release says so.
int32_t plumo_sink_release(void* handle) {
  // A null handle has nothing to finish or free and still reports success.
  if (handle == nullptr) return PLUMO_OK;
  // finish runs before the object is freed, and its result is kept so it can be returned after
  // frame::release has destroyed the instance.
  const int32_t result = frame::instance_of<nats_sink_object>(handle).finish();
  frame::release<nats_sink_object>(handle);
  return result;
}

int32_t plumo_sink_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_sink_get_last_error(void* handle, void* context, plumo_last_error_callback_t callback) {
  frame::last_error<nats_sink_object>(handle, context, callback);
}

}  // extern "C"
