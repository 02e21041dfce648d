// What the layer decoders share: the writer, where decoding stopped short, and each layer's entry.
#pragma once

#include <cstdint>

#include "byte_view.hpp"
#include "json_writer.hpp"

namespace plumo::pcap_source {

// The most VLAN tags, IPv6 extension headers, DNS records or name jumps any frame is walked for.
inline constexpr unsigned max_walk = 64;

struct decoder {
  json_writer json;
  const char* truncated = nullptr;  // the layer cut short or malformed, if any

  // Ends decoding at `layer` (a fixed name) because its bytes are missing or malformed.
  void stop(const char* layer) { truncated = layer; }
};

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
