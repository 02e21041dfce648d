// The signal thread: the first SIGINT or SIGTERM stops the source, the second exits at once.
#include "signal_watch.hpp"

#include <unistd.h>

#include <csignal>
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

[[noreturn]] void exit_at_once() {
  constexpr char text[] = "plumo-run: interrupted again, exiting at once\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
  _exit(second_signal_exit_code);
}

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

signal_watch::signal_watch(stop_gate& gate, console& out) : gate_(gate), out_(out) {
  const sigset_t watched = signal_set({SIGINT, SIGTERM, wake_signal});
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
  const sigset_t watched = signal_set({SIGINT, SIGTERM, wake_signal});
  for (;;) {
    int signal = 0;
    if (sigwait(&watched, &signal) != 0) continue;
    if (signal == wake_signal) {
      if (closing_.load()) return;
      continue;
    }
    if (received_.load() != 0) exit_at_once();
    received_.store(signal);
    out_.line(std::string("plumo-run: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
              " received, stopping the source (once more to exit at once)");
    stop_until_done();
    if (closing_.load()) return;
  }
}

// Repeats the stop request until start has returned; a second signal meanwhile exits at once.
void signal_watch::stop_until_done() {
  const sigset_t watched = signal_set({SIGINT, SIGTERM, wake_signal});
  const timespec interval{0, stop_repeat_milliseconds * 1000000L};
  while (gate_.request()) {
    const int signal = sigtimedwait(&watched, nullptr, &interval);
    if (signal == SIGINT || signal == SIGTERM) exit_at_once();
    if (signal == wake_signal && closing_.load()) return;
  }
}

}  // namespace plumo::host
