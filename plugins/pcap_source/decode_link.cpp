// Link layers: Ethernet with its VLAN tags, Linux cooked headers v1 and v2, loopback, raw IP, ARP.
#include <pcap/dlt.h>

#include "decode_layers.hpp"

namespace plumo::pcap_source {

namespace {

// Listed next to DLT_RAW so that raw IP reaches decode_raw_ip whichever of the two values the
// library reports for a file.
constexpr int linktype_raw =
    101;  // raw IP as capture files name it; the library maps it to DLT_RAW
constexpr uint16_t ether_ipv4 = 0x0800;
constexpr uint16_t ether_arp = 0x0806;
constexpr uint16_t ether_ipv6 = 0x86dd;
constexpr uint16_t ether_vlan = 0x8100;
constexpr uint16_t ether_qinq = 0x88a8;
constexpr uint16_t ether_qinq_old = 0x9100;
constexpr uint16_t first_ether_type = 0x0600;  // below: an 802.3 length or a cooked pseudo-type
constexpr uint16_t arphrd_netlink = 824;       // cooked netlink: the protocol is a netlink family
constexpr size_t max_link_address = 8;         // the address field's size in cooked headers

// Writes a "vlan" array with one object per tag. Each tag is four bytes: a control word whose top
// three bits are the priority and whose low twelve bits are the id, then the EtherType that
// follows it. For example, control bytes 0xa0 0x64 give priority 5 and id 100.
void decode_vlan_tags(decoder& d, uint16_t ether_type, byte_view bytes) {
  d.json.begin_array("vlan");
  for (unsigned count = 0;
       ether_type == ether_vlan || ether_type == ether_qinq || ether_type == ether_qinq_old;
       ++count) {
    // If a frame holds max_walk tags, the array is closed and the payload is left undecoded, with
    // no truncation mark.
    if (count == max_walk) return d.json.end();
    // The array stays open here; decode_frame's close_to(1) closes it.
    if (!bytes.has(4)) return d.stop("vlan");
    d.json.begin_object();
    d.json.member("id", bytes.be16(0) & 0xfffu);
    d.json.member("priority", bytes.u8(0) >> 5);
    d.json.end();
    ether_type = bytes.be16(2);
    bytes = bytes.from(4);
  }
  d.json.end();
  // The loop ends only on a type that is not a VLAN type, so this call cannot come back into
  // decode_vlan_tags.
  decode_ether_type(d, ether_type, bytes);
}

// The fixed part is eight bytes: hardware type, protocol type, hardware address length (byte 4),
// protocol address length (byte 5) and operation (bytes 6 and 7).
void decode_arp(decoder& d, byte_view bytes) {
  if (!bytes.has(8)) return d.stop("arp");
  d.json.begin_object("arp");
  d.json.member("hardware_type", bytes.be16(0));
  d.json.member("protocol_type", bytes.be16(2));
  d.json.member("operation", bytes.be16(6));
  const bool ethernet_ipv4 =
      bytes.be16(0) == 1 && bytes.be16(2) == ether_ipv4 && bytes.u8(4) == 6 && bytes.u8(5) == 4;
  // For any other pairing of hardware and protocol, the object keeps only the header fields and
  // nothing is marked truncated.
  if (!ethernet_ipv4) return d.json.end();
  // The addresses are 6 + 4 + 6 + 4 bytes after the first eight, which makes 28.
  if (!bytes.has(28)) return d.stop("arp");
  link_address_member(d, "sender_mac", bytes.data + 8, 6);
  ipv4_member(d, "sender_ip", bytes.data + 14);
  link_address_member(d, "target_mac", bytes.data + 18, 6);
  ipv4_member(d, "target_ip", bytes.data + 24);
  d.json.end();
}

// The destination occupies bytes 0 to 5, the source bytes 6 to 11 and the type bytes 12 and 13;
// the source is written first.
void decode_ethernet(decoder& d, byte_view bytes) {
  if (!bytes.has(14)) return d.stop("ethernet");
  const uint16_t ether_type = bytes.be16(12);
  d.json.begin_object("ethernet");
  link_address_member(d, "source", bytes.data + 6, 6);
  link_address_member(d, "destination", bytes.data, 6);
  d.json.member("ether_type", ether_type);
  d.json.end();
  // A value below 0x0600 is an 802.3 length, so the payload is not decoded.
  if (ether_type >= first_ether_type) decode_ether_type(d, ether_type, bytes.from(14));
}

// Shared by both cooked header versions. The payload is decoded only when the protocol field holds
// a real EtherType.
void decode_cooked_payload(decoder& d, uint16_t address_type, uint16_t protocol, byte_view bytes) {
  if (address_type != arphrd_netlink && protocol >= first_ether_type) {
    decode_ether_type(d, protocol, bytes);
  }
}

// The version 1 layout: packet type at 0, address type at 2, address length at 4, eight address
// bytes at 6 to 13, and the protocol at 14.
void decode_linux_sll(decoder& d, byte_view bytes) {
  if (!bytes.has(16)) return d.stop("linux_sll");
  const uint16_t address_type = bytes.be16(2);
  const uint16_t protocol = bytes.be16(14);
  d.json.begin_object("linux_sll");
  d.json.member("packet_type", bytes.be16(0));
  d.json.member("address_type", address_type);
  link_address_member(d, "address", bytes.data + 6,
                      std::min<size_t>(bytes.be16(4), max_link_address));
  d.json.member("protocol", protocol);
  d.json.end();
  decode_cooked_payload(d, address_type, protocol, bytes.from(16));
}

// The version 2 layout: protocol at 0, interface index at 4, address type at 8, packet type at 10,
// address length at 11 and eight address bytes at 12 to 19.
void decode_linux_sll2(decoder& d, byte_view bytes) {
  if (!bytes.has(20)) return d.stop("linux_sll2");
  const uint16_t protocol = bytes.be16(0);
  const uint16_t address_type = bytes.be16(8);
  d.json.begin_object("linux_sll2");
  d.json.member("protocol", protocol);
  d.json.member("interface_index", bytes.be32(4));
  d.json.member("address_type", address_type);
  d.json.member("packet_type", bytes.u8(10));
  link_address_member(d, "address", bytes.data + 12,
                      std::min<size_t>(bytes.u8(11), max_link_address));
  d.json.end();
  decode_cooked_payload(d, address_type, protocol, bytes.from(20));
}

// Raw IP: the version nibble tells IPv4 from IPv6.
void decode_raw_ip(decoder& d, byte_view bytes) {
  if (!bytes.has(1)) return d.stop("ip");
  // A first byte of 0x45 gives version 4. Versions other than 4 and 6 write nothing further and
  // are not marked truncated.
  const int version = bytes.u8(0) >> 4;
  if (version == 4) decode_ipv4(d, bytes);
  if (version == 6) decode_ipv6(d, bytes);
}

// The address family in four bytes: in the capturing host's order (NULL) or the network's (LOOP).
void decode_loopback(decoder& d, byte_view bytes, bool network_order) {
  if (!bytes.has(4)) return d.stop("loopback");
  uint32_t family = network_order ? bytes.be32(0) : bytes.le32(0);
  // A little-endian read of a big-endian small value lands above 0xffff, and rereading it
  // big-endian recovers the value. For example, family 2 stored big-endian reads as 0x02000000
  // little-endian.
  if (!network_order && family > 0xffff) family = bytes.be32(0);  // written big-endian
  d.json.begin_object("loopback");
  d.json.member("family", family);
  d.json.end();
  if (family == 2) decode_ipv4(d, bytes.from(4));
  // IPv6's value differs between the systems that write this header.
  if (family == 24 || family == 28 || family == 30) decode_ipv6(d, bytes.from(4));
}

}  // namespace

// Called from the Ethernet, VLAN and cooked decoders. An unknown type adds nothing after the layer
// already written.
void decode_ether_type(decoder& d, uint16_t ether_type, byte_view bytes) {
  switch (ether_type) {
    case ether_ipv4:
      return decode_ipv4(d, bytes);
    case ether_ipv6:
      return decode_ipv6(d, bytes);
    case ether_arp:
      return decode_arp(d, bytes);
    case ether_vlan:
    case ether_qinq:
    case ether_qinq_old:
      return decode_vlan_tags(d, ether_type, bytes);
    default:
      return;
  }
}

// An unknown link type leaves the details with only the frame member.
void decode_link(decoder& d, int link_type, byte_view bytes) {
  switch (link_type) {
    case DLT_EN10MB:
      return decode_ethernet(d, bytes);
    case DLT_LINUX_SLL:
      return decode_linux_sll(d, bytes);
    case DLT_LINUX_SLL2:
      return decode_linux_sll2(d, bytes);
    case DLT_NULL:
      return decode_loopback(d, bytes, false);
    case DLT_LOOP:
      return decode_loopback(d, bytes, true);
    case DLT_RAW:
    case linktype_raw:
    case DLT_IPV4:
    case DLT_IPV6:
      return decode_raw_ip(d, bytes);
    default:
      return;
  }
}

}  // namespace plumo::pcap_source
