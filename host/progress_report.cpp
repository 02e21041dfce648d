// Formatting the status line and the summary, and the thread that keeps the status line fresh.
#include "progress_report.hpp"

#include <fmt/format.h>

namespace plumo::host {

// The value is divided by 1000 until it is below 1000, stopping at G. For example, 12345 gives
// "12.3k/s", 999 gives "999/s", and 5e12 gives "5000.0G/s". Plain values show no decimals.
std::string rate_text(double per_second) {
  constexpr const char* units[] = {"", "k", "M", "G"};
  int unit = 0;
  while (per_second >= 1000.0 && unit < 3) {
    per_second /= 1000.0;
    ++unit;
  }
  return fmt::format(unit == 0 ? "{:.0f}{}/s" : "{:.1f}{}/s", per_second, units[unit]);
}

std::string counted(uint64_t count, std::string_view plural) {
  // Only a count of exactly 1 drops the trailing "s": (1, "packets") gives "1 packet", while 0
  // gives "0 packets".
  if (count == 1 && !plural.empty() && plural.back() == 's') plural.remove_suffix(1);
  return fmt::format("{} {}", count, plural);
}

namespace {

// Maps a plug-in name to the unit of its progress count, matched by exact name.
struct known_unit {
  std::string_view plugin_name;
  std::string_view unit;
};

// The sinks whose progress count has a unit: the ASCII file sink counts the bytes written.
constexpr known_unit progress_units[] = {{"plumo-ascii-file-sink", "bytes"}};

}  // namespace

// A linear search over progress_units; a name that is not listed yields an empty unit.
std::string progress_unit(std::string_view plugin_name) {
  for (const auto& known : progress_units) {
    if (known.plugin_name == plugin_name) return std::string(known.unit);
  }
  return {};
}

std::string failure_reason(int32_t result, std::string_view message, int32_t code) {
  // For example, (100, "x", 100) gives "(result 100): x", and (100, "x", 7) gives "(result 100): x
  // (code 7)".
  if (code == result) return fmt::format("(result {}): {}", result, message);
  return fmt::format("(result {}): {} (code {})", result, message, code);
}

namespace {

std::string progress_text(const sink_snapshot& sink) {
  // Without any progress the text is "none"; without a unit it is the name and the bare count, and
  // with a unit the count goes through counted ("1 byte").
  if (!sink.has_progress) return "none";
  if (sink.progress_unit.empty())
    return fmt::format("{} {}", sink.progress_name, sink.progress_count);
  return sink.progress_name + " " + counted(sink.progress_count, sink.progress_unit);
}

}  // namespace

std::string status_text(uint64_t packets, double per_second,
                        const std::vector<sink_snapshot>& sinks) {
  // For example: "3 packets, 1.2k/s | sink: written 10 bytes (2 failed)". The failure note appears
  // only when failures is above zero.
  std::string text = fmt::format("{}, {}", counted(packets, "packets"), rate_text(per_second));
  for (const auto& sink : sinks) {
    text += fmt::format(" | {}: {}", sink.name, progress_text(sink));
    if (sink.failures > 0) text += fmt::format(" ({} failed)", sink.failures);
  }
  return text;
}

std::vector<std::string> summary_lines(uint64_t packets, std::chrono::nanoseconds elapsed,
                                       const std::vector<sink_snapshot>& sinks) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string first =
      fmt::format("summary: {} sent in {:.3f} s", counted(packets, "packets"), seconds);
  // Runs shorter than least_rated_run show no rate, which also avoids dividing by a near-zero
  // number of seconds.
  if (elapsed >= least_rated_run) {
    first += fmt::format(", {:.0f} packets/s", static_cast<double>(packets) / seconds);
  }
  std::vector<std::string> lines = {first};
  for (const auto& sink : sinks) {
    lines.push_back(fmt::format("  {}: {}, {} failed, last progress: {}", sink.name,
                                counted(sink.calls, "calls"), sink.failures, progress_text(sink)));
  }
  return lines;
}

std::vector<sink_snapshot> snapshots(const pipeline_stats& stats) {
  std::vector<sink_snapshot> result;
  // Each sink's snapshot is taken at call time, so the figures reflect that moment.
  for (const auto& sink : stats.sinks) result.push_back(sink->snapshot());
  return result;
}

status_display::status_display(const pipeline_stats& stats, console& out)
    : stats_(stats), out_(out), started_(std::chrono::steady_clock::now()), last_time_(started_) {
  // The first draw runs before the thread exists, so it cannot race with loop. Here now equals
  // last_time_, so the first rate is 0.
  draw(started_);  // at once, so even the shortest run shows it
  // The thread is started last, after every member it reads has been initialised.
  thread_ = std::thread([this] { loop(); });
}

status_display::~status_display() {
  {
    // closing_ is set under the mutex so that loop's wait predicate cannot miss it between its
    // check and its sleep.
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  // The join comes before clear_status, so no draw can repaint the line after it is cleared.
  thread_.join();
  out_.clear_status();
}

void status_display::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto next = started_ + status_interval;
  // wait_until returns true once closing_ is set, which ends the loop. Timeouts redraw, and the
  // next deadline is measured from the draw, so draws are at least status_interval apart.
  while (!wake_.wait_until(lock, next, [this] { return closing_; })) {
    const auto now = std::chrono::steady_clock::now();
    draw(now);
    next = now + status_interval;
  }
}

// The rate is that of the last interval, so a stalled source shows 0/s at once.
void status_display::draw(std::chrono::steady_clock::time_point now) {
  // A relaxed load is enough, since the count is only displayed.
  const uint64_t packets = stats_.packets.load(std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(now - last_time_).count();
  // For example, 500 packets over 0.1 s gives 5000/s, shown as "5.0k/s". The guard gives 0 when no
  // time has passed.
  const double rate = seconds > 0 ? static_cast<double>(packets - last_packets_) / seconds : 0.0;
  last_time_ = now;
  last_packets_ = packets;
  out_.status(status_text(packets, rate, snapshots(stats_)));
}

}  // namespace plumo::host
