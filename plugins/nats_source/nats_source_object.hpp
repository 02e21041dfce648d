// The NATS source instance: its connection and subscription, a JetStream durable pull consumer or
// a plain subject, and the packet decoder.
#pragma once

#include <nats/nats.h>
#include <plumo/plumo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "message_packet.hpp"
#include "nats_connection.hpp"
#include "nats_source_config.hpp"

namespace plumo::nats_source {

// How long one wait for messages lasts before the stop flag is looked at again.
inline constexpr int64_t poll_slice_milliseconds = 50;

class nats_source_object {
 public:
  // Reads the init text, connects and subscribes; with a stream, creates the durable consumer
  // when it is missing. Throws std::runtime_error with a text of nats_source_messages.hpp or
  // nats_messages.hpp, or the JSON library's parse error.
  static std::unique_ptr<nats_source_object> from_init(
      const plumo_plugin_init_parameters_t& parameters);
  ~nats_source_object();

  // Sends one packet per message until a stop. A stream's message is acknowledged after the data
  // callback returned; those fetched but not yet sent when the stop comes are handed back for
  // delivery at once. Returns 0; throws std::runtime_error (connection_lost_text) when the
  // connection closes for good. Whatever the data callback throws passes through.
  int32_t start(void* handle, void* context, plumo_source_data_callback_t callback);

  std::atomic<bool> stop_requested{false};
  std::string last_error_message;
  int32_t last_error_code = 0;

 private:
  nats_source_object(source_config config, nats::log_target log);

  void bind_consumer();
  void subscribe_plain();
  void run_stream(void* handle, void* context, plumo_source_data_callback_t callback);
  void run_plain(void* handle, void* context, plumo_source_data_callback_t callback);
  // Sends the packet of `message`; false (after logging) when it carries none.
  bool deliver(natsMsg* message, void* handle, void* context,
               plumo_source_data_callback_t callback);
  // A failed wait for messages: throws for a closed connection, logs any other failure once.
  void note_failure(natsStatus status);
  void note_success();
  bool stopping() const noexcept { return stop_requested.load(std::memory_order_relaxed); }

  source_config config_;
  nats::log_target log_;
  nats::nats_connection connection_;
  jsCtx* jetstream_ = nullptr;
  natsSubscription* subscription_ = nullptr;
  packet_decoder decoder_;
  bool failing_ = false;  // the last wait failed and that was logged
};

}  // namespace plumo::nats_source
