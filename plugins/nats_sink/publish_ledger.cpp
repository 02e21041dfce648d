// Keeping count of JetStream publishes until each is acknowledged or has failed.
#include "publish_ledger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "nats_sink_messages.hpp"

namespace plumo::nats_sink {
namespace {

// An attempt waits at most the ack timeout divided by this, so a publish gets about four tries
// within its deadline.
constexpr int64_t attempts_per_timeout = 4;

// Negative once the deadline has passed.
int64_t milliseconds_until(publish_ledger::clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               publish_ledger::clock::now())
      .count();
}

}  // namespace

publish_ledger::~publish_ledger() {
  // Only the messages waiting for a resend are owned here; those only in deadlines_ are not
  // destroyed.
  for (const waiting& kept : resends_) natsMsg_Destroy(kept.message);
}

void publish_ledger::sent(natsMsg* message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry untouched, so a message that is already tracked keeps its
  // first deadline.
  deadlines_.emplace(message, clock::now() + ack_timeout_);
}

void publish_ledger::forget(natsMsg* message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  deadlines_.erase(message);
}

void publish_ledger::acknowledged(natsMsg* message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A message no longer tracked (already acknowledged or already counted as failed) does not raise
  // the count, so a late or repeated acknowledgement is ignored.
  if (deadlines_.erase(message) != 0) acknowledged_.fetch_add(1, std::memory_order_relaxed);
}

bool publish_ledger::failed_attempt(natsMsg* message, bool may_pass, const std::string& reason,
                                    std::chrono::milliseconds delay) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = deadlines_.find(message);
  // A message that is already settled is not kept; false tells the caller the message is not held
  // here.
  if (found == deadlines_.end()) return false;
  const clock::time_point now = clock::now();
  // The resend must fall strictly before the deadline: with a 4000 ms timeout sent at 0, a failure
  // at 3500 ms with a 1000 ms delay gives 4500, not before 4000, so it counts as failed.
  if (may_pass && now + delay < found->second) {
    // The deadline entry stays, so the message still counts as outstanding while it waits.
    resends_.push_back({message, now + delay});
    return true;
  }
  deadlines_.erase(found);
  count_failure(reason);
  return false;
}

std::vector<publish_ledger::resend> publish_ledger::take_resends() {
  std::vector<resend> due;
  const std::lock_guard<std::mutex> lock(mutex_);
  const clock::time_point now = clock::now();
  std::vector<waiting> later;
  for (const waiting& kept : resends_) {
    const auto found = deadlines_.find(kept.message);
    // left is 0 both when the deadline has passed and when the message is no longer tracked;
    // either way it falls to the last branch.
    const int64_t left = found == deadlines_.end() ? 0 : milliseconds_until(found->second);
    if (left > 0 && kept.due > now) {
      later.push_back(kept);
    } else if (left > 0) {
      due.push_back({kept.message, left});
    } else {
      if (found != deadlines_.end()) deadlines_.erase(found);
      count_failure(ack_timed_out_text);
      natsMsg_Destroy(kept.message);
    }
  }
  // Only the entries not yet due remain waiting.
  resends_.swap(later);
  return due;
}

std::optional<std::string> publish_ledger::take_failure_report() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (unreported_failures_ == 0) return std::nullopt;
  const uint64_t count = unreported_failures_;
  unreported_failures_ = 0;
  // One failure uses the singular text; more give the count together with the last reason.
  if (count == 1) return fmt::format(publish_failed_text, last_failure_);
  return fmt::format(publishes_failed_text, count, last_failure_);
}

uint64_t publish_ledger::take_unreported_failures() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(unreported_failures_, 0);
}

uint64_t publish_ledger::outstanding() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return deadlines_.size();
}

std::string publish_ledger::last_failure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return last_failure_;
}

int64_t publish_ledger::attempt_milliseconds(int64_t left) const noexcept {
  // With a 2000 ms timeout: 3000 ms left gives min(3000, 500) = 500; 0 left gives max(1, 0) = 1,
  // so a wait is never zero.
  return std::max<int64_t>(1, std::min(left, ack_timeout_.count() / attempts_per_timeout));
}

// Callers already hold mutex_.
void publish_ledger::count_failure(const std::string& reason) {
  ++unreported_failures_;
  last_failure_ = reason;
}

}  // namespace plumo::nats_sink
