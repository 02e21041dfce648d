// Test support for capture files: frames built as bytes, a capture read back with the capture
// library, and what tcpdump prints of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace plumo::testing {

// One record of a capture file.
struct captured_record {
  int64_t seconds;
  int64_t microseconds;
  uint32_t original_length;
  std::string bytes;  // the captured bytes
  bool operator==(const captured_record& other) const {
    return seconds == other.seconds && microseconds == other.microseconds &&
           original_length == other.original_length && bytes == other.bytes;
  }
};
void PrintTo(const captured_record& record, std::ostream* out);

struct capture {
  int link_type;
  int snaplen;
  std::vector<captured_record> records;
};

// Reads a whole capture file with pcap_open_offline; throws std::runtime_error with the
// library's message when it cannot.
capture read_capture(const std::filesystem::path& path);

// A frame as `tcpdump -r F -tt -nn -e -xx` prints it.
struct printed_frame {
  std::string time;    // "seconds.microseconds"
  std::string length;  // the first "length N" of the header line, N as printed
  std::string hex;     // every hex digit of the dump, in order
  bool operator==(const printed_frame& other) const {
    return time == other.time && length == other.length && hex == other.hex;
  }
};
void PrintTo(const printed_frame& frame, std::ostream* out);

struct tcpdump_reading {
  int exit_code;
  std::string header;  // tcpdump's "reading from file ..." line
  std::string text;    // its whole standard output
  std::vector<printed_frame> frames;
};

// Runs tcpdump on the file and takes its output apart.
tcpdump_reading tcpdump_read(const std::filesystem::path& path);

// What tcpdump prints for a record: its time, its original length when `with_length` (tcpdump
// prints a frame's length for Ethernet alone), its bytes in lower-case hex.
printed_frame printed(const captured_record& record, bool with_length);

// An Ethernet frame of an IPv4 UDP datagram from 127.0.0.1:`source_port` to
// 127.0.0.1:`destination_port` carrying `payload`, with valid lengths and IPv4 checksum.
std::string udp_frame(uint16_t source_port, uint16_t destination_port, const std::string& payload);
// The same datagram without the Ethernet header: a raw IP packet.
std::string raw_udp_packet(uint16_t source_port, uint16_t destination_port,
                           const std::string& payload);

}  // namespace plumo::testing
