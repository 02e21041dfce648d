// Building a packet's message.
#include "packet_message.hpp"

#include <fmt/format.h>

#include <random>
#include <stdexcept>

#include "header_text.hpp"
#include "nats_connection.hpp"
#include "nats_handle.hpp"
#include "nats_sink_messages.hpp"

namespace plumo::nats_sink {

// Four 32-bit draws, each written as eight hex digits, give a 32-character id holding 128 random
// bits.
message_builder::message_builder() {
  std::random_device entropy;
  for (int word = 0; word < 4; ++word) {
    instance_id_ += fmt::format("{:08x}", static_cast<uint32_t>(entropy()));
  }
}

natsMsg* message_builder::build(const std::string& subject, const plumo_packet_t& packet) {
  // Null data is accepted only with a zero size, which makes a message with an empty body.
  if (packet.data == nullptr && packet.data_size != 0) throw std::runtime_error(null_data_text);
  natsMsg* raw = nullptr;
  const char* body = reinterpret_cast<const char*>(packet.data);
  const natsStatus status =
      natsMsg_Create(&raw, subject.c_str(), nullptr, body, static_cast<int>(packet.data_size));
  if (status != NATS_OK) {
    throw std::runtime_error(fmt::format(cannot_publish_text, nats::status_text(status)));
  }
  // The handle owns the new message, so a throw from any header below destroys it; release() at
  // the end hands ownership to the caller.
  nats::message_handle message(raw);
  set_text(raw, nats::header_packet_type, packet.packet_type);
  set_text(raw, nats::header_format, packet.format);
  set(raw, nats::header_timestamp_unit, fmt::format_int(packet.timestamp_unit).c_str());
  set(raw, nats::header_timestamp, fmt::format_int(packet.timestamp).c_str());
  set_text(raw, nats::header_metadata, packet.metadata);
  set_text(raw, nats::header_details, packet.details);
  // The id is the instance id, a dash, then the sequence after incrementing, so the first message
  // of an instance ends in "-1"; the string buffer is reused between calls.
  message_id_.assign(instance_id_).append(1, '-').append(fmt::format_int(++sequence_).c_str());
  set(raw, nats::header_message_id, message_id_.c_str());
  return message.release();
}

void message_builder::set_text(natsMsg* message, const char* key, const char* text) {
  if (text == nullptr) return;
  // Texts that are already header-safe are set as they are; others are escaped into the reused
  // escaped_ buffer first.
  if (nats::header_safe(text)) {
    set(message, key, text);
    return;
  }
  nats::escape_header_text(text, escaped_);
  set(message, key, escaped_.c_str());
}

void message_builder::set(natsMsg* message, const char* key, const char* value) {
  // Any failing header, the escaped ones included, aborts the build with the library's reason.
  const natsStatus status = natsMsgHeader_Set(message, key, value);
  if (status != NATS_OK) {
    throw std::runtime_error(fmt::format(cannot_publish_text, nats::status_text(status)));
  }
}

}  // namespace plumo::nats_sink
