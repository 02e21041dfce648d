// Running a checked plan: init the source, then every sink; start on the calling thread; offer
// each packet to every sink in order; release in reverse order.
#pragma once

#include <plumo/plumo.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "pipeline_plan.hpp"
#include "pipeline_stats.hpp"
#include "signal_watch.hpp"
#include "standard_streams.hpp"

namespace plumo::host {

inline constexpr uint64_t printed_failures_per_sink = 100;

struct runner_options {
  bool fail_fast = false;      // stop the source at the first sink failure
  bool verbose = false;        // print each init, start and release
  bool quiet = false;          // drop the plug-ins' log lines up to the information level
  bool line_buffered = false;  // flush standard output after each packet
  uint64_t count = 0;          // stop the source after this many packets; 0: no limit
};

// A plug-in instance of the run, with what its callbacks need to name it.
// Its address is the log context, which a plug-in may keep for the life of its instance.
struct live_plugin {
  std::string name;
  console* out = nullptr;
  int32_t least_log_level = INT32_MIN;  // log lines of a lower level are dropped
  void* handle = nullptr;
  bool initialised = false;
};

struct live_sink : live_plugin {
  plumo_sink_data_export_t data = nullptr;  // copied out of the exports for the packet path
  const sink_exports* exports = nullptr;
  sink_stats* stats = nullptr;
  uint64_t printed_failures = 0;
};

class pipeline_runner {
 public:
  // The plan must outlive the run. `gate` receives stop requests from the signal thread.
  pipeline_runner(const pipeline_plan& plan, const runner_options& options, console& out,
                  stop_gate& gate);
  ~pipeline_runner();  // releases what is still initialised
  pipeline_runner(const pipeline_runner&) = delete;
  pipeline_runner& operator=(const pipeline_runner&) = delete;

  // Inits the source, then every sink in order. On a failure prints its reason, releases what
  // was initialised and returns false; so it does, silently, once a stop has been requested.
  bool init();
  // Runs the source's start unless a stop was requested already. False when start failed
  // (its last error is printed).
  bool run();
  // Releases the sinks from the last to the first, then the source. False when a release export
  // returned anything but 0.
  bool release();

  const pipeline_stats& stats() const { return stats_; }
  bool any_sink_failed() const;
  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  // Standard output as the run's flushes found it.
  output_check& output() { return output_; }

 private:
  static void on_packet(void* source, void* context, plumo_packet_t packet) noexcept;
  void report_sink_failure(live_sink& sink, int32_t result, void* source) noexcept;
  void after_packet(uint64_t packet, void* source) noexcept;
  bool init_one(live_plugin& plugin, plumo_init_export_t init, const planned_plugin& planned);
  void say(const std::string& text);

  const pipeline_plan& plan_;
  runner_options options_;
  console& out_;
  stop_gate& gate_;
  const source_exports& source_;
  live_plugin source_instance_;
  std::vector<live_sink> sinks_;
  pipeline_stats stats_;
  uint64_t packet_limit_;
  output_check output_;
  std::chrono::nanoseconds elapsed_{0};
};

}  // namespace plumo::host
