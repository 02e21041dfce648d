// The NATS test kit: servers that store JetStream publishes, refuse strangers, survive the loss
// of one cluster node and leave nothing running behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "loopback.hpp"
#include "nats_client.hpp"
#include "nats_server.hpp"

namespace plumo::testing {
namespace {

const stream_setup single_stream{"KIT", {"kit.>"}, 1};
const stream_setup replicated_stream{"KIT3", {"kit.>"}, 3};

// Publishes until the stream acknowledges, the way a sink resends after a lost acknowledgement:
// the same message id each time, so the stream keeps one copy.
void publish_until_stored(nats_client& client, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + nats_ready_limit;
  for (;;) {
    try {
      client.publish("kit.data", "payload " + id, id);
      return;
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
  }
}

void publish_range(nats_client& client, int from, int to) {
  for (int index = from; index < to; ++index) publish_until_stored(client, std::to_string(index));
}

// Whether a client that brings `auth` may connect to the server at `url`.
bool admitted(const std::string& url, const nats_auth& auth) {
  natsOptions* options = nullptr;
  natsOptions_Create(&options);
  natsOptions_SetURL(options, url.c_str());
  natsOptions_SetAllowReconnect(options, false);
  if (!auth.token.empty()) natsOptions_SetToken(options, auth.token.c_str());
  if (!auth.user.empty()) {
    natsOptions_SetUserInfo(options, auth.user.c_str(), auth.password.c_str());
  }
  natsConnection* connection = nullptr;
  const natsStatus status = natsConnection_Connect(&connection, options);
  natsConnection_Destroy(connection);
  natsOptions_Destroy(options);
  return status == NATS_OK;
}

TEST(NatsKit, SingleServerStoresJetStreamPublishesOncePerMessageId) {
  nats_servers servers;
  nats_client client(servers);
  client.create_stream(single_stream);
  EXPECT_EQ(client.publish("kit.a", "one", "id-1"), 1u);
  EXPECT_EQ(client.publish("kit.a", "one again", "id-1"), 1u);  // a duplicate within the window
  EXPECT_EQ(client.publish("kit.b", "two", "id-2"), 2u);
  EXPECT_EQ(client.message_count(single_stream.name), 2u);
  EXPECT_EQ(client.stream_leader(single_stream.name), "");  // no cluster, no leader
  EXPECT_EQ(servers.url(0).rfind("nats://127.0.0.1:", 0), 0u);
  EXPECT_EQ(servers.urls_json(), "[\"" + servers.url(0) + "\"]");
}

TEST(NatsKit, KitConnectionsCarryTheirName) {
  nats_servers servers;
  nats_client client(servers);
  EXPECT_EQ(servers.connection_names(0), std::vector<std::string>{nats_kit_connection_name});
}

struct auth_case {
  const char* label;
  nats_auth required;
  nats_auth wrong;
};

void PrintTo(const auth_case& c, std::ostream* out) { *out << c.label; }

class NatsKitAuth : public ::testing::TestWithParam<auth_case> {};

TEST_P(NatsKitAuth, AdmitsTheRightCredentialsOnly) {
  nats_servers servers(1, GetParam().required);
  EXPECT_TRUE(admitted(servers.url(0), GetParam().required));
  EXPECT_FALSE(admitted(servers.url(0), GetParam().wrong));
  EXPECT_FALSE(admitted(servers.url(0), {}));
  nats_client client(servers);  // the kit brings the servers' own credentials
  client.create_stream(single_stream);
  EXPECT_EQ(client.publish("kit.a", "x"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NatsKitAuth,
    ::testing::Values(auth_case{"user", {"alice", "s3cret: #pass", ""}, {"alice", "wrong", ""}},
                      auth_case{"token", {"", "", "t0ken"}, {"", "", "other"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NatsKit, ClusterKeepsStoringWhileTheStreamLeaderIsDownAndServesAfterRestart) {
  nats_servers servers(3);
  nats_client client(servers);
  client.create_stream(replicated_stream);
  publish_range(client, 0, 100);
  client.wait_for_stream_ready(replicated_stream.name);
  const size_t leader = servers.node_named(client.stream_leader(replicated_stream.name));
  servers.kill(leader);
  EXPECT_FALSE(servers.running(leader));
  publish_range(client, 100, 200);
  EXPECT_NE(client.stream_leader(replicated_stream.name), servers.name(leader));
  servers.restart(leader);
  client.wait_for_stream_ready(replicated_stream.name);
  // With another node down, storing needs the restarted one for its majority.
  const size_t other = (leader + 1) % servers.size();
  servers.kill(other);
  publish_range(client, 200, 300);
  EXPECT_EQ(client.message_count(replicated_stream.name), 300u);
  EXPECT_TRUE(admitted(servers.url(leader), {}));
}

TEST(NatsKit, StopsEveryServerWhenDestroyed) {
  std::vector<nats_ports> ports;
  {
    nats_servers servers(3);
    for (size_t node = 0; node < servers.size(); ++node) ports.push_back(servers.ports(node));
    for (const auto& p : ports) EXPECT_TRUE(http_get(p.monitor, "/healthz").has_value());
  }
  for (const auto& p : ports) {
    EXPECT_FALSE(http_get(p.monitor, "/healthz").has_value()) << p.monitor;
    EXPECT_FALSE(admitted("nats://127.0.0.1:" + std::to_string(p.client), {})) << p.client;
  }
}

}  // namespace
}  // namespace plumo::testing
