// Counters of a running pipeline. The main thread is their only writer; the status line reads
// them from its own thread, so every counter is an atomic written with plain loads and stores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/same_text.hpp"

namespace plumo::host {

// One more, without a locked read-modify-write: there is a single writer.
inline void count_one(std::atomic<uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

struct sink_snapshot {
  std::string name;
  uint64_t calls = 0;
  uint64_t failures = 0;
  bool has_progress = false;
  std::string progress_name;
  uint64_t progress_count = 0;
  std::string progress_unit;  // of the count, plural ("bytes"); "" when unknown
};

class sink_stats {
 public:
  explicit sink_stats(std::string name, std::string progress_unit = {})
      : name_(std::move(name)), progress_unit_(std::move(progress_unit)) {}

  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> failures{0};

  // Called from the sink's progress callback: `name` lives only during that call, so it is
  // copied, and only when it differs from the last one. The comparison is inline and stops at
  // the first difference: a library string compare costs more than the rest of a packet's path.
  void note_progress(const char* name, uint64_t count) noexcept {
    progress_count_.store(count, std::memory_order_relaxed);
    if (name == nullptr) name = "";
    // Only this writer's thread changes the stored name, so it reads it without the lock.
    if (!has_progress_.load(std::memory_order_relaxed) ||
        !common::same_text(name, progress_name_)) {
      copy_name(name);
    }
  }
  sink_snapshot snapshot() const;
  const std::string& name() const { return name_; }

 private:
  void copy_name(const char* name) noexcept;

  const std::string name_;
  const std::string progress_unit_;
  std::atomic<uint64_t> progress_count_{0};
  std::atomic<bool> has_progress_{false};
  mutable std::mutex progress_name_mutex_;
  std::string progress_name_;  // written under the mutex; the writer also reads it without
};

struct pipeline_stats {
  std::atomic<uint64_t> packets{0};
  std::vector<std::unique_ptr<sink_stats>> sinks;
};

}  // namespace plumo::host
