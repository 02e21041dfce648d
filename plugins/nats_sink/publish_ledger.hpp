// The JetStream publishes awaiting their acknowledgement, shared between the data calls and the
// client library's thread that delivers acknowledgements: each publish's deadline, the ones to
// send again, and the failures not yet reported.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace plumo::nats_sink {

class publish_ledger {
 public:
  using clock = std::chrono::steady_clock;

  struct resend {
    natsMsg* message;
    int64_t wait_milliseconds;  // what is left of its deadline, at least 1
  };

  explicit publish_ledger(std::chrono::milliseconds ack_timeout) : ack_timeout_(ack_timeout) {}
  ~publish_ledger();  // destroys the messages still waiting to be sent again
  publish_ledger(const publish_ledger&) = delete;
  publish_ledger& operator=(const publish_ledger&) = delete;

  // A first send: the publish's deadline starts now.
  void sent(natsMsg* message);
  // A send that the library refused outright: the caller keeps the message and reports why.
  void forget(natsMsg* message);
  void acknowledged(natsMsg* message);
  // A failed attempt. True when the message is kept to be sent again after `delay` (the failure
  // may pass and the deadline is not over); false when it counts as failed with `reason` and the
  // caller destroys the message.
  bool failed_attempt(natsMsg* message, bool may_pass, const std::string& reason,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // The messages due to be sent again. Those whose deadline has passed meanwhile count as failed
  // and are destroyed.
  std::vector<resend> take_resends();
  // The text of the failures since the last call, or nullopt when there were none.
  std::optional<std::string> take_failure_report();
  // How many failed since the last report or count; they count as reported from now on.
  uint64_t take_unreported_failures();

  uint64_t acknowledged_count() const noexcept {
    return acknowledged_.load(std::memory_order_relaxed);
  }
  // Publishes sent and neither acknowledged nor failed, those waiting to be sent again included.
  uint64_t outstanding() const;
  std::string last_failure() const;

  // How long one attempt waits: a quarter of the timeout, so that a publish whose answer was lost
  // with a server is sent a few more times before its deadline.
  int64_t attempt_milliseconds(int64_t left) const noexcept;

 private:
  void count_failure(const std::string& reason);

  const std::chrono::milliseconds ack_timeout_;
  mutable std::mutex mutex_;
  std::unordered_map<const natsMsg*, clock::time_point> deadlines_;
  struct waiting {
    natsMsg* message;
    clock::time_point due;
  };
  std::vector<waiting> resends_;
  std::atomic<uint64_t> acknowledged_{0};
  uint64_t unreported_failures_ = 0;
  std::string last_failure_;
};

}  // namespace plumo::nats_sink
