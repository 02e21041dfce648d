// The frame decoder on crafted frames of every link type and layer: exact members, truncation at
// every byte, canonical IPv6 text, name compression loops, time stamps; and once on a real capture.
#include "frame_decoder.hpp"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame_decoder_support.hpp"

namespace plumo::pcap_source {
namespace {

using nlohmann::json;
using testing::decode_hex;

// One row of a table: name becomes the test name through case_name and PrintTo, link_type picks
// the decoder's first layer, hex is the whole frame as from_hex reads it, and expected is JSON
// text.
struct decode_case {
  std::string name;
  // A DLT_ value from pcap/dlt.h, or a bare number such as linktype_raw or 147.
  int link_type;
  // Hex digits in pairs; the spaces only group header fields for reading.
  std::string hex;
  std::string expected;  // every member but "frame"
};

// Passed as a link type whose frames begin directly at an IP header, as the
// linktype_raw_ipv6_icmpv6 case shows alongside DLT_RAW and DLT_IPV6.
constexpr int linktype_raw = 101;

// Pieces shared by several frames.
const std::string ethernet_1_to_2 = "00005e005302 00005e005301 ";
// Worked fields: payload length 00 0c = 12, next header 0x11 = 17 for UDP, hop limit 0x40 = 64,
// both addresses ::1; then UDP ports 0x9c40 = 40000 and 0x1f90 = 8080, length 12 = 8 header bytes
// plus the 4 payload bytes, and checksum 0x1234 = 4660.
const std::string ipv6_udp_loopback =
    "6000000000 0c 11 40 00000000000000000000000000000001 00000000000000000000000000000001 "
    "9c40 1f90 000c 1234 6869210a";
// Only the ipv6 and udp members, without braces, so a case wraps them after its own link-layer
// member; every case that uses ipv6_udp_loopback expects exactly this text.
const std::string ipv6_udp_loopback_json =
    R"("ipv6": {"version": 6, "source": "::1", "destination": "::1", "hop_limit": 64,
       "next_header": 17, "payload_length": 12, "traffic_class": 0, "flow_label": 0},
       "udp": {"source_port": 40000, "destination_port": 8080, "length": 12, "checksum": 4660})";
// A label with a quote, a backslash, a control byte and 0xff; then the root name.
const std::string dns_query_odd_names =
    "4500003e 0000 4000 4011 1234 7f000001 7f000001 9c40 0035 002a 59de 0007 0100 0002 0000 0000 "
    "0000 07 6122625c6301ff 03 636f6d 00 0001 0001 00 0002 0001";
// Sixty-four zero digits; from_hex pairs them into 32 bytes without needing spaces.
const std::string zero_random(64, '0');  // a hello's 32 random bytes

std::string ipv4_loopback_json(int total_length, int protocol) {
  return R"("ipv4": {"version": 4, "header_length": 20, "total_length": )" +
         std::to_string(total_length) +
         R"(, "identification": 0, "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64,
            "protocol": )" +
         std::to_string(protocol) +
         R"(, "checksum": 4660, "source": "127.0.0.1", "destination": "127.0.0.1"})";
}

