// Network layers: IPv4 and IPv6 (its extension headers walked to the transport).
#include "address_text.hpp"
#include "decode_layers.hpp"

namespace plumo::pcap_source {

namespace {

constexpr size_t ipv4_header = 20;
constexpr size_t ipv6_header = 40;
// The fragment offset is the low 13 bits and counts 8-byte units, so a raw value of 185 means byte
// 1480.
constexpr uint16_t fragment_offset_mask = 0x1fff;

// Only the three top bits are checked and only the ones that are set are listed, so an empty array
// means no flags.
void ipv4_flags(decoder& d, uint16_t flags_and_offset) {
  d.json.begin_array("flags");
  if (flags_and_offset & 0x8000) d.json.plain_text("reserved");
  if (flags_and_offset & 0x4000) d.json.plain_text("don't fragment");
  if (flags_and_offset & 0x2000) d.json.plain_text("more fragments");
  d.json.end();
}

// Reads fixed offsets 0 to 19, so the caller must already have checked has(ipv4_header). The
// header length is the low nibble times 4, so 0x45 gives 20.
void write_ipv4(decoder& d, byte_view bytes) {
  d.json.begin_object("ipv4");
  d.json.member("version", bytes.u8(0) >> 4);
  d.json.member("header_length", (bytes.u8(0) & 0xfu) * 4);
  d.json.member("total_length", bytes.be16(2));
  d.json.member("identification", bytes.be16(4));
  ipv4_flags(d, bytes.be16(6));
  d.json.member("fragment_offset", (bytes.be16(6) & fragment_offset_mask) * 8u);  // in bytes
  d.json.member("ttl", bytes.u8(8));
  d.json.member("protocol", bytes.u8(9));
  d.json.member("checksum", bytes.be16(10));
  ipv4_member(d, "source", bytes.data + 12);
  ipv4_member(d, "destination", bytes.data + 16);
  d.json.end();
}

// The extension headers between the fixed IPv6 header and the transport.
struct ipv6_chain {
  // Next-header values of the walked extension headers, filled up to `count`; the walk stops at
  // max_walk, so this never overflows.
  uint8_t headers[max_walk];
  unsigned count = 0;
  uint8_t next_header = 0;  // the transport's protocol once walked
  // The offset from the start of the fixed header to the next header to read; it starts just past
  // the fixed 40 bytes.
  size_t transport_at = ipv6_header;
  bool cut = false;             // an extension header runs past the bytes
  bool later_fragment = false;  // a fragment other than the first: no transport header here
  bool too_long = false;
};

// The extension headers the walk follows: hop-by-hop (0), routing (43), fragment (44),
// authentication (51) and destination options (60).
bool is_extension_header(uint8_t next_header) {
  return next_header == 0 || next_header == 43 || next_header == 44 || next_header == 51 ||
         next_header == 60;
}

// A fragment header is always 8 bytes. Authentication counts 4-byte units minus two, so a length
// byte of 4 gives 24. The others count 8-byte units beyond the first, so 1 gives 16.
size_t extension_length(uint8_t header, byte_view at) {
  if (header == 44) return 8;
  if (header == 51) return (at.u8(1) + 2u) * 4;
  return (at.u8(1) + 1u) * 8;
}

ipv6_chain walk_extension_headers(byte_view packet) {
  ipv6_chain chain;
  chain.next_header = packet.u8(6);
  while (is_extension_header(chain.next_header)) {
    if (chain.count == max_walk) {
      chain.too_long = true;
      break;
    }
    const byte_view at = packet.from(chain.transport_at);
    // Both the length byte and the whole header must be present before the next-header byte is
    // read and the offset advances.
    if (!at.has(2) || !at.has(extension_length(chain.next_header, at))) {
      chain.cut = true;
      break;
    }
    // A nonzero offset in the fragment header marks a later fragment, which carries no transport
    // header of its own.
    if (chain.next_header == 44 && (at.be16(2) & 0xfff8) != 0) chain.later_fragment = true;
    chain.headers[chain.count++] = chain.next_header;
    chain.transport_at += extension_length(chain.next_header, at);
    chain.next_header = at.u8(0);
  }
  return chain;
}

void write_ipv6(decoder& d, byte_view bytes, const ipv6_chain& chain) {
  const uint32_t first_word = bytes.be32(0);
  d.json.begin_object("ipv6");
  d.json.member("version", first_word >> 28);
  d.json.member_text("source", ipv6_text(bytes.data + 8).view());
  d.json.member_text("destination", ipv6_text(bytes.data + 24).view());
  d.json.member("hop_limit", bytes.u8(7));
  // This is the fixed header's own value; the chain's next_header is the protocol found after the
  // walk.
  d.json.member("next_header", bytes.u8(6));
  d.json.member("payload_length", bytes.be16(4));
  d.json.member("traffic_class", (first_word >> 20) & 0xffu);
  d.json.member("flow_label", first_word & 0xfffffu);
  if (chain.count != 0) {
    d.json.begin_array("extension_headers");
    for (unsigned i = 0; i < chain.count; ++i) d.json.number(chain.headers[i]);
    d.json.end();
  }
  d.json.end();
}

}  // namespace

void decode_ipv4(decoder& d, byte_view bytes) {
  if (!bytes.has(ipv4_header)) return d.stop("ipv4");
  write_ipv4(d, bytes);
  const size_t header_length = (bytes.u8(0) & 0xfu) * 4;
  // A total length of 0 comes from segmentation offload: the captured bytes are the packet.
  const size_t total_length = bytes.be16(2) != 0 ? bytes.be16(2) : bytes.size;
  // A header length under 20, or one beyond the total, is malformed, so ipv4 is recorded as the
  // layer that stopped.
  if (header_length < ipv4_header || total_length < header_length) return d.stop("ipv4");
  if (!bytes.has(header_length)) return d.stop("ipv4");
  // A nonzero offset means a later fragment: the header is shown but nothing is decoded, and
  // nothing is marked truncated.
  if ((bytes.be16(6) & fragment_offset_mask) != 0) return;
  // The declared length is passed separately because fewer bytes may have been captured; a total
  // of 60 with a header of 20 gives 40.
  decode_transport(d, bytes.u8(9), bytes.first(total_length).from(header_length),
                   static_cast<uint32_t>(total_length - header_length));
}

void decode_ipv6(decoder& d, byte_view bytes) {
  if (!bytes.has(ipv6_header)) return d.stop("ipv6");
  // A payload length of 0 (a jumbogram or offload): the captured bytes are the packet.
  const size_t total_length = bytes.be16(4) != 0 ? ipv6_header + bytes.be16(4) : bytes.size;
  const byte_view packet = bytes.first(total_length);
  // The walk only sees the declared packet, so no extension header can be read from bytes past the
  // payload length.
  const ipv6_chain chain = walk_extension_headers(packet);
  // The header is written before the cut check, so its fields still appear when decoding stops at
  // ipv6.
  write_ipv6(d, bytes, chain);
  if (chain.cut) return d.stop("ipv6");
  if (chain.later_fragment || chain.too_long) return;
  // With a payload of 32 and one 8-byte hop-by-hop header, transport_at is 48 and the transport
  // length is 72 - 48 = 24.
  decode_transport(d, chain.next_header, packet.from(chain.transport_at),
                   static_cast<uint32_t>(total_length - chain.transport_at));
}

}  // namespace plumo::pcap_source
