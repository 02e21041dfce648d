// What the NATS plug-in tests share: one server for a suite, the two plug-ins loaded, packets
// copied out of the source's callback, and a source started on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nats_client.hpp"
#include "nats_server.hpp"
#include "plugin_harness.hpp"

namespace plumo::testing {

// Every field of a packet, owned; null texts stay distinguishable from empty ones.
struct packet_copy {
  std::string payload;
  std::optional<std::string> format;
  std::optional<std::string> packet_type;
  int32_t timestamp_unit = 0;
  int64_t timestamp = 0;
  std::optional<std::string> metadata;
  std::optional<std::string> details;

  static packet_copy of(const plumo_packet_t& packet);
  // A packet pointing into this copy, valid while it lives.
  plumo_packet_t view() const;
  bool operator==(const packet_copy& other) const;
};
void PrintTo(const packet_copy& packet, std::ostream* out);

// A source's start running on its own thread, collecting every packet until stopped.
class running_source {
 public:
  running_source(const loaded_plugin& plugin, void* handle);
  ~running_source();  // stops and joins

  // Waits until `count` packets arrived; false when `limit` passed first.
  bool wait_for(size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
  // Stops the start and returns its result.
  int32_t stop();
  std::vector<packet_copy> packets();

 private:
  static void on_packet(void* source, void* context, plumo_packet_t packet);

  const loaded_plugin& plugin_;
  void* handle_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<packet_copy> packets_;
  std::atomic<int32_t> result_{-1};
  std::thread thread_;
  bool stopped_ = false;
};

// The init text of a plug-in for `servers` plus extra members (a JSON object's inside, may be "").
std::string nats_init(const nats_servers& servers, const std::string& members);

}  // namespace plumo::testing
