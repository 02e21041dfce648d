// The signal thread: the first SIGINT, SIGTERM or SIGHUP stops the source, the second exits at
// once, and an init that holds the run past the grace period is left behind.
#include "signal_watch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace plumo::host {
namespace {

// SIGUSR1 only wakes the watching thread when the run is over; it is blocked in that thread
// alone, so anywhere else it keeps its usual meaning.
constexpr int wake_signal = SIGUSR1;

sigset_t signal_set(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : signals) sigaddset(&set, s);
  return set;
}

sigset_t watched_set() { return signal_set({SIGINT, SIGTERM, SIGHUP, wake_signal}); }

bool is_stop_signal(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

[[noreturn]] void exit_at_once(int signal) {
  constexpr char text[] = "plumo-run: interrupted again, exiting at once\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
  _exit(interrupted_exit_code(signal));
}

timespec milliseconds(int count) { return {0, count * 1000000L}; }

}  // namespace

bool stop_gate::begin(void* handle) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (requested_) return false;
  running_ = handle;
  return true;
}

void stop_gate::end() {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_ = nullptr;
}

bool stop_gate::request() {
  const std::lock_guard<std::mutex> lock(mutex_);
  requested_ = true;
  if (running_ != nullptr) stop_(running_);
  return running_ != nullptr;
}

bool stop_gate::requested() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

bool stop_gate::begin_init(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (requested_) return false;
  initialising_ = name;
  return true;
}

void stop_gate::end_init() {
  const std::lock_guard<std::mutex> lock(mutex_);
  initialising_.clear();
}

std::string stop_gate::initialising() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return initialising_;
}

signal_watch::signal_watch(stop_gate& gate, console& out) : gate_(gate), out_(out) {
  const sigset_t watched = watched_set();
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  thread_ = std::thread([this] { watch(); });
  const sigset_t wake = signal_set({wake_signal});
  pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
}

signal_watch::~signal_watch() {
  closing_.store(true);
  pthread_kill(thread_.native_handle(), wake_signal);
  thread_.join();
}

void signal_watch::watch() {
  const sigset_t watched = watched_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&watched, &signal) != 0) continue;
    if (signal == wake_signal) {
      if (closing_.load()) return;
      continue;
    }
    if (received_.load() != 0) exit_at_once(signal);
    received_.store(signal);
    out_.line(
        fmt::format("plumo-run: SIG{} received, stopping the source (once more to exit "
                    "at once)",
                    sigabbrev_np(signal)));
    gate_.request();  // no init begins after it
    wait_for_init(signal);
    stop_until_done();
    if (closing_.load()) return;
  }
}

// An init cannot be stopped: the one in progress has init_grace to end before the process
// leaves without it (a FIFO without a writer blocks its open for ever). A second signal
// meanwhile exits at once.
void signal_watch::wait_for_init(int signal) {
  const sigset_t watched = watched_set();
  const timespec interval = milliseconds(init_poll_milliseconds);
  const auto deadline = std::chrono::steady_clock::now() + init_grace;
  for (;;) {
    const std::string name = gate_.initialising();
    if (name.empty()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      out_.line(fmt::format(interrupted_init_text, name));
      _exit(interrupted_exit_code(signal));
    }
    const int next = sigtimedwait(&watched, nullptr, &interval);
    if (is_stop_signal(next)) exit_at_once(next);
  }
}

// Repeats the stop request until start has returned; a second signal meanwhile exits at once.
void signal_watch::stop_until_done() {
  const sigset_t watched = watched_set();
  const timespec interval = milliseconds(stop_repeat_milliseconds);
  while (gate_.request()) {
    const int signal = sigtimedwait(&watched, nullptr, &interval);
    if (is_stop_signal(signal)) exit_at_once(signal);
    if (signal == wake_signal && closing_.load()) return;
  }
}

}  // namespace plumo::host
