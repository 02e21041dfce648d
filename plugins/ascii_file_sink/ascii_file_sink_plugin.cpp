// plumo-ascii-file-sink: the seven sink exports.
#include <plumo/frame.hpp>

#include <memory>

#include "common/same_text.hpp"
#include "file_config.hpp"
#include "file_messages.hpp"
#include "file_object.hpp"

using plumo::ascii_file_sink::file_object;
namespace sink = plumo::ascii_file_sink;
namespace frame = plumo::frame;

namespace {

// The data export's work for an ascii packet, in a frame of its own that is entered by a jump,
// so that an ignored packet never pays for it.
[[gnu::noinline]] int32_t write_ascii_packet(void* handle, void* context,
                                             plumo_sink_progress_callback_t progress,
                                             plumo_packet_t packet) {
  file_object& instance = frame::instance_of<file_object>(handle);
  return frame::recording_data(
      instance, [&] { return instance.write_ascii_packet(context, progress, packet); });
}

}  // namespace

extern "C" {

int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback) {
  return frame::schema(context, callback, sink::schema_text);
}

int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  return frame::reporting_init(handle, parameters, sink::unknown_init_failure_text, [&] {
    return std::unique_ptr<file_object>(
        file_object::load_file_object(parameters, sink::ascii_packet_type, std::ios_base::binary));
  });
}

int32_t plumo_sink_data(void* handle, void* context, plumo_sink_progress_callback_t progress,
                        plumo_packet_t packet) {
  if (!plumo::common::same_text(packet.packet_type, sink::ascii_packet_type)) {
    return PLUMO_OK;  // ignored, unframed
  }
  return write_ascii_packet(handle, context, progress, packet);
}

void plumo_sink_cancel(void*) {}

int32_t plumo_sink_release(void* handle) { return frame::release<file_object>(handle); }

int32_t plumo_sink_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_sink_get_last_error(void* handle, void* context, plumo_last_error_callback_t callback) {
  frame::last_error<file_object>(handle, context, callback);
}

}  // extern "C"
