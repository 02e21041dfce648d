// plumo-pcap-sink: the seven sink exports.
#include <plumo/frame.hpp>

#include "common/same_text.hpp"
#include "pcap_sink_config.hpp"
#include "pcap_sink_messages.hpp"
#include "pcap_sink_object.hpp"

using plumo::pcap_sink::pcap_sink_object;
namespace sink = plumo::pcap_sink;
namespace frame = plumo::frame;

extern "C" {

// The schema text is passed to frame::schema along with the host's context and callback, and that
// call's result is returned unchanged.
int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback) {
  return frame::schema(context, callback, sink::schema_text);
}

// The lambda defers pcap_sink_object::load(parameters) to frame::reporting_init, which also
// receives sink::unknown_init_failure_text and fills `handle`.
int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  return frame::reporting_init(handle, parameters, sink::unknown_init_failure_text,
                               [&] { return pcap_sink_object::load(parameters); });
}

int32_t plumo_sink_data(void* handle, void* context, plumo_sink_progress_callback_t progress,
                        plumo_packet_t packet) {
  // The type check comes before the handle is resolved, so packets of other types never touch the
  // sink object.
  if (!plumo::common::same_text(packet.packet_type, sink::network_packet_type)) {
    return PLUMO_OK;  // not a capture's packet: skipped
  }
  pcap_sink_object& instance = frame::instance_of<pcap_sink_object>(handle);
  // The write runs inside frame::recording_data together with the instance, and whatever that
  // returns goes back to the host.
  return frame::recording_data(
      instance, [&] { return instance.write_network_packet(context, progress, packet); });
}

// Cancelling does nothing: the handle is left as it is.
void plumo_sink_cancel(void*) {}

// Closing the file is where a buffered write can still fail: the release says so.
int32_t plumo_sink_release(void* handle) { return pcap_sink_object::release(handle); }

int32_t plumo_sink_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

// The error text is looked up through frame::last_error, typed for pcap_sink_object.
void plumo_sink_get_last_error(void* handle, void* context, plumo_last_error_callback_t callback) {
  frame::last_error<pcap_sink_object>(handle, context, callback);
}

}  // extern "C"
