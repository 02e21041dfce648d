// SIGINT and SIGTERM handled by a thread of their own (sigwait), which asks the running source
// to stop through the stop gate. No work happens inside a signal handler.
#pragma once

#include <plumo/plumo.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "console.hpp"

namespace plumo::host {

// Where a stop request meets the running source: it is passed on only while start runs.
class stop_gate {
 public:
  explicit stop_gate(plumo_handle_export_t stop) : stop_(stop) {}

  // Marks `handle` as running; false (and nothing marked) when a stop was requested already.
  bool begin(void* handle);
  // Start has returned: no stop reaches the handle any more.
  void end();
  // Records the request and passes it to a running source. True while one runs.
  bool request();
  bool requested() const;

 private:
  mutable std::mutex mutex_;
  plumo_handle_export_t stop_;
  void* running_ = nullptr;
  bool requested_ = false;
};

// Interval at which the stop request is repeated while start still runs: a request that came
// just before start began is lost by the interface's rules, and a repeat catches it.
inline constexpr int stop_repeat_milliseconds = 100;
inline constexpr int second_signal_exit_code = 130;

class signal_watch {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, so in every thread created after it, and
  // starts the watching thread. Construct it before any other thread.
  signal_watch(stop_gate& gate, console& out);
  ~signal_watch();
  signal_watch(const signal_watch&) = delete;
  signal_watch& operator=(const signal_watch&) = delete;

  // The first signal received (SIGINT or SIGTERM), or 0.
  int received() const { return received_.load(); }

 private:
  void watch();
  void stop_until_done();

  stop_gate& gate_;
  console& out_;
  std::atomic<int> received_{0};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace plumo::host