// Each row covers one link framing. The 88a8 tag 6064 splits into priority 3 from its top three
// bits and id 100 from its low twelve, and the 8100 tag 00c8 into id 200. DLT_NULL's family
// decodes in either byte order: 02000000 reads as 2 little-endian and 0000001e as 30 big-endian,
// while DLT_LOOP's 00000018 is 24 in network order. The cooked-v1 address length 0006 limits the
// 8-byte field to six bytes. An ether_type of 0x0026 = 38 is an 802.3 length, so decoding stops
// after ethernet, as it also does for 0x88cc.
const std::vector<decode_case> link_cases = {
    {"ethernet_ipv4_udp_dns_query", DLT_EN10MB,
     ethernet_1_to_2 + "0800 45000039 3c1d 4000 4011 1224 c000020a c6336435 cf84 0035 0025 59de "
                       "1a2b 0100 0001 0000 0000 0000 076578616d706c6503636f6d00 0001 0001",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 2048},
         "ipv4": {"version": 4, "header_length": 20, "total_length": 57, "identification": 15389,
                  "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64, "protocol": 17,
                  "checksum": 4644, "source": "192.0.2.10", "destination": "198.51.100.53"},
         "udp": {"source_port": 53124, "destination_port": 53, "length": 37, "checksum": 23006},
         "dns": {"id": 6699, "flags": 256, "query": true, "opcode": 0, "rcode": 0,
                 "question_count": 1, "answer_count": 0, "authority_count": 0,
                 "additional_count": 0,
                 "questions": [{"name": "example.com", "type": 1, "class": 1}]}})"},
    {"stacked_vlan_tags_ipv4_icmp", DLT_EN10MB,
     ethernet_1_to_2 + "88a8 6064 8100 00c8 0800 4500001c 0001 0000 4001 1234 c0000201 c0000202 "
                       "0800 f7fe 0001 0001",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 34984},
         "vlan": [{"id": 100, "priority": 3}, {"id": 200, "priority": 0}],
         "ipv4": {"version": 4, "header_length": 20, "total_length": 28, "identification": 1,
                  "flags": [], "fragment_offset": 0, "ttl": 64, "protocol": 1, "checksum": 4660,
                  "source": "192.0.2.1", "destination": "192.0.2.2"},
         "icmp": {"type": 8, "code": 0, "checksum": 63486}})"},
    {"ethernet_arp_request", DLT_EN10MB,
     "ffffffffffff 00005e005301 0806 0001 0800 06 04 0001 00005e005301 c000020a 000000000000 "
     "c0000201",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "ff:ff:ff:ff:ff:ff",
                      "ether_type": 2054},
         "arp": {"hardware_type": 1, "protocol_type": 2048, "operation": 1,
                 "sender_mac": "00:00:5e:00:53:01", "sender_ip": "192.0.2.10",
                 "target_mac": "00:00:00:00:00:00", "target_ip": "192.0.2.1"}})"},
    {"linux_cooked_v1_ipv4_tcp_syn", DLT_LINUX_SLL,
     "0000 0304 0006 0a0b0c0d0e0f 0000 0800 "
     "4500003c 1a2b 4000 4006 1234 7f000001 7f000001 "
     "c350 1f90 00000064 00000000 a002 ffd7 fe30 0000 020405b4 0402080a 00000001 00000000 01030307",
     R"({"linux_sll": {"packet_type": 0, "address_type": 772, "address": "0a:0b:0c:0d:0e:0f",
                       "protocol": 2048},
         "ipv4": {"version": 4, "header_length": 20, "total_length": 60, "identification": 6699,
                  "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64, "protocol": 6,
                  "checksum": 4660, "source": "127.0.0.1", "destination": "127.0.0.1"},
         "tcp": {"source_port": 50000, "destination_port": 8080, "sequence_number": 100,
                 "acknowledgment_number": 0, "header_length": 40, "flags": ["SYN"],
                 "window": 65495, "checksum": 65072, "urgent_pointer": 0, "payload_length": 0}})"},
    {"linux_cooked_v2_ipv6_udp", DLT_LINUX_SLL2,
     "86dd 0000 00000001 0304 04 06 000000000000 0000 " + ipv6_udp_loopback,
     R"({"linux_sll2": {"protocol": 34525, "interface_index": 1, "address_type": 772,
                        "packet_type": 4, "address": "00:00:00:00:00:00"}, )" +
         ipv6_udp_loopback_json + "}"},
    {"bsd_loopback_host_order_little_endian_ipv4", DLT_NULL,
     "02000000 45000020 0000 4000 4011 1234 7f000001 7f000001 270f 22b8 000c 1234 61626364",
     R"({"loopback": {"family": 2},
         "ipv4": {"version": 4, "header_length": 20, "total_length": 32, "identification": 0,
                  "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64, "protocol": 17,
                  "checksum": 4660, "source": "127.0.0.1", "destination": "127.0.0.1"},
         "udp": {"source_port": 9999, "destination_port": 8888, "length": 12, "checksum": 4660}})"},
    {"bsd_loopback_host_order_big_endian_ipv6", DLT_NULL, "0000001e " + ipv6_udp_loopback,
     R"({"loopback": {"family": 30}, )" + ipv6_udp_loopback_json + "}"},
    {"loopback_network_order_ipv6", DLT_LOOP, "00000018 " + ipv6_udp_loopback,
     R"({"loopback": {"family": 24}, )" + ipv6_udp_loopback_json + "}"},
    {"raw_ipv4_icmp_beyond_the_snap_length", DLT_RAW,
     "45000054 abcd 0000 4001 1234 7f000001 7f000001 0000 1234 0001 0002",
     R"({"ipv4": {"version": 4, "header_length": 20, "total_length": 84, "identification": 43981,
                  "flags": [], "fragment_offset": 0, "ttl": 64, "protocol": 1, "checksum": 4660,
                  "source": "127.0.0.1", "destination": "127.0.0.1"},
         "icmp": {"type": 0, "code": 0, "checksum": 4660}})"},
    {"linktype_raw_ipv6_icmpv6", linktype_raw,
     "6000000000083a40 fe800000000000000000000000000001 ff020000000000000000000000000001 "
     "8000 1234 0001 0001",
     R"({"ipv6": {"version": 6, "source": "fe80::1", "destination": "ff02::1", "hop_limit": 64,
                  "next_header": 58, "payload_length": 8, "traffic_class": 0, "flow_label": 0},
         "icmpv6": {"type": 128, "code": 0, "checksum": 4660}})"},
    {"ipv6_extension_headers_first_fragment", DLT_IPV6,
     "6a812345001c0040 20010db8000000000000000000000001 20010db8000000000000000000000002 "
     "2c00 0104 00000000 1100 0001 12345678 04d2 162e 000c 0000 01020304",
     R"({"ipv6": {"version": 6, "source": "2001:db8::1", "destination": "2001:db8::2",
                  "hop_limit": 64, "next_header": 0, "payload_length": 28, "traffic_class": 168,
                  "flow_label": 74565, "extension_headers": [0, 44]},
         "udp": {"source_port": 1234, "destination_port": 5678, "length": 12, "checksum": 0}})"},
    {"ipv6_later_fragment_has_no_transport", DLT_IPV6,
     "60000000001c0040 20010db8000000000000000000000001 20010db8000000000000000000000002 "
     "2c00 0104 00000000 1100 05c8 12345678 aabbccdd eeff0011 22334455",
     R"({"ipv6": {"version": 6, "source": "2001:db8::1", "destination": "2001:db8::2",
                  "hop_limit": 64, "next_header": 0, "payload_length": 28, "traffic_class": 0,
                  "flow_label": 0, "extension_headers": [0, 44]}})"},
    {"ipv4_later_fragment_has_no_transport", DLT_RAW,
     "45000020 0001 20b9 4011 1234 c0000201 c0000202 0035 0035 0000 0000 00000000",
     R"({"ipv4": {"version": 4, "header_length": 20, "total_length": 32, "identification": 1,
                  "flags": ["more fragments"], "fragment_offset": 1480, "ttl": 64,
                  "protocol": 17, "checksum": 4660, "source": "192.0.2.1",
                  "destination": "192.0.2.2"}})"},
    {"ethernet_padding_is_not_tcp_payload", DLT_EN10MB,
     ethernet_1_to_2 + "0800 45000028 0000 4000 4006 1234 7f000001 7f000001 "
                       "01bb c000 00000001 00000002 5010 0200 abcd 0000 160303000000",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 2048}, )" +
         ipv4_loopback_json(40, 6) + R"(,
         "tcp": {"source_port": 443, "destination_port": 49152, "sequence_number": 1,
                 "acknowledgment_number": 2, "header_length": 20, "flags": ["ACK"],
                 "window": 512, "checksum": 43981, "urgent_pointer": 0, "payload_length": 0}})"},
    {"unknown_ether_type_stops_after_ethernet", DLT_EN10MB, ethernet_1_to_2 + "88cc 0207 0400",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 35020}})"},
    {"ieee_802_3_length_stops_after_ethernet", DLT_EN10MB, ethernet_1_to_2 + "0026 4242 0300",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 38}})"},
    {"unknown_link_type_has_only_the_frame", 147, "45000014 0000 4000 4006 1234 7f000001 7f000001",
     "{}"},
};

