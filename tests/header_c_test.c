/* Compiles the interface header as plain C and checks the record layouts from C. */
#include <plumo/plumo.h>

#include <stdio.h>

static int check(int ok, const char* what) {
  if (!ok) fprintf(stderr, "layout mismatch: %s\n", what);
  return ok ? 0 : 1;
}

int main(void) {
  int failures = 0;
  failures += check(sizeof(plumo_packet_t) == 72, "packet size");
  failures += check(offsetof(plumo_packet_t, details) == 64, "packet details offset");
  failures += check(sizeof(plumo_plugin_init_parameters_t) == 40, "init record size");
  failures += check(sizeof(plumo_version_t) == 12, "version size");
  /* The declared exports have the pointer types hosts resolve them as (not evaluated). */
  failures += check(_Generic(&plumo_sink_data, plumo_sink_data_export_t : 1, default : 0),
                    "plumo_sink_data type");
  failures += check(_Generic(&plumo_source_start, plumo_source_start_export_t : 1, default : 0),
                    "plumo_source_start type");
  failures += check(_Generic(&plumo_sink_init, plumo_init_export_t : 1, default : 0),
                    "plumo_sink_init type");
  return failures == 0 ? 0 : 1;
}
