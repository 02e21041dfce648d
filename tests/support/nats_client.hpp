// Test support: a libnats connection of the test's own to the servers it started, for setting
// up JetStream streams and checking what they hold.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nats_server.hpp"

namespace plumo::testing {

// The name the kit's own connections carry, so that a test can tell them from a plug-in's.
inline constexpr const char* nats_kit_connection_name = "plumo-test-kit";

struct stream_setup {
  std::string name;
  std::vector<std::string> subjects;
  int replicas = 1;
  // Publishes carrying a Nats-Msg-Id seen within this window are stored once.
  std::chrono::milliseconds duplicate_window = std::chrono::minutes(2);
};

struct consumer_state {
  uint64_t delivered = 0;    // stream sequence of the last message delivered
  uint64_t ack_floor = 0;    // stream sequence below which every message is acknowledged
  int64_t ack_pending = 0;   // delivered but not acknowledged
  uint64_t num_pending = 0;  // not delivered yet
};

// One connection to every node, reconnecting without end while nodes come and go. Every call
// throws std::runtime_error naming the call and libnats' reason when it fails.
class nats_client {
 public:
  explicit nats_client(const nats_servers& servers);
  ~nats_client();
  nats_client(const nats_client&) = delete;
  nats_client& operator=(const nats_client&) = delete;

  void create_stream(const stream_setup& setup);
  uint64_t message_count(const std::string& stream);
  // Removes every message of the stream.
  void purge_stream(const std::string& stream);
  // The server_name of the stream's leader; "" while it has none.
  std::string stream_leader(const std::string& stream);
  consumer_state consumer(const std::string& stream, const std::string& durable);
  // Publishes through JetStream and waits for the acknowledgement; returns the stream sequence.
  // A non-empty `msg_id` goes out as Nats-Msg-Id.
  uint64_t publish(const std::string& subject, std::string_view data,
                   const std::string& msg_id = "");

  // Waits until the stream holds at least `count` messages; answers that fail while nodes
  // restart are retried. Throws when `limit` passes first.
  void wait_for_messages(const std::string& stream, uint64_t count,
                         std::chrono::seconds limit = std::chrono::seconds(120));
  // Waits until `done` holds for the state of the stream's consumer `durable` (which may not
  // exist yet).
  void wait_for_consumer(const std::string& stream, const std::string& durable,
                         const std::function<bool(const consumer_state&)>& done,
                         std::chrono::seconds limit = std::chrono::seconds(120));
  // Waits until the stream has a leader and every replica is current, after a node restarted.
  void wait_for_stream_ready(const std::string& stream,
                             std::chrono::seconds limit = nats_ready_limit);

  natsConnection* connection() const { return connection_; }
  jsCtx* jetstream() const { return jetstream_; }

 private:
  natsConnection* connection_ = nullptr;
  jsCtx* jetstream_ = nullptr;
};

// Throws std::runtime_error("<call>: <status text>[: <libnats' last error>]") unless `status`
// is NATS_OK.
void check_nats(natsStatus status, const std::string& call, jsErrCode js_error = jsErrCode{});

}  // namespace plumo::testing