const std::vector<decode_case> application_cases = {
    {"tls_client_hello_on_port_443", DLT_EN10MB,
     ethernet_1_to_2 + "0800 45000087 3c1d 4000 4006 1234 7f000001 7f000001 "
                       "c000 01bb 000003e8 000007d0 5018 0200 abcd 0000 "
                       "160301005a 01000056 0303 000102030405060708090a0b0c0d0e0f"
                       "101112131415161718191a1b1c1d1e1f 00 0006 1301 1302 c02f 0100 0027 "
                       "0000 0010 000e 00 000b 6578616d706c652e636f6d 002b 0005 04 0304 0303 "
                       "000a 0006 0004 001d 0017",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 2048},
         "ipv4": {"version": 4, "header_length": 20, "total_length": 135, "identification": 15389,
                  "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64, "protocol": 6,
                  "checksum": 4660, "source": "127.0.0.1", "destination": "127.0.0.1"},
         "tcp": {"source_port": 49152, "destination_port": 443, "sequence_number": 1000,
                 "acknowledgment_number": 2000, "header_length": 20, "flags": ["PSH", "ACK"],
                 "window": 512, "checksum": 43981, "urgent_pointer": 0, "payload_length": 95},
         "tls": {"content_type": 22, "version": 769, "length": 90,
                 "handshake": {"type": 1, "length": 86, "version": 771,
                               "server_name": "example.com", "supported_versions": [772, 771],
                               "cipher_suites": [4865, 4866, 49199]}}})"},
    {"tls_server_hello_recognised_off_port_443", DLT_RAW,
     "4500005f 0000 4000 4006 1234 7f000001 7f000001 20fb c350 00000001 00000001 5018 0200 abcd "
     "0000 1603030032 0200002e 0303 " +
         zero_random + " 00 1301 00 0006 002b 0002 0304",
     "{" + ipv4_loopback_json(95, 6) + R"(,
         "tcp": {"source_port": 8443, "destination_port": 50000, "sequence_number": 1,
                 "acknowledgment_number": 1, "header_length": 20, "flags": ["PSH", "ACK"],
                 "window": 512, "checksum": 43981, "urgent_pointer": 0, "payload_length": 55},
         "tls": {"content_type": 22, "version": 771, "length": 50,
                 "handshake": {"type": 2, "length": 46, "version": 771, "cipher_suite": 4865,
                               "supported_version": 772}}})"},
    {"dns_over_tcp_cname_and_a", DLT_RAW,
     "45000069 0000 4000 4006 1234 7f000001 7f000001 0035 9c40 00000007 00000009 5018 0200 abcd "
     "0000 003f 0102 8580 0001 0002 0000 0000 03777777076578616d706c6503636f6d00 0001 0001 "
     "c00c 0005 0001 0000003c 0002 c010 c010 0001 0001 00000e10 0004 cb007150",
     "{" + ipv4_loopback_json(105, 6) + R"(,
         "tcp": {"source_port": 53, "destination_port": 40000, "sequence_number": 7,
                 "acknowledgment_number": 9, "header_length": 20, "flags": ["PSH", "ACK"],
                 "window": 512, "checksum": 43981, "urgent_pointer": 0, "payload_length": 65},
         "dns": {"id": 258, "flags": 34176, "query": false, "opcode": 0, "rcode": 0,
                 "question_count": 1, "answer_count": 2, "authority_count": 0,
                 "additional_count": 0,
                 "questions": [{"name": "www.example.com", "type": 1, "class": 1}],
                 "answers": [{"name": "www.example.com", "type": 5, "class": 1, "ttl": 60,
                              "data_length": 2, "target": "example.com"},
                             {"name": "example.com", "type": 1, "class": 1, "ttl": 3600,
                              "data_length": 4, "address": "203.0.113.80"}]}})"},
    {"ethernet_ipv6_udp_dns_aaaa_answer", DLT_EN10MB,
     "00005e005301 00005e005302 86dd 6001234500411140 20010db8000000000000000000000053 "
     "20010db800000000000000000000000a 0035 9c40 0041 59de beef 8180 0001 0001 0000 0000 "
     "076578616d706c6503636f6d00 001c 0001 c00c 001c 0001 0000012c 0010 "
     "20010db8000000000000000000000080",
     R"({"ethernet": {"source": "00:00:5e:00:53:02", "destination": "00:00:5e:00:53:01",
                      "ether_type": 34525},
         "ipv6": {"version": 6, "source": "2001:db8::53", "destination": "2001:db8::a",
                  "hop_limit": 64, "next_header": 17, "payload_length": 65, "traffic_class": 0,
                  "flow_label": 74565},
         "udp": {"source_port": 53, "destination_port": 40000, "length": 65, "checksum": 23006},
         "dns": {"id": 48879, "flags": 33152, "query": false, "opcode": 0, "rcode": 0,
                 "question_count": 1, "answer_count": 1, "authority_count": 0,
                 "additional_count": 0,
                 "questions": [{"name": "example.com", "type": 28, "class": 1}],
                 "answers": [{"name": "example.com", "type": 28, "class": 1, "ttl": 300,
                              "data_length": 16, "address": "2001:db8::80"}]}})"},
    {"dns_names_escaped_and_the_root", DLT_RAW, dns_query_odd_names,
     "{" + ipv4_loopback_json(62, 17) + R"(,
         "udp": {"source_port": 40000, "destination_port": 53, "length": 42, "checksum": 23006},
         "dns": {"id": 7, "flags": 256, "query": true, "opcode": 0, "rcode": 0,
                 "question_count": 2, "answer_count": 0, "authority_count": 0,
                 "additional_count": 0,
                 "questions": [{"name": "a\"b\\c\u0001\u00ff.com", "type": 1, "class": 1},
                               {"name": ".", "type": 2, "class": 1}]}})"},
};

