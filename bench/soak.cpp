// plumo-soak: resident memory across many init/release cycles of every plug-in and across a
// long run of test source -> test sink, all through the loaded .plumo files.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_library.hpp"

namespace {

namespace fs = std::filesystem;
using plumo::host::plugin_library;

// Resident set size in KiB, from /proc/self/statm, read without allocating (a stream's buffer
// would itself touch fresh pages between two samples).
long resident_kib() {
  // Zeroed, and at most size - 1 bytes are read, so sscanf always sees a terminated string.
  char text[128] = {};
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  long pages = 0;
  long resident = -1;
  // The first field is the total program size; only the second, the resident pages, is kept. Any
  // failure to open, read or parse returns -1.
  if (n <= 0 || std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return -1;
  // Converts pages to KiB: with 4096-byte pages the factor is 4, so 2500 resident pages give 10000
  // KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct cycle_case {
  const char* plugin;
  std::string init_text;
};

void no_log(void*, void*, int32_t, const char*) {}
void no_error(void*, const char*, int32_t) {}

void* init_once(const plugin_library& library, const std::string& text) {
  // The log and error callbacks are given so that plug-ins reporting through them have something
  // to call; the remaining fields are null.
  plumo_plugin_init_parameters_t record{text.c_str(), nullptr, no_log, nullptr, no_error};
  void* handle = nullptr;
  // Sources and sinks export their init separately, so the library's family decides which one is
  // called.
  const auto init = library.family() == plumo::host::plugin_family::sink ? library.sink().init
                                                                         : library.source().init;
  if (init(&handle, record) != PLUMO_OK) throw std::runtime_error("init failed: " + text);
  return handle;
}

void release_once(const plugin_library& library, void* handle) {
  if (library.family() == plumo::host::plugin_family::sink) {
    library.sink().release(handle);
  } else {
    library.source().release(handle);
  }
}

void soak_init_release(const fs::path& plugin_dir, const cycle_case& c, int cycles) {
  const plugin_library library((plugin_dir / (std::string(c.plugin) + ".plumo")).string());
  // The first cycles settle the allocator's pools; growth after them would be a leak.
  for (int i = 0; i < 100; ++i) release_once(library, init_once(library, c.init_text));
  const long before = resident_kib();
  // Only these cycles lie between the two samples, so the printed difference is the growth they
  // caused.
  for (int i = 0; i < cycles; ++i) release_once(library, init_once(library, c.init_text));
  const long after = resident_kib();
  fmt::print("{:<26} {:>8} init/release  rss {:>7} KiB -> {:>7} KiB  ({:+} KiB)\n", c.plugin,
             cycles, before, after, after - before);
}

// Test source -> test sink; the source is stopped at each checkpoint to sample memory.
struct pipe_context {
  const plumo::host::source_exports* source;
  const plumo::host::sink_exports* sink;
  void* sink_handle;
  uint64_t packets;
  uint64_t failures;
  // Absolute packet count at which into_sink stops the source. Since packets keeps counting across
  // starts, each checkpoint is a running total.
  uint64_t checkpoint;
};

void into_sink(void* source, void* context, plumo_packet_t packet) {
  auto& run = *static_cast<pipe_context*>(context);
  // A failed data call is counted, and the run goes on.
  if (run.sink->data(run.sink_handle, nullptr, nullptr, packet) != PLUMO_OK) ++run.failures;
  if (++run.packets == run.checkpoint) run.source->stop(source);
}

void soak_packets(const fs::path& plugin_dir, uint64_t total) {
  const plugin_library source_library((plugin_dir / "plumo-test-source.plumo").string());
  const plugin_library sink_library((plugin_dir / "plumo-test-sink.plumo").string());
  pipe_context run{
      &source_library.source(), &sink_library.sink(), init_once(sink_library, ""), 0, 0, 0};
  // Asks for 4294967295 items, far more than the default total of 100000000 packets, so with that
  // total each start ends at a checkpoint.
  void* source = init_once(source_library, "{\"generate_item_count\":4294967295}");
  constexpr int steps = 10;
  for (int step = 1; step <= steps; ++step) {
    // Integer division: a total of 100000000 gives checkpoints every 10000000 packets. A total of
    // 25 gives 2, 4, ... 20, leaving the last 5 unsent.
    run.checkpoint = total / steps * step;
    run.source->start(source, &run, into_sink);
    // Sampled after start returns at the checkpoint, between two runs of the source.
    fmt::print("test source -> test sink {:>12} packets  rss {:>7} KiB  failures {}\n", run.packets,
               resident_kib(), run.failures);
  }
  run.source->release(source);
  run.sink->release(run.sink_handle);
}

fs::path default_plugin_dir() {
  // Takes the executable's path two levels up and appends plugins: prefix/bin/plumo-soak gives
  // prefix/plugins.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "plugins";
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments, in order: the plug-in folder, the packet total, and the init/release
  // cycles per plug-in.
  const fs::path plugin_dir = argc > 1 ? fs::path(argv[1]) : default_plugin_dir();
  const uint64_t packets = argc > 2 ? std::stoull(argv[2]) : 100000000;
  const int cycles = argc > 3 ? std::stoi(argv[3]) : 10000;
  // mkdtemp replaces the XXXXXX in place, so scratch then holds the folder's actual name.
  char scratch[] = "/tmp/plumo-soak-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    fmt::print(stderr, "plumo-soak: cannot make a scratch folder\n");
    return 1;
  }
  const fs::path target = fs::path(scratch) / "soak.txt";
  const fs::path replay_input = fs::path(scratch) / "packets.jsonl";
  // Writes one JSON line for the replay source to read. If the file cannot be opened, it is left
  // unwritten.
  std::FILE* input = std::fopen(replay_input.c_str(), "w");
  if (input != nullptr) {
    std::fputs("{\"packet_type\":\"ascii\",\"format\":\"LOG\",\"data\":\"line\\n\"}\n", input);
    std::fclose(input);
  }
  int status = 0;
  try {
    const std::vector<cycle_case> cases = {
        {"plumo-test-sink", R"({"produce_error_at_packet":3,"other":[1,2,{"k":"value"}]})"},
        {"plumo-test-source", R"({"generate_item_count":1000,"produce_error_at_packet":7})"},
        {"plumo-stdout-sink", R"({"output_packet_types":["binary","network","tls","ascii"]})"},
        {"plumo-ascii-file-sink",
         fmt::format(R"({{"file_path":"{}","minimum_fs_capacity":0}})", target.string())},
        {"plumo-replay-source", fmt::format(R"({{"file_path":"{}"}})", replay_input.string())},
    };
    // Every plug-in's cycles run before the packet run, each plug-in with its own freshly loaded
    // library.
    for (const auto& c : cases) soak_init_release(plugin_dir, c, cycles);
    soak_packets(plugin_dir, packets);
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-soak: {}\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  // Uses the error_code overload, so a failed cleanup neither throws nor changes the exit status.
  fs::remove_all(scratch, ignored);
  return status;
}
