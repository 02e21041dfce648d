// SIGINT, SIGTERM and SIGHUP handled by a thread of their own (sigwait), which asks the running
// source to stop through the stop gate. No work happens inside a signal handler.
#pragma once

#include <plumo/plumo.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "console.hpp"

namespace plumo::host {

// Where a stop request meets the running source: it is passed on only while start runs. It
// also knows which plug-in's init runs, so that an init that does not end can be named.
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

  // Marks the init of the plug-in called `name` as running; false (and nothing marked) when a
  // stop was requested already.
  bool begin_init(const std::string& name);
  // That init has returned.
  void end_init();
  // The name of the plug-in whose init runs, or "".
  std::string initialising() const;

 private:
  mutable std::mutex mutex_;
  plumo_handle_export_t stop_;
  void* running_ = nullptr;
  bool requested_ = false;
  std::string initialising_;
};

// Interval at which the stop request is repeated while start still runs: a request that came
// just before start began is lost by the interface's rules, and a repeat catches it.
inline constexpr int stop_repeat_milliseconds = 100;
// How long a signal waits for an init in progress before the process leaves without it.
inline constexpr std::chrono::seconds init_grace{1};
inline constexpr int init_poll_milliseconds = 10;
inline constexpr const char* interrupted_init_text =
    "plumo-run: interrupted while {} was initialising";

// The exit code of a run ended by `signal`, as a shell reports a process it killed.
inline int interrupted_exit_code(int signal) { return 128 + signal; }

class signal_watch {
 public:
  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so in every thread created after
  // it, and starts the watching thread. Construct it before any other thread.
  signal_watch(stop_gate& gate, console& out);
  ~signal_watch();
  signal_watch(const signal_watch&) = delete;
  signal_watch& operator=(const signal_watch&) = delete;

  // The first signal received (SIGINT, SIGTERM or SIGHUP), or 0.
  int received() const { return received_.load(); }

 private:
  void watch();
  void wait_for_init(int signal);
  void stop_until_done();

  stop_gate& gate_;
  console& out_;
  std::atomic<int> received_{0};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace plumo::host