// Frames cut short or with a malformed length: what came before stays, and the layer is named.
const std::vector<decode_case> malformed_cases = {
    {"ipv4_header_length_below_20", DLT_RAW,
     "44000028 0000 4000 4006 1234 7f000001 7f000001 0001 0002 00000003 00000004 5010 0200 abcd "
     "0000",
     R"({"ipv4": {"version": 4, "header_length": 16, "total_length": 40, "identification": 0,
                  "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64, "protocol": 6,
                  "checksum": 4660, "source": "127.0.0.1", "destination": "127.0.0.1"},
         "truncated": "ipv4"})"},
    {"ipv4_total_length_below_its_header", DLT_RAW,
     "45000010 0000 4000 4006 1234 7f000001 7f000001 0001 0002",
     R"({"ipv4": {"version": 4, "header_length": 20, "total_length": 16, "identification": 0,
                  "flags": ["don't fragment"], "fragment_offset": 0, "ttl": 64, "protocol": 6,
                  "checksum": 4660, "source": "127.0.0.1", "destination": "127.0.0.1"},
         "truncated": "ipv4"})"},
    {"tcp_data_offset_below_5", DLT_RAW,
     "45000028 0000 4000 4006 1234 7f000001 7f000001 0001 0002 00000003 00000004 4010 0200 abcd "
     "0000",
     "{" + ipv4_loopback_json(40, 6) + R"(,
         "tcp": {"source_port": 1, "destination_port": 2, "sequence_number": 3,
                 "acknowledgment_number": 4, "header_length": 16, "flags": ["ACK"],
                 "window": 512, "checksum": 43981, "urgent_pointer": 0, "payload_length": 4},
         "truncated": "tcp"})"},
    {"udp_length_below_its_header", DLT_RAW,
     "45000020 0000 4000 4011 1234 7f000001 7f000001 9c40 0035 0004 0000 61626364",
     "{" + ipv4_loopback_json(32, 17) + R"(,
         "udp": {"source_port": 40000, "destination_port": 53, "length": 4, "checksum": 0},
         "truncated": "udp"})"},
    {"dns_counts_past_the_data", DLT_RAW,
     "45000039 0000 4000 4011 1234 7f000001 7f000001 9c40 0035 0025 59de 1a2b 0100 0003 0000 0000 "
     "0000 076578616d706c6503636f6d00 0001 0001",
     "{" + ipv4_loopback_json(57, 17) + R"(,
         "udp": {"source_port": 40000, "destination_port": 53, "length": 37, "checksum": 23006},
         "dns": {"id": 6699, "flags": 256, "query": true, "opcode": 0, "rcode": 0,
                 "question_count": 3, "answer_count": 0, "authority_count": 0,
                 "additional_count": 0,
                 "questions": [{"name": "example.com", "type": 1, "class": 1}]},
         "truncated": "dns"})"},
    {"dns_name_pointing_at_itself", DLT_RAW,
     "45000038 0000 4000 4011 1234 7f000001 7f000001 0035 9c40 0024 59de 0009 8180 0000 0001 0000 "
     "0000 c00c 0001 0001 00000001 0004 00000000",
     "{" + ipv4_loopback_json(56, 17) + R"(,
         "udp": {"source_port": 53, "destination_port": 40000, "length": 36, "checksum": 23006},
         "dns": {"id": 9, "flags": 33152, "query": false, "opcode": 0, "rcode": 0,
                 "question_count": 0, "answer_count": 1, "authority_count": 0,
                 "additional_count": 0, "answers": []},
         "truncated": "dns"})"},
    {"dns_names_pointing_at_each_other", DLT_RAW,
     "4500003a 0000 4000 4011 1234 7f000001 7f000001 0035 9c40 0026 59de 0009 8180 0000 0001 0000 "
     "0000 c00e c00c 0001 0001 00000001 0004 00000000",
     "{" + ipv4_loopback_json(58, 17) + R"(,
         "udp": {"source_port": 53, "destination_port": 40000, "length": 38, "checksum": 23006},
         "dns": {"id": 9, "flags": 33152, "query": false, "opcode": 0, "rcode": 0,
                 "question_count": 0, "answer_count": 1, "authority_count": 0,
                 "additional_count": 0, "answers": []},
         "truncated": "dns"})"},
    {"ethernet_header_cut_short", DLT_EN10MB, "00005e005302 00005e0053",
     R"({"truncated": "ethernet"})"},
    {"vlan_tag_cut_short", DLT_EN10MB, ethernet_1_to_2 + "8100 00",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "00:00:5e:00:53:02",
                      "ether_type": 33024},
         "vlan": [], "truncated": "vlan"})"},
    {"arp_addresses_cut_short", DLT_EN10MB,
     "ffffffffffff 00005e005301 0806 0001 0800 06 04 0002 00005e005301",
     R"({"ethernet": {"source": "00:00:5e:00:53:01", "destination": "ff:ff:ff:ff:ff:ff",
                      "ether_type": 2054},
         "arp": {"hardware_type": 1, "protocol_type": 2048, "operation": 2},
         "truncated": "arp"})"},
    {"ipv6_extension_header_cut_short", DLT_IPV6,
     "6000000000100040 20010db8000000000000000000000001 20010db8000000000000000000000002 "
     "3c01 0104 00000000",
     R"({"ipv6": {"version": 6, "source": "2001:db8::1", "destination": "2001:db8::2",
                  "hop_limit": 64, "next_header": 0, "payload_length": 16, "traffic_class": 0,
                  "flow_label": 0},
         "truncated": "ipv6"})"},
    {"cooked_header_cut_short", DLT_LINUX_SLL, "0000 0304 0006 0a0b0c0d0e0f 0000",
     R"({"truncated": "linux_sll"})"},
    {"cooked_v2_header_cut_short", DLT_LINUX_SLL2, "86dd 0000 00000001 0304 04 06 0000",
     R"({"truncated": "linux_sll2"})"},
    {"loopback_family_cut_short", DLT_NULL, "0200", R"({"truncated": "loopback"})"},
    {"raw_frame_empty", DLT_RAW, "", R"({"truncated": "ip"})"},
};

