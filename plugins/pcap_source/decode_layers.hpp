// What the layer decoders share: the writer, where decoding stopped short, and each layer's entry.
#pragma once

#include <cstdint>

#include "address_text.hpp"
#include "byte_view.hpp"
#include "json_writer.hpp"

namespace plumo::pcap_source {

// The most VLAN tags, IPv6 extension headers, DNS records or name jumps any frame is walked for.
inline constexpr unsigned max_walk = 64;

struct decoder {
  // A constructor of its own: initialised as an aggregate, the writer's chunk was zeroed first.
  explicit decoder(fmt::memory_buffer& out) : json(out) {}

  json_writer json;
  const char* truncated = nullptr;  // the layer cut short or malformed, if any

  // Ends decoding at `layer` (a fixed name) because its bytes are missing or malformed.
  void stop(const char* layer) { truncated = layer; }
};

// Address members, their text written straight into the details.
template <size_t size>
void link_address_member(decoder& d, const char (&name)[size], const uint8_t* bytes, size_t count) {
  d.json.key(name);
  d.json.plain_text_from(sizeof(short_text::data),
                         [&](char* at) { return write_link_address(at, bytes, count); });
}
template <size_t size>
void ipv4_member(decoder& d, const char (&name)[size], const uint8_t* bytes) {
  d.json.key(name);
  d.json.plain_text_from(sizeof(short_text::data), [&](char* at) { return write_ipv4(at, bytes); });
}

// Each takes the bytes of its layer onwards, within what was captured.
void decode_link(decoder& d, int link_type, byte_view bytes);
void decode_ether_type(decoder& d, uint16_t ether_type, byte_view bytes);
void decode_ipv4(decoder& d, byte_view bytes);
void decode_ipv6(decoder& d, byte_view bytes);
// `length` is the transport's length as the network layer declares it; `bytes` holds at most that.
void decode_transport(decoder& d, uint8_t protocol, byte_view bytes, uint32_t length);
// The DNS message; `stream` when it came over TCP and starts with its two-byte length.
void decode_dns(decoder& d, byte_view bytes, bool stream);
// The first TLS record of a segment, if the bytes look like one (or the port says so).
void decode_tls(decoder& d, byte_view bytes, bool tls_port);

}  // namespace plumo::pcap_source
