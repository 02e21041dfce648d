// Two stdout sink instances printing from two threads at once: no crash, no torn line, and
// each thread's lines in its own order.
#include <sstream>
#include <thread>
#include <vector>

#include "stdout_sink_support.hpp"

namespace plumo::testing {
namespace {

using StdoutSinkThreads = StdoutSinkTest;

// Enough packets per thread that the two threads' calls overlap many times.
constexpr int packets_per_thread = 1500;

// The packets one thread sends, and the lines they must print, in order. Every printed line
// carries the thread's tag; every fifth packet fails and every seventh is filtered out.
struct thread_plan {
  std::string tag;
  std::vector<std::string> payloads;
  std::vector<std::string> details;
  std::vector<std::string> lines;
  std::vector<int32_t> results;
  std::vector<int32_t> expected_results;

  explicit thread_plan(std::string thread_tag) : tag(std::move(thread_tag)) {
    for (int i = 0; i < packets_per_thread; ++i) {
      // Payloads are 1 to 40 bytes long, each made of one character chosen from 90 values starting
      // at the space. Even-numbered payloads start with the tag so that their ascii lines can be
      // told apart.
      const std::string bytes(1 + i % 40, static_cast<char>(' ' + i % 90));
      payloads.push_back(i % 2 == 0 ? tag + " " + bytes : bytes);
      details.push_back("\"" + tag + " " + std::to_string(i) + "\"");
    }
  }

  plumo_packet_t packet(int i) const {
    // The failure case comes first: a packet that is both fifth and seventh, such as i = 34, uses
    // "json" and fails instead of being filtered.
    if (i % 5 == 4) return make_packet("json", tag.c_str(), payloads[i]);
    // Neither instance chooses tls, so these packets print nothing and return 0.
    if (i % 7 == 6) return make_packet("tls", tag.c_str(), payloads[i]);
    if (i % 2 == 0) return make_packet("ascii", nullptr, payloads[i]);
    return make_packet("binary", tag.c_str(), payloads[i], details[i].c_str());
  }
};

void expect_lines(thread_plan& plan) {
  for (int i = 0; i < packets_per_thread; ++i) {
    const bool fails = i % 5 == 4;
    const bool skipped = !fails && i % 7 == 6;
    plan.expected_results.push_back(fails ? 100 : 0);
    if (fails || skipped) continue;
    if (i % 2 == 0) {
      plan.lines.push_back(plan.payloads[i]);
    } else {
      // Each binary packet prints a hex line and then its details, which are a JSON string and so
      // print with their quotes.
      plan.lines.push_back("[binary][" + plan.tag + "] " + reference_hex(plan.payloads[i]));
      plan.lines.push_back("[binary][" + plan.tag + "] " + plan.details[i]);
    }
  }
}

TEST_F(StdoutSinkThreads, TwoInstancesPrintAtOnce) {
  thread_plan first("first"), second("second");
  for (auto* plan : {&first, &second}) expect_lines(*plan);
  void* handles[2] = {plugin.must_init("{\"output_packet_types\":[\"ascii\",\"binary\"]}"),
                      plugin.must_init("{\"output_packet_types\":[\"binary\",\"ascii\"]}")};
  const std::string output = capture_stdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        thread_plan& plan = t == 0 ? first : second;
        for (int i = 0; i < packets_per_thread; ++i) {
          plan.results.push_back(sink.data(handles[t], nullptr, nullptr, plan.packet(i)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::vector<std::string> lines[2];
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    // Lines from the first thread start with "first " (ascii) or "[binary][first]". Every other
    // line is counted as the second thread's.
    const bool of_first = line.rfind("first ", 0) == 0 || line.rfind("[binary][first]", 0) == 0;
    lines[of_first ? 0 : 1].push_back(line);
  }
  EXPECT_EQ(first.results, first.expected_results);
  EXPECT_EQ(second.results, second.expected_results);
  EXPECT_TRUE(lines[0] == first.lines);
  EXPECT_TRUE(lines[1] == second.lines);
  // The total line count catches lines that were merged or split, which would otherwise match
  // neither plan.
  EXPECT_EQ(lines[0].size() + lines[1].size(), first.lines.size() + second.lines.size());
  for (void* handle : handles) {
    // Packet 1499 is the last failure for both instances (1499 % 5 == 4), so each instance's last
    // error names "json".
    EXPECT_EQ(
        plugin.last_error(handle),
        (message_report{"Could not deserialize string to valid output packet type: json", 100}));
  }
}

}  // namespace
}  // namespace plumo::testing
