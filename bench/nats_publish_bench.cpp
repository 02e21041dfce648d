// JetStream publishing of 64-byte messages, side by side in one run against one server of its
// own: a plain libnats asynchronous publish loop and plumo-nats-sink loaded as a host loads it,
// each acknowledged in full, the best of a few alternating runs, and their ratio.
// Usage: plumo-nats-bench [messages per run]
#include <fmt/format.h>
#include <nats/nats.h>
#include <plumo/plumo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "nats_client.hpp"
#include "nats_server.hpp"
#include "plugin_library.hpp"

namespace {

using plumo::testing::check_nats;
using plumo::testing::nats_client;
using plumo::testing::nats_servers;
using clock_type = std::chrono::steady_clock;

// Each round runs both contenders once, the libnats loop first.
constexpr int rounds = 5;
// At most this many asynchronous publishes await acknowledgement at once. Further publishes wait
// for room, up to the stall wait.
constexpr int64_t max_pending = 4096;
// 120000 ms, two minutes. It serves both as the stall wait and as the wait for the last
// acknowledgements.
constexpr int64_t complete_wait_ms = 120000;
const std::string stream_name = "BENCH";
const std::string subject = "bench.ascii";
const std::string payload(64, 'x');
constexpr double target_ratio = 1.2;

// Whole elapsed time over the message count: 200000 messages in 0.5 s give 2500 ns per message.
double ns_per_message(clock_type::duration elapsed, size_t count) {
  return static_cast<double>(std::chrono::nanoseconds(elapsed).count()) /
         static_cast<double>(count);
}

// The headers the sink gives a packet without metadata or details. The message ids differ from
// run to run: the stream remembers those of its duplicate window across a purge.
natsMsg* plain_message(int run, size_t index) {
  natsMsg* message = nullptr;
  check_nats(natsMsg_Create(&message, subject.c_str(), nullptr, payload.data(),
                            static_cast<int>(payload.size())),
             "natsMsg_Create");
  // The message index becomes the timestamp header, as packet_of uses the index as the packet's
  // timestamp.
  const std::string timestamp = std::to_string(index);
  // The run number keeps the ids of later rounds apart from those of earlier ones: run 2, message
  // 7 is "bench2-7".
  const std::string id = fmt::format("bench{}-{}", run, index);
  natsMsgHeader_Set(message, "Plumo-Packet-Type", "ascii");
  natsMsgHeader_Set(message, "Plumo-Format", "TEXT");
  natsMsgHeader_Set(message, "Plumo-Timestamp-Unit", "1");
  natsMsgHeader_Set(message, "Plumo-Timestamp", timestamp.c_str());
  natsMsgHeader_Set(message, "Nats-Msg-Id", id.c_str());
  return message;
}

// The closure is libnats_run's failures counter; each rejected asynchronous publish adds one.
void count_failure(jsCtx*, jsPubAckErr*, void* closure) { ++*static_cast<size_t*>(closure); }

double libnats_run(nats_client& client, size_t count) {
  // Counts calls across all rounds, starting at 1, and feeds the message ids.
  static int run = 0;
  ++run;
  size_t failures = 0;
  jsOptions options;
  jsOptions_Init(&options);
  options.PublishAsync.MaxPending = max_pending;
  options.PublishAsync.StallWait = complete_wait_ms;  // wait for room, however busy the machine
  options.PublishAsync.ErrHandler = count_failure;
  options.PublishAsync.ErrHandlerClosure = &failures;
  jsCtx* jetstream = nullptr;
  check_nats(natsConnection_JetStream(&jetstream, client.connection(), &options), "JetStream");
  // Timing starts after the JetStream context exists and ends once js_PublishAsyncComplete
  // returns. This matches sink_run, which times from its first data call through release.
  const auto start = clock_type::now();
  for (size_t index = 0; index < count; ++index) {
    natsMsg* message = plain_message(run, index);
    check_nats(js_PublishMsgAsync(jetstream, &message, nullptr), "js_PublishMsgAsync");
  }
  jsPubOptions complete;
  jsPubOptions_Init(&complete);
  complete.MaxWait = complete_wait_ms;
  check_nats(js_PublishAsyncComplete(jetstream, &complete), "js_PublishAsyncComplete");
  const auto elapsed = clock_type::now() - start;
  // Destroyed outside the timed span.
  jsCtx_Destroy(jetstream);
  if (failures != 0) throw std::runtime_error(fmt::format("{} publishes failed", failures));
  return ns_per_message(elapsed, count);
}

plumo_packet_t packet_of(size_t index) {
  plumo_packet_t packet{};
  packet.data = reinterpret_cast<const uint8_t*>(payload.data());
  packet.data_size = static_cast<uint32_t>(payload.size());
  packet.format = "TEXT";
  packet.packet_type = "ascii";
  packet.timestamp_unit = PLUMO_TIMESTAMP_MICROSECONDS;
  packet.timestamp = static_cast<int64_t>(index);
  return packet;
}

// Data calls for every packet, then the release, which returns once every publish is
// acknowledged.
double sink_run(const nats_servers& servers, size_t count) {
  // Loaded on the first round and kept for the later ones.
  static const plumo::host::plugin_library library(std::string(PLUMO_BENCH_PLUGIN_DIR) +
                                                   "/plumo-nats-sink.plumo");
  const auto& sink = library.sink();
  const std::string config =
      fmt::format(R"({{"servers":{},"stream":"{}","subject":"bench.{{packet_type}}"}})",
                  servers.urls_json(), stream_name);
  plumo_plugin_init_parameters_t record{};
  record.init_parameters = config.c_str();
  void* handle = nullptr;
  // Init stays outside the timed span.
  if (sink.init(&handle, record) != PLUMO_OK) throw std::runtime_error("sink init failed");
  size_t failures = 0;
  const auto start = clock_type::now();
  for (size_t index = 0; index < count; ++index) {
    // Each result other than PLUMO_OK adds one. The loop does not stop on a failure, so the count
    // covers the whole run.
    failures += sink.data(handle, nullptr, nullptr, packet_of(index)) != PLUMO_OK;
  }
  failures += sink.release(handle) != PLUMO_OK;
  const auto elapsed = clock_type::now() - start;
  if (failures != 0) throw std::runtime_error(fmt::format("{} sink calls failed", failures));
  return ns_per_message(elapsed, count);
}

// One run of `contender` on an empty stream, checked to have stored every message.
template <typename Contender>
double measured(nats_client& client, size_t count, const char* name, Contender contender) {
  // Emptied first, so the count afterwards holds only this contender's messages.
  client.purge_stream(stream_name);
  const double result = contender();
  const uint64_t stored = client.message_count(stream_name);
  // Both too few and too many stored messages fail the run.
  if (stored != count)
    throw std::runtime_error(fmt::format("{}: {} of {} stored", name, stored, count));
  return result;
}

int run(size_t count) {
  nats_servers servers;
  nats_client client(servers);
  client.create_stream({stream_name, {"bench.>"}, 1});
  double best_plain = 0, best_sink = 0;
  for (int round = 0; round < rounds; ++round) {
    const double plain =
        measured(client, count, "libnats loop", [&] { return libnats_run(client, count); });
    const double sink = measured(client, count, "sink", [&] { return sink_run(servers, count); });
    // Round 0 seeds the best values; later rounds keep the smaller time.
    best_plain = round == 0 ? plain : std::min(best_plain, plain);
    best_sink = round == 0 ? sink : std::min(best_sink, sink);
  }
  // A ratio above 1 means the sink is slower: 1100 ns against 1000 ns gives 1.10, within the 1.2
  // target. A ratio above the target ends its line with "!".
  const double ratio = best_sink / best_plain;
  fmt::print("JetStream publishing of {} 64-byte messages, acknowledged, best of {} runs\n", count,
             rounds);
  fmt::print("  {:<50} {:8.0f} ns/message\n", "libnats js_PublishMsgAsync loop", best_plain);
  fmt::print("  {:<50} {:8.0f} ns/message\n", "plumo-nats-sink (data calls and release)",
             best_sink);
  fmt::print("  {:<50} {:8.2f}x   target <= {}x {}\n", "sink time / libnats loop time", ratio,
             target_ratio, ratio <= target_ratio ? "" : "!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Without an argument, each run sends 200000 messages.
    return run(argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000);
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-nats-bench: {}\n", e.what());
    return 1;
  }
}
