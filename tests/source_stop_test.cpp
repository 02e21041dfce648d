// Stop requested from another thread while start runs (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

struct counting_context {
  std::atomic<uint64_t> packets{0};
  int64_t last_timestamp = -1;
  bool in_order = true;
};

void count_packet(void*, void* context, plumo_packet_t packet) {
  auto& counter = *static_cast<counting_context*>(context);
  counter.in_order = counter.in_order && packet.timestamp == counter.last_timestamp + 1;
  counter.last_timestamp = packet.timestamp;
  counter.packets.fetch_add(1);
}

TEST(SourceStop, StopFromAnotherThreadEndsStartAndNothingIsLost) {
  loaded_plugin plugin("plumo-test-source");
  const auto& source = plugin.source();
  void* handle = plugin.must_init("{\"generate_item_count\":4294967295}");
  counting_context counter;
  for (int round = 0; round < 20; ++round) {
    const uint64_t before = counter.packets.load();
    std::thread stopper([&] {
      // Wait until this round's start has begun sending, then ask it to stop.
      while (counter.packets.load() == before) std::this_thread::yield();
      source.stop(handle);
    });
    EXPECT_EQ(source.start(handle, &counter, count_packet), PLUMO_OK);
    stopper.join();
    EXPECT_GT(counter.packets.load(), before);
  }
  // Each start continued where the previous one stopped: timestamps ran 0, 1, 2, ... throughout.
  EXPECT_TRUE(counter.in_order);
  EXPECT_EQ(counter.last_timestamp + 1, static_cast<int64_t>(counter.packets.load()));
}

TEST(SourceStop, ConcurrentSourcesShareNothing) {
  loaded_plugin plugin("plumo-test-source");
  std::vector<std::thread> threads;
  std::vector<counting_context> counters(4);
  for (auto& counter : counters) {
    void* handle = plugin.must_init("{\"generate_item_count\":20000}");
    threads.emplace_back([&plugin, handle, &counter] {
      EXPECT_EQ(plugin.source().start(handle, &counter, count_packet), PLUMO_OK);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& counter : counters) {
    EXPECT_EQ(counter.packets.load(), 20000u);
    EXPECT_TRUE(counter.in_order);
  }
}

}  // namespace
}  // namespace plumo::testing
