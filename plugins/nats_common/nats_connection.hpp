// A client connection to NATS servers: made from the connection keys, logging what happens to it
// on the client library's threads, closed and freed when the object goes.
#pragma once

#include <nats/nats.h>
#include <plumo/plumo.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "connection_config.hpp"

namespace plumo::nats {

// Where log lines go: the init record's log callback (none when it is null).
struct log_target {
  plumo_log_callback_t callback = nullptr;
  void* context = nullptr;

  void line(int32_t level, const std::string& text) const noexcept;
};

// The client library's text for a failed call: its last error on this thread when it has one,
// else the status's own text.
std::string status_text(natsStatus status);

// What the client library's threads report to. Kept apart from the connection so that it can
// outlive it when the library has not confirmed that its threads are done with it.
class connection_events {
 public:
  explicit connection_events(log_target log) : log_(log) {}

  void log(int32_t level, const std::string& text) noexcept;
  // Nothing is logged from now on: the instance is going.
  void mute() noexcept;
  void note_closed() noexcept;
  // True once the library has called the closed callback, waiting at most `limit`.
  bool wait_closed(std::chrono::milliseconds limit) noexcept;

 private:
  log_target log_;
  std::mutex mutex_;
  std::condition_variable closed_changed_;
  bool muted_ = false;
  bool closed_ = false;
};

class nats_connection {
 public:
  // Connects to the first server of `config` that answers, under `client_name`, with the
  // configured security options; the client reconnects on its own for as long as it lives.
  // Throws std::runtime_error (cannot_connect_text, cannot_use_option_text) naming the servers
  // without their user information.
  nats_connection(const connection_config& config, const char* client_name, log_target log);
  ~nats_connection() { close(); }
  nats_connection(const nats_connection&) = delete;
  nats_connection& operator=(const nats_connection&) = delete;

  // Closes the connection (once) and frees it. True when the library confirmed that its threads
  // are done with the connection, so that what their callbacks reach may go too.
  bool close() noexcept;

  natsConnection* get() const noexcept { return connection_; }
  connection_events& events() noexcept { return *events_; }

 private:
  std::unique_ptr<connection_events> events_;
  natsConnection* connection_ = nullptr;
  bool confirmed_closed_ = true;
};

}  // namespace plumo::nats
