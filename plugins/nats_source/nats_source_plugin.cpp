// plumo-nats-source: the seven source exports.
#include <plumo/frame.hpp>

#include "nats_source_config.hpp"
#include "nats_source_messages.hpp"
#include "nats_source_object.hpp"

using plumo::nats_source::nats_source_object;
namespace frame = plumo::frame;
namespace source = plumo::nats_source;

extern "C" {

// Only the schema text is sent; no instance is involved, so this can be called before any init.
int32_t plumo_source_init_parameters(void* context, plumo_schema_callback_t callback) {
  return frame::schema(context, callback, source::schema_text);
}

// The lambda captures `parameters` by reference and is called inside frame::reporting_init, so
// from_init runs while this call's own copy of the record is still alive.
int32_t plumo_source_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  return frame::reporting_init(handle, parameters, source::unknown_init_failure_text,
                               [&] { return nats_source_object::from_init(parameters); });
}

// start blocks on this thread until a stop or a lost connection, and runs inside
// frame::recording_data, which is given the instance as well as the work.
int32_t plumo_source_start(void* handle, void* context, plumo_source_data_callback_t callback) {
  auto& instance = frame::instance_of<nats_source_object>(handle);
  return frame::recording_data(instance, [&] { return instance.start(handle, context, callback); });
}

// Only asks for the stop and always reports PLUMO_OK; the running start ends on its own. This may
// come from another thread or from inside the data callback.
int32_t plumo_source_stop(void* handle) {
  frame::instance_of<nats_source_object>(handle).request_stop();
  return PLUMO_OK;
}

int32_t plumo_source_release(void* handle) { return frame::release<nats_source_object>(handle); }

int32_t plumo_source_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_source_get_last_error(void* handle, void* context,
                                 plumo_last_error_callback_t callback) {
  frame::last_error<nats_source_object>(handle, context, callback);
}

}  // extern "C"
