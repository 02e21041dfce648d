// plumo-ascii-file-sink instances driven from several threads at once, while other threads ask
// for the schema and the version: instances share nothing, so each file gets its records alone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

// Each writer gets its own instance as progress context, so these counters need no
// synchronization.
struct counted_progress {
  uint64_t calls = 0;
  uint64_t last = 0;
  static void on_progress(void* context, const char*, uint64_t count) {
    auto& progress = *static_cast<counted_progress*>(context);
    ++progress.calls;
    progress.last = count;
  }
};

// Writer w's records carry timestamp w with unit 2, giving for writer 3 the line "[00:00:00.003]
// w3\n", 18 bytes each.
std::string expected_records(int writer, int count) {
  std::string records;
  for (int i = 0; i < count; ++i) {
    records += "[00:00:00.00" + std::to_string(writer) + "] w" + std::to_string(writer) + "\n";
  }
  return records;
}

TEST(AsciiFileSinkConcurrency, InstancesOnSeparateThreadsWriteOnlyTheirOwnFiles) {
  constexpr int writers = 4;
  constexpr int records = 300;
  loaded_plugin plugin("plumo-ascii-file-sink");
  const auto& sink = plugin.sink();
  temp_dir dir;
  std::atomic<bool> writing{true};
  std::atomic<int> query_failures{0};
  // Schema and version queries keep running until every writer has joined, overlapping all their
  // init, data and release calls; do-while makes at least one pass.
  std::thread queries([&] {
    do {
      if (sink.init_parameters(nullptr, [](void*, const char*) {}) != PLUMO_OK ||
          sink.version(nullptr, [](void*, plumo_version_t) {}) != PLUMO_OK) {
        ++query_failures;
      }
    } while (writing.load());
  });
  std::vector<counted_progress> progress(writers);
  // One counter per writer, written only by its own thread and read after join, so plain ints
  // suffice.
  std::vector<int> failures(writers, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      void* handle = nullptr;
      callback_log log;
      const std::string config = file_sink_config((dir / std::to_string(w)).string());
      if (plugin.sink().init(&handle, log.init_record(config.c_str())) != PLUMO_OK) {
        ++failures[w];
        return;
      }
      const std::string payload = "w" + std::to_string(w) + "\n";
      for (int i = 0; i < records; ++i) {
        if (sink.data(handle, &progress[w], &counted_progress::on_progress,
                      text_packet(payload, 2, w)) != PLUMO_OK) {
          ++failures[w];
        }
      }
      sink.release(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  // Cleared only after all writers joined, so the queries cover the whole writing phase.
  writing = false;
  queries.join();
  EXPECT_EQ(query_failures.load(), 0);
  for (int w = 0; w < writers; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(failures[w], 0);
    const std::string expected = expected_records(w, records);
    EXPECT_EQ(read_file(dir / std::to_string(w)), expected);
    EXPECT_EQ(progress[w].calls, static_cast<uint64_t>(records));
    // The last progress count must equal the file size, 300 × 18 = 5400 bytes for each writer.
    EXPECT_EQ(progress[w].last, expected.size());
  }
}

}  // namespace
}  // namespace plumo::testing
