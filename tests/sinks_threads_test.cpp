// Several instances of every sink, used from several threads at once (run under ThreadSanitizer
// too): each instance sees exactly its own packets and nothing is lost.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"
#include "stdout_redirect.hpp"

namespace plumo::testing {
namespace {

constexpr int threads = 4;
constexpr int packets_per_thread = 2000;

TEST(SinksThreads, EverySinkFromSeveralThreadsAtOnce) {
  temp_dir scratch;
  loaded_plugin test_sink("plumo-test-sink");
  loaded_plugin stdout_sink("plumo-stdout-sink");
  loaded_plugin file_sink("plumo-ascii-file-sink");
  std::array<std::array<int, 3>, threads> failures{};
  {
    // The stdout sink's lines go to a file, to be counted; the test's own report comes after.
    const stdout_redirect redirect((scratch / "stdout.txt").c_str());
    std::vector<void*> handles;
    for (int t = 0; t < threads; ++t) {
      handles.push_back(test_sink.must_init());
      handles.push_back(stdout_sink.must_init(R"({"output_packet_types":["ascii","binary"]})"));
      handles.push_back(file_sink.must_init(
          file_sink_config((scratch / ("file" + std::to_string(t) + ".txt")).string()).c_str()));
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const char line[] = "0123456789abcdef\n";
        for (int i = 0; i < packets_per_thread; ++i) {
          plumo_packet_t packet = text_packet(std::string_view(line, sizeof line - 1));
          packet.format = "TEST_DATA";
          failures[t][0] += test_sink.sink().data(handles[3 * t], nullptr, nullptr, packet) != 0;
          packet.packet_type = i % 2 == 0 ? "ascii" : "binary";
          failures[t][1] += stdout_sink.sink().data(handles[3 * t + 1], nullptr, nullptr, packet);
          packet.packet_type = "ascii";
          failures[t][2] += file_sink.sink().data(handles[3 * t + 2], nullptr, nullptr, packet);
        }
      });
    }
    for (auto& worker : workers) worker.join();
  }
  for (const auto& per_thread : failures) EXPECT_EQ(per_thread, (std::array<int, 3>{0, 0, 0}));
  // Every thread's file holds exactly its records; standard output holds every line once.
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(read_file(scratch / ("file" + std::to_string(t) + ".txt")).size(),
              size_t{packets_per_thread} * 17);
  }
  const std::string printed = read_file(scratch / "stdout.txt");
  const size_t text_lines = size_t{threads} * packets_per_thread / 2;
  const std::string hex_line =
      "[binary][TEST_DATA] 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0a \n";
  EXPECT_EQ(printed.size(), text_lines * (17 + 1) + text_lines * hex_line.size());
}

}  // namespace
}  // namespace plumo::testing