// Failures name the case rather than dump its bytes.
void PrintTo(const decode_case& c, std::ostream* out) { *out << c.name; }

// A value-parameterised fixture; each instantiation below runs the same test over one table, and
// its prefix names that table.
class decode_table : public ::testing::TestWithParam<decode_case> {};

// The frame member only has to exist and is then erased, since the tables don't hold it; the rest
// is compared as whole JSON values, so a missing, extra or differing member fails, while member
// order doesn't matter.
TEST_P(decode_table, writes_each_layer_member_exactly) {
  const decode_case& c = GetParam();
  // decode_hex has already failed the test on text that isn't one JSON object or that repeats a
  // key, so a duplicate member can't hide behind this comparison.
  json details = decode_hex(c.link_type, c.hex);
  // ASSERT, so the erase and the comparison never run on output that lacks the member.
  ASSERT_TRUE(details.contains("frame"));
  details.erase("frame");
  // The dump shows the decoded members next to the mismatch.
  EXPECT_EQ(details, json::parse(c.expected)) << details.dump();
}

// GoogleTest accepts only letters, digits and underscores in parameter names, and they must be
// unique within an instantiation; every case name here is snake case and distinct within its
// table.
std::string case_name(const ::testing::TestParamInfo<decode_case>& info) { return info.param.name; }

