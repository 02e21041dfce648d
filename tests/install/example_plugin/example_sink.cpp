// An out-of-tree sink: counts the packets it receives and reports the count as its progress.
#include <plumo/frame.hpp>

#include <memory>
#include <string>

namespace {

namespace frame = plumo::frame;

// Per-handle state of the sink; packets counts the data calls made on this handle and is the
// number each progress report carries.
struct example_sink {
  uint64_t packets = 0;
  std::string last_error_message;
  int32_t last_error_code = 0;
};

}  // namespace

extern "C" {

int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback) {
  // The schema handed over is empty text, which schema_parameters in the man tests reads as a
  // plug-in with no parameters.
  return frame::schema(context, callback, "");
}

int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters) {
  return frame::reporting_init(handle, parameters, "unknown example sink failure", [&] {
    // Logs once for each init, before the instance that answers the data calls is made.
    parameters.log_callback(nullptr, parameters.log_context, PLUMO_LOG_INFO, "counting packets");
    return std::make_unique<example_sink>();
  });
}

int32_t plumo_sink_data(void* handle, void* context, plumo_sink_progress_callback_t progress,
                        plumo_packet_t) {
  auto& sink = frame::instance_of<example_sink>(handle);
  return frame::recording_data(sink, [&] {
    // The count rises before the report, so the first packet reports 1; the packet's content is
    // never read.
    ++sink.packets;
    // A null progress callback is allowed: the count still rises, only the report is skipped.
    if (progress != nullptr) progress(context, "packets", sink.packets);
    return PLUMO_OK;
  });
}

// Cancel has nothing to interrupt: each data call ends after one count and at most one report.
void plumo_sink_cancel(void*) {}

int32_t plumo_sink_release(void* handle) { return frame::release<example_sink>(handle); }

int32_t plumo_sink_version(void* context, plumo_version_callback_t callback) {
  return frame::version(context, callback);
}

void plumo_sink_get_last_error(void* handle, void* context, plumo_last_error_callback_t callback) {
  frame::last_error<example_sink>(handle, context, callback);
}

}  // extern "C"
