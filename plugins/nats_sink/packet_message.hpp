// A packet as a message: the payload is the body, every other field a header, and each message
// carries an id unique to this instance so that the stream drops a resent duplicate.
#pragma once

#include <nats/nats.h>
#include <plumo/plumo.h>

#include <cstdint>
#include <string>

namespace plumo::nats_sink {

class message_builder {
 public:
  // The instance id is 128 random bits.
  message_builder();

  // A new message on `subject` for the packet, its id ending with the next sequence number.
  // The caller owns it. Throws std::runtime_error (null_data_text, cannot_publish_text).
  natsMsg* build(const std::string& subject, const plumo_packet_t& packet);

  const std::string& instance_id() const noexcept { return instance_id_; }

 private:
  // Sets a text header, escaped when it has to be; a null text sets nothing.
  void set_text(natsMsg* message, const char* key, const char* text);
  void set(natsMsg* message, const char* key, const char* value);

  std::string instance_id_;
  uint64_t sequence_ = 0;
  std::string escaped_;
  std::string message_id_;
};

}  // namespace plumo::nats_sink
