// Per-packet cost of the plug-ins' exports, called through their dlopen-ed .plumo files, as
// ratios to the floor of the interface: an empty export called the same way.
#include <benchmark/benchmark.h>

#include "bench_plugins.hpp"
#include "bench_report.hpp"
#include "packets.hpp"

namespace {

using namespace plumo::bench;
using plumo::testing::test_packet;

// A call into the sink-data signature of a function that does nothing, through a pointer.
void BM_floor_empty_export(benchmark::State& state) {
  const plumo_sink_data_export_t data = floor_export();
  const plumo_packet_t packet = test_packet();
  for (auto _ : state) {
    benchmark::DoNotOptimize(data(nullptr, nullptr, no_progress, packet));
  }
  packets_per_second(state);
}

void run_test_sink(benchmark::State& state, plumo_sink_progress_callback_t progress) {
  const auto& sink = plugin("plumo-test-sink").sink();
  void* handle = must_init(sink.init, nullptr);
  const plumo_packet_t packet = test_packet();
  const plumo_sink_data_export_t data = sink.data;  // held like the floor's pointer
  for (auto _ : state) {
    benchmark::DoNotOptimize(data(handle, nullptr, progress, packet));
  }
  sink.release(handle);
  packets_per_second(state);
}

void BM_test_sink_data(benchmark::State& state) { run_test_sink(state, no_progress); }

// The same without a progress callback: what the sink's own work costs beyond the floor.
void BM_test_sink_data_no_progress(benchmark::State& state) { run_test_sink(state, nullptr); }

// Counts packets down and stops the source after the last one of a batch.
struct batch_context {
  const plumo::host::source_exports* source;
  const plumo::host::sink_exports* sink;
  void* sink_handle;
  uint64_t remaining;
};

void count_down(void* source, void* context, plumo_packet_t) {
  auto& batch = *static_cast<batch_context*>(context);
  if (--batch.remaining == 0) batch.source->stop(source);
}

void into_sink(void* source, void* context, plumo_packet_t packet) {
  auto& batch = *static_cast<batch_context*>(context);
  benchmark::DoNotOptimize(batch.sink->data(batch.sink_handle, nullptr, no_progress, packet));
  if (--batch.remaining == 0) batch.source->stop(source);
}

// One start per batch of packets; an iteration is one packet.
void run_source(benchmark::State& state, plumo_source_data_callback_t callback,
                batch_context& batch) {
  constexpr uint64_t batch_size = 100000;
  void* handle = must_init(batch.source->init, "{\"generate_item_count\":4294967295}");
  while (state.KeepRunningBatch(batch_size)) {
    batch.remaining = batch_size;
    batch.source->start(handle, &batch, callback);
  }
  batch.source->release(handle);
  packets_per_second(state);
}

void BM_test_source_per_packet(benchmark::State& state) {
  batch_context batch{&plugin("plumo-test-source").source(), nullptr, nullptr, 0};
  run_source(state, count_down, batch);
}

void BM_test_source_to_test_sink(benchmark::State& state) {
  const auto& sink = plugin("plumo-test-sink").sink();
  batch_context batch{&plugin("plumo-test-source").source(), &sink, must_init(sink.init, nullptr),
                      0};
  run_source(state, into_sink, batch);
  sink.release(batch.sink_handle);
}

}  // namespace

BENCHMARK(BM_floor_empty_export);
BENCHMARK(BM_test_sink_data);
BENCHMARK(BM_test_sink_data_no_progress);
BENCHMARK(BM_test_source_per_packet);
BENCHMARK(BM_test_source_to_test_sink);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  plumo::bench::collecting_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  constexpr auto cpu = plumo::bench::clock_kind::cpu;
  plumo::bench::print_ratios(
      reporter, {
                    {"BM_test_sink_data", "BM_floor_empty_export", 1.5},
                    {"BM_test_sink_data_no_progress", "BM_floor_empty_export", 1.5},
                    {"BM_test_source_per_packet", "BM_floor_empty_export", 1.5},
                    {"BM_test_source_to_test_sink", "BM_floor_empty_export", 3.0},
                    // At least 25 times the rate of `xxd -p` on the same bytes.
                    {"BM_stdout_sink_binary_1500", "BM_xxd_p_1500/manual_time", 1.0 / 25},
                    {"BM_stdout_sink_network_details", "BM_nlohmann_parse_dump2", 1.15},
                    {"BM_stdout_sink_ignored", "BM_floor_empty_export", 1.5},
                    {"BM_ascii_file_sink_data/shm", "BM_write_loop/shm", 1.10},
                    {"BM_ascii_file_sink_data/shm", "BM_write_loop/shm", 1.10, cpu},
                    {"BM_ofstream_write_flush/shm", "BM_write_loop/shm", 1.15, cpu},
                    {"BM_ascii_file_sink_data/disk", "BM_write_loop/disk", 1.10},
                    {"BM_ascii_file_sink_data/disk", "BM_write_loop/disk", 1.10, cpu},
                    {"BM_ofstream_write_flush/disk", "BM_write_loop/disk", 1.15, cpu},
                    {"BM_ascii_file_sink_ignored", "BM_floor_empty_export", 1.5},
                });
  benchmark::Shutdown();
  return 0;
}
