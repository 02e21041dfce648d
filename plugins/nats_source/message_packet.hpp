// A message back into the packet the sink was given: the body is the payload, the headers hold
// every other field. Pure work on texts and bytes, apart from where they come from.
#pragma once

#include <plumo/plumo.h>

#include <string>

namespace plumo::nats_source {

// The values of a message's packet headers; null where a header is absent.
struct packet_headers {
  const char* packet_type = nullptr;
  const char* format = nullptr;
  const char* timestamp_unit = nullptr;
  const char* timestamp = nullptr;
  const char* metadata = nullptr;
  const char* details = nullptr;
};

class packet_decoder {
 public:
  // The packet of a message. Its pointers are borrowed from `headers`, `body` and this decoder,
  // valid until the next call. Throws std::runtime_error (a reason of nats_source_messages.hpp)
  // for a message without the timestamp headers, an integer header that is not one, and a text
  // header whose escapes are bad.
  plumo_packet_t decode(const packet_headers& headers, const char* body, int body_size);

 private:
  const char* text(const char* value, std::string& buffer, const char* name);

  std::string packet_type_;
  std::string format_;
  std::string metadata_;
  std::string details_;
};

}  // namespace plumo::nats_source
