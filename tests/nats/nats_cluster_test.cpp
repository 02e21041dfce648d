// plumo-run with the NATS plug-ins against a cluster of three that loses nodes: a million
// numbered packets reach a replicated stream exactly once while the producer's server and then
// the stream's leader are killed and restarted; one consumer reads every packet exactly once; a
// consumer killed mid-read and started again misses none and repeats only unacknowledged ones.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "child_process.hpp"
#include "line_feeder.hpp"
#include "nats_client.hpp"
#include "nats_server.hpp"
#include "packet_tally.hpp"

namespace plumo::testing {
namespace {

const std::string plumo_run = bin_dir() + "/plumo-run";
constexpr size_t packet_total = 1'000'000;
const stream_setup stream{"PLUMO", {"plumo.>"}, 3, std::chrono::minutes(5)};
// A consumer killed mid-read may see again what it wrote but had not acknowledged: at most the
// batch it was handed and the acknowledgements still in its client's buffer.
constexpr size_t unacknowledged_window = 1024;
constexpr std::chrono::seconds run_limit{300};

size_t share(size_t tenths) { return packet_total * tenths / 10; }

class NatsCluster : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    setup.limit = run_limit;
    client.create_stream(stream);
  }

  // plumo-run's command line for the pipeline `words`, stopping at the first failure.
  static std::vector<std::string> command(const std::vector<std::string>& words,
                                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {plumo_run, "--fail-fast"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }

  // A durable consumer of the stream writing what it reads into the file `trace`.
  std::vector<std::string> consumer(const std::string& durable, const std::string& trace,
                                    const std::vector<std::string>& options = {}) const {
    return command({"nats-source", "servers=" + servers.urls_json(), "stream=" + stream.name,
                    "durable=" + durable, "!", "ascii-file-sink", "file_path=" + trace},
                   options);
  }

  std::vector<uint32_t> packets_of(const std::string& trace) const {
    return packets_in_trace(read_file(dir / trace), packet_total);
  }

  // The node a client other than the kit's own is connected to.
  size_t producer_node() const {
    for (size_t node = 0; node < servers.size(); ++node) {
      for (const auto& name : servers.connection_names(node)) {
        if (name != nats_kit_connection_name) return node;
      }
    }
    throw std::runtime_error("no server has the producer's connection");
  }

  void kill_and_restart(size_t node, const char* role, size_t stored_meanwhile) {
    const uint64_t stored_before = client.message_count(stream.name);
    servers.kill(node);
    client.wait_for_messages(stream.name, stored_meanwhile);
    servers.restart(node);
    client.wait_for_stream_ready(stream.name);
    std::cout << "killed " << servers.name(node) << " (" << role << ") with " << stored_before
              << " packets stored, restarted with " << client.message_count(stream.name) << "\n";
  }

  void inject_faults(line_feeder& feeder);
  void produce();
  void consume_once();
  void consume_across_a_kill();

  nats_servers servers{3};
  nats_client client{servers};
};

// Half the packets are let through first, so that the first kill finds publishes in flight;
// the second kill comes while the rest are.
void NatsCluster::inject_faults(line_feeder& feeder) {
  feeder.allow(share(5));
  client.wait_for_messages(stream.name, share(2));
  kill_and_restart(producer_node(), "the producer's server", share(3));
  feeder.allow(packet_total);
  client.wait_for_messages(stream.name, share(6));
  kill_and_restart(servers.node_named(client.stream_leader(stream.name)), "the stream's leader",
                   share(7));
}

void NatsCluster::produce() {
  line_feeder feeder(dir / "packets.fifo", packet_total);
  child_process producer(
      command({"replay-source", "file_path=" + feeder.path().string(), "format=lines", "!",
               "nats-sink", "servers=" + servers.urls_json(), "stream=" + stream.name,
               "ack_timeout_ms=30000"}),
      setup);
  try {
    inject_faults(feeder);
    feeder.finish();
  } catch (const std::exception& e) {
    producer.send_signal(SIGKILL);
    FAIL() << e.what() << "\nproducer:\n" << producer.wait().err << servers.logs();
  }
  const auto result = producer.wait();
  std::cout << "producer:\n" << result.err;
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find(" 0 failed"), std::string::npos) << result.err;
  EXPECT_EQ(client.message_count(stream.name), packet_total);
}

void NatsCluster::consume_once() {
  const auto result =
      run_program(consumer("reader", "reader.txt", {"-c", std::to_string(packet_total)}), setup);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  packet_tally tally(packet_total);
  tally.add(packets_of("reader.txt"));
  EXPECT_EQ(tally.records(), packet_total) << tally.summary();
  EXPECT_EQ(tally.missing(), 0u) << tally.summary();
  EXPECT_EQ(tally.duplicates(), 0u) << tally.summary();
  EXPECT_EQ(client.consumer(stream.name, "reader").num_pending, 0u);
}

void NatsCluster::consume_across_a_kill() {
  {
    child_process first(consumer("resumer", "before.txt"), setup);
    client.wait_for_consumer(stream.name, "resumer", [](const consumer_state& state) {
      return state.ack_floor >= share(3);
    });
    first.send_signal(SIGKILL);
    EXPECT_EQ(first.wait().signal, SIGKILL);
  }
  child_process second(consumer("resumer", "after.txt"), setup);
  client.wait_for_consumer(stream.name, "resumer", [](const consumer_state& state) {
    return state.num_pending == 0 && state.ack_pending == 0;
  });
  second.send_signal(SIGINT);
  const auto result = second.wait();
  EXPECT_EQ(result.exit_code, 130) << result.err;
  EXPECT_NE(result.err.find(" 0 failed"), std::string::npos) << result.err;

  const auto before = packets_of("before.txt"), after = packets_of("after.txt");
  packet_tally tally(packet_total);
  tally.add(before);
  ASSERT_EQ(tally.duplicates(), 0u) << "first run: " << tally.summary();
  tally.add(after);
  EXPECT_EQ(tally.missing(), 0u) << tally.summary();
  // Only the unacknowledged end of the first run may come again, once.
  const size_t tail = std::min(before.size(), unacknowledged_window);
  const std::set<uint32_t> unacknowledged(before.end() - static_cast<ptrdiff_t>(tail),
                                          before.end());
  for (uint32_t packet : after) {
    if (tally.count(packet) > 1) {
      ASSERT_EQ(unacknowledged.count(packet), 1u) << packet << " repeated; " << tally.summary();
      ASSERT_EQ(tally.count(packet), 2u) << packet;
    }
  }
  std::cout << "consumer killed after " << before.size() << " packets: " << tally.duplicates()
            << " delivered again\n";
  RecordProperty("repeated_after_kill", static_cast<int>(tally.duplicates()));
}

TEST_F(NatsCluster, EveryPacketOnceThroughNodeLossesAndAConsumerKill) {
  ASSERT_NO_FATAL_FAILURE(produce());
  ASSERT_NO_FATAL_FAILURE(consume_once());
  consume_across_a_kill();
}

}  // namespace
}  // namespace plumo::testing
