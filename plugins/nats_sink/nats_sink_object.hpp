// The NATS sink instance: its connection, the subject template, and either JetStream publishing
// with acknowledgements or plain publishing.
#pragma once

#include <nats/nats.h>
#include <plumo/plumo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "nats_connection.hpp"
#include "nats_sink_config.hpp"
#include "packet_message.hpp"
#include "publish_ledger.hpp"
#include "subject_template.hpp"

namespace plumo::nats_sink {

class nats_sink_object {
 public:
  // Reads the configuration, connects, and with a stream checks that the stream exists and
  // learns its subjects. Throws std::runtime_error with a text of the message headers or the
  // JSON library's parse error; a bad configuration fails before connecting.
  static std::unique_ptr<nats_sink_object> load(const plumo_plugin_init_parameters_t& parameters);
  ~nats_sink_object();

  // Publishes the packet and returns without waiting for its acknowledgement, unless
  // max_pending publishes await theirs. Reports the packets acknowledged so far (plain
  // publishing: published) to `progress` (may be null). Throws std::runtime_error, without
  // publishing the packet, for earlier publishes that failed since the last report, a subject the
  // packet cannot make, and a publish the client refuses.
  int32_t publish(void* context, plumo_sink_progress_callback_t progress,
                  const plumo_packet_t& packet);

  // Makes a data call that waits for acknowledgements give up.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }

  // Waits for every outstanding acknowledgement (at most ack_timeout_ms), then closes. PLUMO_OK
  // when every packet was acknowledged (plain publishing: handed to the server); otherwise logs
  // how many were not and returns PLUMO_FAILED.
  int32_t finish() noexcept;

  std::string last_error_message;
  int32_t last_error_code = 0;

 private:
  nats_sink_object(sink_config config, nats::log_target log);

  void start_jetstream();
  void check_subject(const std::string& subject);
  void publish_jetstream(natsMsg* message);
  void publish_plain(natsMsg* message);
  enum class send_result { sent, gave_up, refused };
  send_result send_attempt(natsMsg*& message, int64_t wait_milliseconds, bool resend_others,
                           natsStatus& refusal);
  void resend_waiting();
  void wait_jetstream();
  static void on_acknowledgement(jsCtx* context, natsMsg* message, jsPubAck* ack,
                                 jsPubAckErr* error, void* closure);

  sink_config config_;
  nats::log_target log_;
  subject_template subject_;
  std::string progress_name_;
  message_builder builder_;
  std::unique_ptr<publish_ledger> ledger_;
  nats::nats_connection connection_;
  jsCtx* jetstream_ = nullptr;
  std::vector<std::string> stream_subjects_;
  std::unordered_set<std::string> checked_subjects_;
  uint64_t published_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace plumo::nats_sink
