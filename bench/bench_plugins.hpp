// Loading plug-ins for the benchmarks and the interface's floor, shared by every bench file.
#pragma once

#include <benchmark/benchmark.h>
#include <plumo/plumo.h>

#include "plugin_library.hpp"

namespace plumo::bench {

// A built plug-in by name (e.g. "plumo-test-sink"), loaded once and kept for the whole run.
const host::plugin_library& plugin(const char* name);

// An instance from the init export; throws std::runtime_error when init fails.
void* must_init(plumo_init_export_t init, const char* init_parameters);

// An empty function with the sink-data signature in a library of its own: the floor.
plumo_sink_data_export_t floor_export();

void no_progress(void*, const char*, uint64_t);

// Reports the iterations as a packets/s rate.
void packets_per_second(benchmark::State& state);

}  // namespace plumo::bench
