// plumo-stdout-sink per packet, printing to a device that discards writes, beside what the
// same work costs elsewhere in the same run: `xxd -p` on the same bytes, the JSON library's
// own parse and pretty-print of the same details, and the interface's empty-export floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "bench_plugins.hpp"
#include "packets.hpp"
#include "scratch_files.hpp"
#include "stdout_redirect.hpp"

extern char** environ;

namespace {

using namespace plumo::bench;
using plumo::testing::capture_tcp_details;
using plumo::testing::make_packet;
using plumo::testing::temp_dir;
using plumo::testing::write_file;

constexpr size_t binary_payload_size = 1500;

// A decoded network packet as a dissector would describe it: about 1 KB.
constexpr const char* network_details =
    R"({"frame":{"number":48213,"length":64,"captured":64,"interface":"eth0",)"
    R"("time":"2024-05-14T09:21:07.482913Z","protocols":["eth","ip","tcp","tls"]},)"
    R"("eth":{"src":"3c:22:fb:a1:07:9e","dst":"00:1a:2b:3c:4d:5e","type":"0x0800"},)"
    R"("ip":{"version":4,"header_length":20,"dscp":0,"total_length":50,"id":"0x8f3a",)"
    R"("flags":{"reserved":false,"df":true,"mf":false},"ttl":64,"protocol":6,)"
    R"("checksum":"0x2b1c","checksum_status":"unverified","src":"192.168.10.24",)"
    R"("dst":"93.184.216.34","geo":{"dst_country":"Deutschland","dst_city":"Köln"}},)"
    R"("tcp":{"src_port":51544,"dst_port":443,"stream":17,"seq":1029384756,)"
    R"("ack":3847562910,"header_length":32,"flags":{"syn":false,"ack":true,"psh":true,)"
    R"("fin":false,"rst":false,"urg":false},"window":501,"window_scaled":64128,)"
    R"("checksum":"0x9c4e","options":[{"kind":"nop"},{"kind":"nop"},)"
    R"({"kind":"timestamp","tsval":2864193,"tsecr":1987263}],)"
    R"("analysis":{"bytes_in_flight":10,"rtt":0.018432,"acks_frame":48209}},)"
    R"("tls":{"records":[{"content_type":"application_data","version":"0x0303",)"
    R"("length":5,"encrypted":true}],"session":"resumed","alpn":["h2","http/1.1"]}})";

std::string random_bytes(size_t size) {
  std::mt19937 random(1500);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// /dev/null when it is the real null device (it has been seen as a regular file on some
// machines), otherwise /dev/zero, which discards writes too.
const char* discarding_device() {
  struct candidate {
    const char* path;
    unsigned minor_number;
  };
  for (const candidate c : {candidate{"/dev/null", 3}, candidate{"/dev/zero", 5}}) {
    struct stat status {};
    if (stat(c.path, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
        minor(status.st_rdev) == c.minor_number) {
      return c.path;
    }
  }
  throw std::runtime_error("bench: no device that discards writes");
}

void run_stdout_sink(benchmark::State& state, const char* init_parameters,
                     const plumo_packet_t& packet) {
  const auto& sink = plugin("plumo-stdout-sink").sink();
  void* handle = must_init(sink.init, init_parameters);
  const plumo_sink_data_export_t data = sink.data;
  {
    const plumo::testing::stdout_redirect discard(discarding_device());
    for (auto _ : state) {
      benchmark::DoNotOptimize(data(handle, nullptr, no_progress, packet));
    }
  }
  sink.release(handle);
  state.SetBytesProcessed(state.iterations() * packet.data_size);
  packets_per_second(state);
}

void BM_stdout_sink_binary_1500(benchmark::State& state) {
  const std::string payload = random_bytes(binary_payload_size);
  run_stdout_sink(state, nullptr, make_packet("binary", "TEST_DATA", payload));
}

void BM_stdout_sink_network_details(benchmark::State& state) {
  const std::string payload = random_bytes(64);
  run_stdout_sink(state, nullptr, make_packet("network", "TEST_DATA", payload, network_details));
}

// A 169-byte loopback frame with its capture details, as the capture source hands it over.
void BM_stdout_sink_capture_details(benchmark::State& state) {
  const std::string payload = random_bytes(169);
  run_stdout_sink(state, nullptr, make_packet("network", "EN10MB", payload, capture_tcp_details));
}

// A known kind that the instance was not asked to print.
void BM_stdout_sink_ignored(benchmark::State& state) {
  const std::string payload = random_bytes(64);
  run_stdout_sink(state, R"({"output_packet_types":["ascii"]})",
                  make_packet("network", "TEST_DATA", payload, network_details));
}

// The JSON library's own strict parse and dump(2) of the same details text.
void BM_nlohmann_parse_dump2(benchmark::State& state) {
  for (auto _ : state) {
    const auto value = nlohmann::json::parse(network_details, nullptr, true, false);
    benchmark::DoNotOptimize(value.dump(2));
  }
  packets_per_second(state);
}

// Seconds that `xxd -p path` takes with its output going to the discarding device.
double xxd_seconds(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, discarding_device(), O_WRONLY, 0);
  char xxd[] = "xxd";
  char plain[] = "-p";
  std::string input = path;
  char* argv[] = {xxd, plain, input.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xxd", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("bench: xxd -p failed (is xxd installed?)");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `xxd -p` per 1500 bytes: the time of a run over many copies of the binary packet's payload
// less that of a run over one copy, so that starting the process does not count.
void BM_xxd_p_1500(benchmark::State& state) {
  constexpr int copies = 4000;
  const std::string payload = random_bytes(binary_payload_size);
  const temp_dir scratch;
  const std::string one = (scratch / "one").string();
  const std::string many = (scratch / "many").string();
  write_file(one, payload);
  std::string copied;
  for (int i = 0; i < copies; ++i) copied += payload;
  write_file(many, copied);
  while (state.KeepRunningBatch(copies - 1)) {
    state.SetIterationTime(std::max(xxd_seconds(many) - xxd_seconds(one), 1e-9));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(binary_payload_size));
  packets_per_second(state);
}

}  // namespace

BENCHMARK(BM_stdout_sink_binary_1500);
BENCHMARK(BM_xxd_p_1500)->UseManualTime();
BENCHMARK(BM_stdout_sink_network_details);
BENCHMARK(BM_stdout_sink_capture_details);
BENCHMARK(BM_nlohmann_parse_dump2);
BENCHMARK(BM_stdout_sink_ignored);
