// plumo-run end to end with NATS JetStream: packets/s from the test source into the NATS sink (a
// stream of one replica on one server, and of three on a cluster of three) and from the NATS
// source into the test sink, with plumo-run's peak memory at two packet counts ten times apart,
// which must not grow with the count. Starts its own servers with the test kit.
// Usage: plumo-nats-end-to-end [packets]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "nats_client.hpp"
#include "nats_server.hpp"

namespace {

using plumo::testing::nats_client;
using plumo::testing::nats_servers;

const std::string plumo_run = std::string(PLUMO_BENCH_BIN_DIR) + "/plumo-run";
constexpr double memory_target = 1.10;

struct measure {
  double seconds = 0;
  double peak_mib = 0;
};

[[noreturn]] void exec_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  execv(pointers[0], pointers.data());
  _exit(127);
}

// Runs plumo-run with `words` to its end (standard error stays the bench's, for failures);
// throws when it does not exit 0.
measure run(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {plumo_run, "--quiet", "--fail-fast"};
  argv.insert(argv.end(), words.begin(), words.end());
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_quietly(argv);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("plumo-run {} failed", fmt::join(words, " ")));
  }
  return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024};
}

measure consume(const nats_servers& servers, const std::string& stream, size_t count) {
  return run({"-c", std::to_string(count), "nats-source", "servers=" + servers.urls_json(),
              "stream=" + stream, "!", "test-sink"});
}

// A fresh stream of `replicas` filled with `count` packets by the sink.
measure filled_stream(const nats_servers& servers, const std::string& stream, int replicas,
                      size_t count) {
  nats_client client(servers);
  client.create_stream({stream, {stream + ".>"}, replicas});
  const std::string subject = "subject=" + stream + ".{packet_type}";
  measure result =
      run({"test-source", fmt::format("generate_item_count={}", count), "!", "nats-sink",
           "servers=" + servers.urls_json(), "stream=" + stream, subject});
  if (client.message_count(stream) != count) throw std::runtime_error(stream + ": packets lost");
  return result;
}

void line(const std::string& name, size_t count, const measure& m) {
  fmt::print("  {:<48} {:8.3f} s {:9.0f} packets/s {:7.1f} MiB peak\n", name, m.seconds,
             static_cast<double>(count) / m.seconds, m.peak_mib);
}

void memory_line(const std::string& name, const measure& tenth, const measure& whole) {
  const double ratio = whole.peak_mib / tenth.peak_mib;
  fmt::print("  {:<48} {:7.1f} -> {:7.1f} MiB  {:5.2f}x   target <= {}x {}\n", name, tenth.peak_mib,
             whole.peak_mib, ratio, memory_target, ratio <= memory_target ? "" : "!");
}

int run_all(size_t count) {
  const size_t tenth = count / 10;
  nats_servers single;
  const measure sink_r1 = filled_stream(single, "R1", 1, count);
  const measure source_r1 = consume(single, "R1", count);
  const measure sink_tenth = filled_stream(single, "TENTH", 1, tenth);
  const measure source_tenth = consume(single, "TENTH", tenth);
  nats_servers cluster(3);
  const measure sink_r3 = filled_stream(cluster, "R3", 3, count);
  fmt::print("plumo-run end to end with NATS JetStream, {} packets (test source packets)\n", count);
  line("test source -> nats sink, stream R1, one server", count, sink_r1);
  line("test source -> nats sink, stream R3, three servers", count, sink_r3);
  line("nats source -> test sink, stream R1, one server", count, source_r1);
  fmt::print("peak memory of plumo-run, {} and {} packets\n", tenth, count);
  memory_line("test source -> nats sink (R1)", sink_tenth, sink_r1);
  memory_line("nats source -> test sink (R1)", source_tenth, source_r1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_all(argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500000);
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-nats-end-to-end: {}\n", e.what());
    return 1;
  }
}
