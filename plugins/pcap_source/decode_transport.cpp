// Transport layers: TCP, UDP, ICMP and ICMPv6, and the choice of the application decoder.
#include "decode_layers.hpp"

namespace plumo::pcap_source {

namespace {

constexpr uint8_t protocol_icmp = 1;
constexpr uint8_t protocol_tcp = 6;
constexpr uint8_t protocol_udp = 17;
constexpr uint8_t protocol_icmpv6 = 58;
constexpr size_t tcp_header = 20;
constexpr size_t udp_header = 8;
// Indexed by bit number in TCP byte 13, with bit 0 being FIN and bit 7 being CWR.
constexpr const char* tcp_flag_names[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG", "ECE", "CWR"};

bool dns_port(uint16_t port) { return port == 53 || port == 5353; }

// The length argument is the transport length from the caller. payload_length is that length minus
// the header length, or 0 if the header would take all of it. For example, a length of 60 with a
// 20-byte header gives 40.
void write_tcp(decoder& d, byte_view bytes, size_t header_length, uint32_t length) {
  d.json.begin_object("tcp");
  d.json.member("source_port", bytes.be16(0));
  d.json.member("destination_port", bytes.be16(2));
  d.json.member("sequence_number", bytes.be32(4));
  d.json.member("acknowledgment_number", bytes.be32(8));
  d.json.member("header_length", header_length);
  d.json.begin_array("flags");
  for (unsigned bit = 0; bit < 8; ++bit) {
    // A flags byte of 0x12 sets bits 1 and 4, which lists SYN and ACK.
    if (bytes.u8(13) & (1u << bit)) d.json.plain_text(tcp_flag_names[bit]);
  }
  d.json.end();
  d.json.member("window", bytes.be16(14));
  d.json.member("checksum", bytes.be16(16));
  d.json.member("urgent_pointer", bytes.be16(18));
  d.json.member("payload_length", length > header_length ? length - header_length : 0);
  d.json.end();
}

void decode_tcp(decoder& d, byte_view bytes, uint32_t length) {
  if (!bytes.has(tcp_header)) return d.stop("tcp");
  // The data offset counts 32-bit words. The high nibble of 0x50 is 5, which gives 20 bytes; the
  // largest possible header is 60.
  const size_t header_length = (bytes.u8(12) >> 4) * 4u;
  // The fixed header is written before the header length is checked, so its fields appear even
  // when that length is bad.
  write_tcp(d, bytes, header_length, length);
  // An offset below 5, or options that run past the captured bytes, marks the frame truncated.
  if (header_length < tcp_header || !bytes.has(header_length)) return d.stop("tcp");
  if (length <= header_length) return;
  const byte_view payload = bytes.from(header_length);
  if (dns_port(bytes.be16(0)) || dns_port(bytes.be16(2))) return decode_dns(d, payload, true);
  // Every other payload is offered to the TLS decoder. Port 443 on either side lets a record start
  // shorter than three bytes count as plausible.
  decode_tls(d, payload, bytes.be16(0) == 443 || bytes.be16(2) == 443);
}

void decode_udp(decoder& d, byte_view bytes) {
  if (!bytes.has(udp_header)) return d.stop("udp");
  const uint16_t length = bytes.be16(4);
  d.json.begin_object("udp");
  d.json.member("source_port", bytes.be16(0));
  d.json.member("destination_port", bytes.be16(2));
  d.json.member("length", length);
  d.json.member("checksum", bytes.be16(6));
  d.json.end();
  // The UDP length covers the eight-byte header as well, so a value below 8 cannot be valid.
  if (length < udp_header) return d.stop("udp");
  if (length == udp_header || !(dns_port(bytes.be16(0)) || dns_port(bytes.be16(2)))) return;
  // first(length) keeps out any captured bytes beyond the UDP length, such as link padding.
  decode_dns(d, bytes.first(length).from(udp_header), false);
}

void decode_icmp(decoder& d, const char* name, byte_view bytes) {
  if (!bytes.has(4)) return d.stop(name);
  d.json.begin_object(name);
  d.json.member("type", bytes.u8(0));
  d.json.member("code", bytes.u8(1));
  d.json.member("checksum", bytes.be16(2));
  d.json.end();
}

}  // namespace

// A protocol outside these four writes nothing past the network layer.
void decode_transport(decoder& d, uint8_t protocol, byte_view bytes, uint32_t length) {
  switch (protocol) {
    case protocol_tcp:
      return decode_tcp(d, bytes, length);
    case protocol_udp:
      return decode_udp(d, bytes);
    case protocol_icmp:
      return decode_icmp(d, "icmp", bytes);
    case protocol_icmpv6:
      return decode_icmp(d, "icmpv6", bytes);
    default:
      return;
  }
}

}  // namespace plumo::pcap_source
