/* The interface's floor: an empty function with the sink-data signature, in a library of its own.
 */
#include <plumo/plumo.h>

PLUMO_API int32_t bench_floor_sink_data(void* handle, void* context,
                                        plumo_sink_progress_callback_t progress,
                                        plumo_packet_t packet) {
  (void)handle;
  (void)context;
  (void)progress;
  (void)packet;
  return 0;
}
