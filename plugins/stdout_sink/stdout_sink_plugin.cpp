// plumo-stdout-sink: the seven sink exports.
#include <plumo/frame.hpp>

#include <optional>

#include "packet_printer.hpp"
#include "stdout_object.hpp"

using plumo::stdout_sink::OutputPacketType;
using plumo::stdout_sink::StdoutObject;
namespace frame = plumo::frame;

namespace {

// Kept out of line so that skipping a packet needs no stack frame.
[[gnu::noinline]] int32_t print_in_frame(StdoutObject& sink, std::optional<OutputPacketType> kind,
                                         const plumo_packet_t& packet) {
  // print_packet yields no status of its own, so the lambda answers PLUMO_OK once it returns; the
  // export gets back whatever recording_data makes of the call.
  return frame::recording_data(sink, [&] {
    plumo::stdout_sink::print_packet(sink, kind, packet);
    return PLUMO_OK;
  });
}

}  // namespace

extern "C" {

int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback) {
  // schema_text describes the one accepted init parameter, output_packet_types, an array of kind
  // names.
  return frame::schema(context, callback, plumo::stdout_sink::schema_text);
}

int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  // from_init_text gives a default instance for null or "" and throws on bad JSON, a non-string
  // kind list or an unknown kind name.
  return frame::reporting_init(
      handle, parameters, plumo::stdout_sink::unknown_init_failure_text,
      [&] { return StdoutObject::from_init_text(parameters.init_parameters); });
}

// The context and progress callback go unused: printing needs neither.
int32_t plumo_sink_data(void* handle, void*, plumo_sink_progress_callback_t,
                        plumo_packet_t packet) {
  StdoutObject& sink = frame::instance_of<StdoutObject>(handle);
  // kind is nullopt for a null or unknown packet type, and ignores() is false then, so such
  // packets still reach print_in_frame; only a known kind missing from packet_types returns here.
  const auto kind = plumo::stdout_sink::find_output_packet_type(packet.packet_type);
  // A known kind that is not printed costs no more than the lookup.
  if (sink.ignores(kind)) return PLUMO_OK;
  return print_in_frame(sink, kind, packet);
}

void plumo_sink_cancel(void*) {}

int32_t plumo_sink_release(void* handle) { return frame::release<StdoutObject>(handle); }

int32_t plumo_sink_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

// The instance carries last_error_message and last_error_code for last_error to read through the
// handle.
void plumo_sink_get_last_error(void* handle, void* context, plumo_last_error_callback_t callback) {
  frame::last_error<StdoutObject>(handle, context, callback);
}

}  // extern "C"
