// plumo-selftest: runs the test source into the test sink through their loaded .plumo files.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "plugin_library.hpp"

namespace {

namespace fs = std::filesystem;
using plumo::host::plugin_library;

// Shared state of one run. A pointer to it is the context handed to the source's start and to the
// sink's data call, and the callbacks cast it back.
struct pipeline {
  const plumo::host::sink_exports* sink = nullptr;
  void* sink_handle = nullptr;
  uint64_t packets = 0;
  uint64_t accepted = 0;
  std::string progress;
};

// Each call overwrites the previous text, so only the last progress report of a packet is shown,
// for example "written +42".
void on_progress(void* context, const char* name, uint64_t count) {
  static_cast<pipeline*>(context)->progress = fmt::format("{} +{}", name, count);
}

// progress is cleared first, so a packet whose sink reports no progress prints "()" rather than
// the previous packet's text. packets counts every delivery whatever the result; accepted counts
// only PLUMO_OK.
void on_packet(void*, void* context, plumo_packet_t packet) {
  auto& run = *static_cast<pipeline*>(context);
  run.progress.clear();
  const int32_t result = run.sink->data(run.sink_handle, &run, on_progress, packet);
  ++run.packets;
  if (result == PLUMO_OK) ++run.accepted;
  fmt::print("packet {}: format {}, type {}, {} byte(s), timestamp {}, metadata {} -> sink {} ({})\n",
             run.packets, packet.format, packet.packet_type, packet.data_size, packet.timestamp,
             packet.metadata != nullptr ? packet.metadata : "null", result, run.progress);
}

void print_loaded(const plugin_library& library) {
  const plumo_version_t v = library.version();
  fmt::print("loaded {} ({}, version {}.{}.{})\n", library.path(),
             plumo::host::family_name(library.family()), v.major, v.minor, v.patch);
}

// This depends on Linux /proc. For example, /opt/p/bin/plumo-selftest gives /opt/p/plugins.
fs::path default_plugin_dir() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "plugins";
}

int run(const fs::path& plugin_dir) {
  const plugin_library source_library((plugin_dir / "plumo-test-source.plumo").string());
  const plugin_library sink_library((plugin_dir / "plumo-test-sink.plumo").string());
  print_loaded(source_library);
  print_loaded(sink_library);
  const auto& source = source_library.source();
  pipeline run;
  run.sink = &sink_library.sink();

  // Value-initialised: both plug-ins get the same empty init parameters.
  const plumo_plugin_init_parameters_t parameters{};
  void* source_handle = nullptr;
  // The sink is initialised before the source, and the source's init is skipped when the sink's
  // fails.
  if (run.sink->init(&run.sink_handle, parameters) != PLUMO_OK ||
      source.init(&source_handle, parameters) != PLUMO_OK) {
    fmt::print(stderr, "plumo-selftest: init failed\n");
    run.sink->release(run.sink_handle);
    return 1;
  }
  const int32_t result = source.start(source_handle, &run, on_packet);
  // The source is released first, since its packets reach the sink through on_packet.
  source.release(source_handle);
  run.sink->release(run.sink_handle);
  fmt::print("start returned {}: {} packet(s) sent, {} accepted by the test sink\n", result,
             run.packets, run.accepted);
  // The test passes only when start returns PLUMO_OK and the sink accepted every packet. With zero
  // packets, 0 == 0 also passes.
  return result == PLUMO_OK && run.accepted == run.packets ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is checked for help; otherwise it is taken as the plug-in folder.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    fmt::print("usage: plumo-selftest [PLUGIN_DIR]\n"
               "Runs plumo-test-source into plumo-test-sink, loading both from PLUGIN_DIR\n"
               "(default: the plugins folder beside this program's bin folder).\n");
    return 0;
  }
  try {
    return run(argc > 1 ? fs::path(argv[1]) : default_plugin_dir());
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-selftest: {}\n", e.what());
    // Exceptions thrown while loading or running exit with 2, which keeps them apart from a failed
    // test (1).
    return 2;
  }
}
