// The file sink's data call against the physical floor of its job: a plain loop that hands the
// same record bytes to the kernel with one write(2) each, into the same kind of file. Measured
// side by side on /dev/shm and on the working disk. Also the cost of an ignored packet.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_plugins.hpp"
#include "packets.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;

enum class medium { shm, disk };

// Where a benchmark's scratch folder goes: removed with its files at the end of the benchmark.
fs::path folder_on(medium where) {
  return where == medium::shm ? fs::path("/dev/shm") : fs::current_path();
}

// 64 payload bytes with a microsecond time stamp: an 82-byte record.
const std::string payload(64, 'p');
constexpr int64_t timestamp = 3723004005;
const std::string record = "[01:02:03.004005] " + payload;

plumo_packet_t record_packet(const char* packet_type) {
  return plumo::testing::text_packet(payload, PLUMO_TIMESTAMP_MICROSECONDS, timestamp, packet_type);
}

const plumo::host::sink_exports& file_sink() {
  return plumo::bench::plugin("plumo-ascii-file-sink").sink();
}

void* open_file_sink(const std::string& path) {
  return plumo::bench::must_init(file_sink().init, plumo::testing::file_sink_config(path).c_str());
}

using plumo::bench::no_progress;
using plumo::testing::temp_dir;

void records_per_second(benchmark::State& state) {
  plumo::bench::packets_per_second(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.size()));
}

// The floor: the record's bytes, one write(2) per record.
void BM_write_loop(benchmark::State& state, medium where) {
  const temp_dir directory(folder_on(where));
  const int descriptor =
      open((directory / "floor").string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) throw std::runtime_error("bench: open");
  for (auto _ : state) {
    if (write(descriptor, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  close(descriptor);
  records_per_second(state);
}

// For comparison: a file stream's unformatted write and flush per record.
void BM_ofstream_write_flush(benchmark::State& state, medium where) {
  const temp_dir directory(folder_on(where));
  std::ofstream out((directory / "stream").string(), std::ios::binary);
  for (auto _ : state) {
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    out.flush();
  }
  records_per_second(state);
}

// The data call with packets of `packet_type`, into a fresh instance's file on the medium.
void run_file_sink(benchmark::State& state, medium where, const char* packet_type) {
  const temp_dir directory(folder_on(where));
  void* handle = open_file_sink((directory / "sink").string());
  const plumo_sink_data_export_t data = file_sink().data;
  const plumo_packet_t packet = record_packet(packet_type);
  for (auto _ : state) {
    benchmark::DoNotOptimize(data(handle, nullptr, no_progress, packet));
  }
  file_sink().release(handle);
}

void BM_ascii_file_sink_data(benchmark::State& state, medium where) {
  run_file_sink(state, where, "ascii");
  records_per_second(state);
}

// A packet of another type: one comparison and the return.
void BM_ascii_file_sink_ignored(benchmark::State& state) {
  run_file_sink(state, medium::shm, "json");
  plumo::bench::packets_per_second(state);
}

// Each figure is measured in several short rounds, interleaved with its floor, so that both see
// the same machine; the ratio table takes each one's fastest round.
bool register_rounds() {
  using body = void (*)(benchmark::State&, medium);
  const std::vector<std::pair<std::string, body>> order = {
      {"BM_write_loop", BM_write_loop},
      {"BM_ascii_file_sink_data", BM_ascii_file_sink_data},
      {"BM_ofstream_write_flush", BM_ofstream_write_flush}};
  constexpr int rounds = 6;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [suffix, where] : {std::pair{"shm", medium::shm}, {"disk", medium::disk}}) {
      // Every other round runs backwards: no figure always follows another's writes to the disk.
      for (size_t i = 0; i < order.size(); ++i) {
        const auto& [name, function] = order[round % 2 == 0 ? i : order.size() - 1 - i];
        benchmark::RegisterBenchmark((name + "/" + suffix).c_str(), function, where);
      }
    }
  }
  benchmark::RegisterBenchmark("BM_ascii_file_sink_ignored", BM_ascii_file_sink_ignored);
  return true;
}

[[maybe_unused]] const bool registered = register_rounds();

}  // namespace
