// Packets for the tests, benchmarks and fuzzers: each field set from a few arguments, the payload
// borrowed from the caller (it must outlive the packet).
#pragma once

#include <plumo/plumo.h>

#include <cstdint>
#include <string_view>

namespace plumo::testing {

// A packet of `packet_type` and `format` carrying `payload`; every other field zero or null.
inline plumo_packet_t make_packet(const char* packet_type, const char* format,
                                  std::string_view payload, const char* details = nullptr) {
  plumo_packet_t packet{};
  packet.data = reinterpret_cast<const uint8_t*>(payload.data());
  packet.data_size = static_cast<uint32_t>(payload.size());
  packet.format = format;
  packet.packet_type = packet_type;
  packet.details = details;
  return packet;
}

// A record for the file sink: format "TEXT", type "ascii" unless told otherwise, a time stamp.
inline plumo_packet_t text_packet(std::string_view payload, int32_t timestamp_unit = 0,
                                  int64_t timestamp = 0, const char* packet_type = "ascii") {
  plumo_packet_t packet = make_packet(packet_type, "TEXT", payload);
  packet.timestamp_unit = timestamp_unit;
  packet.timestamp = timestamp;
  return packet;
}

// The test plug-ins' packet: `format`, type "json", a one-byte payload, microseconds.
inline plumo_packet_t test_packet(const char* format = "TEST_DATA") {
  static constexpr char payload[] = {1};
  plumo_packet_t packet = make_packet("json", format, {payload, sizeof payload});
  packet.timestamp_unit = PLUMO_TIMESTAMP_MICROSECONDS;
  return packet;
}

// What the capture source's decoder writes for a TCP data segment on the loopback: about 640
// bytes, members in the decoder's order (the stdout sink prints them sorted).
inline constexpr const char* capture_tcp_details =
    R"({"frame":{"number":9,"captured_length":169,"original_length":169,)"
    R"("time":"2026-12-13T09:42:02.327958Z"},"ethernet":{"source":"00:00:00:00:00:00",)"
    R"("destination":"00:00:00:00:00:00","ether_type":2048},"ipv4":{"version":4,)"
    R"("header_length":20,"total_length":155,"identification":26955,)"
    R"("flags":["don't fragment"],"fragment_offset":0,"ttl":64,"protocol":6,"checksum":54031,)"
    R"("source":"127.0.0.1","destination":"127.0.0.1"},"tcp":{"source_port":43979,)"
    R"("destination_port":56496,"sequence_number":2213186015,"acknowledgment_number":639185340,)"
    R"("header_length":32,"flags":["PSH","ACK"],"window":64,"checksum":65167,)"
    R"("urgent_pointer":0,"payload_length":103}})";

}  // namespace plumo::testing
