// Loading plug-ins for the benchmarks and the interface's floor.
#include "bench_plugins.hpp"

#include <dlfcn.h>

#include <map>
#include <stdexcept>
#include <string>

namespace plumo::bench {

// Each name is loaded at most once. std::map keeps its nodes in place as other names are added, so
// a returned reference stays valid for the whole run.
const host::plugin_library& plugin(const char* name) {
  static std::map<std::string, host::plugin_library> loaded;
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    it = loaded
             .emplace(name, host::plugin_library(std::string(PLUMO_BENCH_PLUGIN_DIR) + "/" + name +
                                                 ".plumo"))
             .first;
  }
  return it->second;
}

void* must_init(plumo_init_export_t init, const char* init_parameters) {
  void* handle = nullptr;
  // Value-initialized, so every field not set below is zero or null.
  plumo_plugin_init_parameters_t record{};
  record.init_parameters = init_parameters;
  // Plug-ins that log or report init failures need the callbacks; the benchmarks drop both.
  record.log_callback = [](void*, void*, int32_t, const char*) {};
  record.error_callback = [](void*, const char*, int32_t) {};
  if (init(&handle, record) != PLUMO_OK) throw std::runtime_error("bench: init failed");
  return handle;
}

plumo_sink_data_export_t floor_export() {
  // The static is initialized on the first call only. If dlopen fails then, the null is kept and
  // every later call throws as well.
  static void* library = dlopen(PLUMO_BENCH_FLOOR, RTLD_NOW | RTLD_LOCAL);
  void* symbol = library != nullptr ? dlsym(library, "bench_floor_sink_data") : nullptr;
  if (symbol == nullptr) throw std::runtime_error("bench: cannot load " PLUMO_BENCH_FLOOR);
  return reinterpret_cast<plumo_sink_data_export_t>(symbol);
}

// Passed wherever a progress callback is wanted, so the call through it is part of the measured
// cost but does nothing.
void no_progress(void*, const char*, uint64_t) {}

void packets_per_second(benchmark::State& state) {
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace plumo::bench
