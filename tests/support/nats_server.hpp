// Test support: real nats-server processes on free loopback ports, one server or a cluster of
// several, each with JetStream storing into a temporary folder; nodes can be killed and restarted.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_files.hpp"

namespace plumo::testing {

// Client authorization the servers require: a user and password, a token, or (all empty) none.
struct nats_auth {
  std::string user;
  std::string password;
  std::string token;
};

struct nats_ports {
  uint16_t client = 0;
  uint16_t cluster = 0;  // unused by a single server
  uint16_t monitor = 0;
};

// How long a server (or the cluster's JetStream) gets to become ready before the wait throws.
inline constexpr std::chrono::seconds nats_ready_limit{30};

// The servers of one test. The destructor stops every process it started (SIGTERM, then SIGKILL)
// and removes the folder of configurations, logs and stores; a test process that dies takes
// the servers with it.
class nats_servers {
 public:
  // Starts `nodes` servers: one alone, or more as one cluster routed to each other, JetStream
  // enabled on each. Returns once every node reports JetStream healthy. Throws
  // std::runtime_error, with the servers' logs, when that takes longer than nats_ready_limit.
  explicit nats_servers(size_t nodes = 1, nats_auth auth = {});
  ~nats_servers();
  nats_servers(const nats_servers&) = delete;
  nats_servers& operator=(const nats_servers&) = delete;

  size_t size() const { return nodes_.size(); }
  const nats_auth& auth() const { return auth_; }
  const nats_ports& ports(size_t node) const;
  // "nats://127.0.0.1:<client port>"
  std::string url(size_t node) const;
  std::vector<std::string> urls() const;
  // The URLs as a JSON array text, for a plug-in's `servers` parameter.
  std::string urls_json() const;
  // The node's server_name ("n0", "n1", ...) and the node of a name; throws for an unknown one.
  std::string name(size_t node) const;
  size_t node_named(std::string_view name) const;

  // Ends the node with SIGKILL and reaps it.
  void kill(size_t node);
  // Starts a killed node again on its ports and store; returns once it reports healthy (its
  // streams caught up). Throws std::runtime_error as the constructor does.
  void restart(size_t node);
  bool running(size_t node) const;

  // The names clients gave their connections to this node (from its monitoring endpoint);
  // throws std::runtime_error when the node does not answer.
  std::vector<std::string> connection_names(size_t node) const;
  // What a node printed so far, and every node's log under a heading, for failure messages.
  std::string log(size_t node) const;
  std::string logs() const;

 private:
  struct node;

  void start_all();
  void configure(size_t index);
  void spawn(size_t index);
  void stop_all() noexcept;
  void wait_until_healthy(const std::vector<size_t>& nodes, std::string_view check);

  temp_dir dir_;
  nats_auth auth_;
  std::vector<std::unique_ptr<node>> nodes_;
};

}  // namespace plumo::testing
