// The NATS source instance: its connection and subscription, a JetStream durable pull consumer or
// a plain subject, and the packet decoder.
#pragma once

#include <nats/nats.h>
#include <plumo/plumo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "message_packet.hpp"
#include "nats_connection.hpp"
#include "nats_source_config.hpp"

namespace plumo::nats_source {

// How long one wait for messages of a plain subscription lasts before the stop flag is looked at
// again; also the pause after a failed fetch.
inline constexpr int64_t poll_slice_milliseconds = 50;
// How long one fetch from the consumer waits for messages. The client library (3.4) can corrupt
// its heap when a fetch times out while messages of its pull request are still arriving, which
// short waits on a busy replicated stream make frequent: a fetch waits long, and returns early
// anyway once the messages at hand are in.
inline constexpr int64_t fetch_wait_milliseconds = 1000;
// How long a stop lets a running fetch end by itself before it ends the subscription under it.
// Ending it strands what the server was still sending for that fetch until the consumer's
// acknowledgement wait sends it again, so it is kept for a fetch that waits on an idle stream.
inline constexpr std::chrono::milliseconds stop_grace{50};

class nats_source_object {
 public:
  // Reads the init text, connects and subscribes; with a stream, creates the durable consumer
  // when it is missing. Throws std::runtime_error with a text of nats_source_messages.hpp or
  // nats_messages.hpp, or the JSON library's parse error.
  static std::unique_ptr<nats_source_object> from_init(
      const plumo_plugin_init_parameters_t& parameters);
  ~nats_source_object();

  // Asks a running start to end after the packet in flight. A fetch still waiting for messages
  // after stop_grace is ended by ending the subscription. Called from the data callback it only
  // sets the flag.
  void request_stop() noexcept;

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
  // Marks a fetch as under way unless a stop came first (false).
  bool begin_fetch();
  void end_fetch() noexcept;
  static void hand_back(natsMsgList& list) noexcept;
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
  std::mutex fetch_mutex_;  // the stop flag's setting and the fetch below, between threads
  std::condition_variable fetch_ended_;
  bool in_fetch_ = false;
  std::thread::id start_thread_;
  packet_decoder decoder_;
  bool failing_ = false;  // the last wait failed and that was logged
};

}  // namespace plumo::nats_source
