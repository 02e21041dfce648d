// Progress notes of a sink and consistent copies of its counters.
#include "pipeline_stats.hpp"

namespace plumo::host {

void sink_stats::copy_name(const char* name) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(progress_name_mutex_);
    progress_name_ = name;
  } catch (...) {
    // Out of memory for a progress label: the count still shows.
  }
  has_progress_.store(true, std::memory_order_release);
}

sink_snapshot sink_stats::snapshot() const {
  sink_snapshot copy;
  copy.name = name_;
  copy.calls = calls.load(std::memory_order_relaxed);
  copy.failures = failures.load(std::memory_order_relaxed);
  copy.has_progress = has_progress_.load(std::memory_order_acquire);
  copy.progress_count = progress_count_.load(std::memory_order_relaxed);
  copy.progress_unit = progress_unit_;
  const std::lock_guard<std::mutex> lock(progress_name_mutex_);
  copy.progress_name = progress_name_;
  return copy;
}

}  // namespace plumo::host
