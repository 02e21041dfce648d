// What a run shows of itself: the live status line on a terminal and the closing summary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console.hpp"
#include "pipeline_stats.hpp"

namespace plumo::host {

inline constexpr std::chrono::milliseconds status_interval{100};  // at most 10 updates a second
// A run shorter than this shows no rate in its summary: the figure would mean little.
inline constexpr std::chrono::milliseconds least_rated_run{10};

// "1 packet", "2 packets": `plural` loses its final "s" for one.
std::string counted(uint64_t count, std::string_view plural);

// The unit of the progress count of the sink that publishes `plugin_name` ("bytes" for the
// ASCII file sink's total), or "" for a sink whose count has no unit known here.
std::string progress_unit(std::string_view plugin_name);

// "(result 100): <message>", with " (code N)" after it only when the code is not the result.
std::string failure_reason(int32_t result, std::string_view message, int32_t code);

// "12.3M/s"-style rate with a k, M or G multiplier.
std::string rate_text(double per_second);

// The status line: packets so far, rate, then each sink's latest progress name and count.
std::string status_text(uint64_t packets, double per_second,
                        const std::vector<sink_snapshot>& sinks);

// The summary lines: packets sent, elapsed time and packets per second (for runs of at least
// least_rated_run), then each sink's calls, failures and last progress.
std::vector<std::string> summary_lines(uint64_t packets, std::chrono::nanoseconds elapsed,
                                       const std::vector<sink_snapshot>& sinks);

std::vector<sink_snapshot> snapshots(const pipeline_stats& stats);

// Redraws the status line every status_interval on its own thread while it lives.
class status_display {
 public:
  status_display(const pipeline_stats& stats, console& out);
  ~status_display();
  status_display(const status_display&) = delete;
  status_display& operator=(const status_display&) = delete;

 private:
  void loop();
  void draw(std::chrono::steady_clock::time_point now);

  const pipeline_stats& stats_;
  console& out_;
  const std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_time_;
  uint64_t last_packets_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace plumo::host