// In the IPv6 cases, the hop-by-hop header 2c00 (length 0, so 8 bytes) names 44, the fragment
// header, which names 0x11 for UDP; extension_headers lists 0 and 44. Fragment word 0001 is offset
// 0 with more-fragments set, so UDP is decoded; 05c8 is offset 185 × 8 = 1480, so the transport
// layer is left out, as with IPv4's 20b9. In the padding case total_length 40 ends IP right after
// the 20-byte TCP header, so payload_length is 0. The snap-length case declares 84 bytes, holds 32
// and writes no truncated member.
INSTANTIATE_TEST_SUITE_P(link_layers, decode_table, ::testing::ValuesIn(link_cases), case_name);
// The odd-names query shows how DNS labels are rendered: the label 6122625c6301ff carries a quote,
// a backslash, byte 0x01 and byte 0xff, each written through a JSON escape, and a lone 00 label
// becomes the root name ".". The AAAA answer's 16 address bytes come out in compressed IPv6 form,
// 2001:db8::80.
INSTANTIATE_TEST_SUITE_P(applications, decode_table, ::testing::ValuesIn(application_cases),
                         case_name);
// A header length or a length field below its minimum is reported as truncation of that layer,
// after the layer's members are written. IHL 4 gives header_length 16; a TCP data offset of 4
// gives 16 with payload_length 40 − 20 − 16 = 4; a UDP length of 4 is below its 8-byte header. A
// DNS name pointing at its own offset (c00c at 12), or two names pointing at each other (c00e at
// 12, c00c at 14), loops, so answers stays empty. DNS counts that run past the data keep the one
// question already read, and an empty raw frame is reported as "ip".
INSTANTIATE_TEST_SUITE_P(malformed, decode_table, ::testing::ValuesIn(malformed_cases), case_name);

TEST(frame_decoder, escapes_bytes_outside_printable_ascii_as_code_points) {
  const std::string text = testing::decode_text(DLT_RAW, dns_query_odd_names);
  EXPECT_NE(text.find(R"("a\"b\\c\u0001\u00ff.com")"), std::string::npos) << text;
}

}  // namespace
}  // namespace plumo::pcap_source
