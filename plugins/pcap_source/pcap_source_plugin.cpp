// plumo-pcap-source: the seven source exports.
#include <plumo/frame.hpp>

#include "pcap_messages.hpp"
#include "pcap_source_object.hpp"

using plumo::pcap_source::pcap_source_object;
namespace frame = plumo::frame;
namespace capture = plumo::pcap_source;

extern "C" {

int32_t plumo_source_init_parameters(void* context, plumo_schema_callback_t callback) {
  // The schema is the pcap_config text, published through the shared frame helper.
  return frame::schema(context, callback, capture::schema_text);
}

int32_t plumo_source_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  // parameters is captured by reference; the lambda runs inside reporting_init, which also
  // receives this source's unknown-failure text.
  return frame::reporting_init(handle, parameters, capture::unknown_init_failure_text,
                               [&] { return pcap_source_object::from_init(parameters); });
}

int32_t plumo_source_start(void* handle, void* context, plumo_source_data_callback_t callback) {
  auto& source = frame::instance_of<pcap_source_object>(handle);
  // The same handle is handed to start, so every data callback receives it.
  return frame::recording_data(source, [&] { return source.start(handle, context, callback); });
}

// Stopping, releasing and the last error go through shared templates instantiated for
// pcap_source_object.
int32_t plumo_source_stop(void* handle) { return frame::stop<pcap_source_object>(handle); }

int32_t plumo_source_release(void* handle) { return frame::release<pcap_source_object>(handle); }

int32_t plumo_source_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_source_get_last_error(void* handle, void* context,
                                 plumo_last_error_callback_t callback) {
  frame::last_error<pcap_source_object>(handle, context, callback);
}

}  // extern "C"
