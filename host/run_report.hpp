// What a run shows of itself: the live status line on a terminal and the closing summary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "run_stats.hpp"

namespace plumo::host {

inline constexpr std::chrono::milliseconds status_interval{100};  // at most 10 updates a second

// "12.3M/s"-style rate with a k, M or G multiplier.
std::string rate_text(double per_second);

// The status line: packets so far, rate, then each sink's latest progress name and count.
std::string status_text(uint64_t packets, double per_second,
                        const std::vector<sink_snapshot>& sinks);

// The summary lines: packets sent, each sink's calls, failures and last progress, elapsed time
// and packets per second.
std::vector<std::string> summary_lines(uint64_t packets, std::chrono::nanoseconds elapsed,
                                       const std::vector<sink_snapshot>& sinks);

std::vector<sink_snapshot> snapshots(const run_stats& stats);

// Redraws the status line every status_interval on its own thread while it lives.
class status_display {
 public:
  status_display(const run_stats& stats, console& out);
  ~status_display();
  status_display(const status_display&) = delete;
  status_display& operator=(const status_display&) = delete;

 private:
  void loop();
  void draw(std::chrono::steady_clock::time_point now);

  const run_stats& stats_;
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
