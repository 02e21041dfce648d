// Capture files in tests: frames as bytes, reading back with the capture library and tcpdump.
#include "capture_files.hpp"

#include <fmt/format.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "child_process.hpp"

namespace plumo::testing {
namespace {

// Header sizes of the frame that is built: Ethernet, IPv4 without options, and UDP.
constexpr size_t ethernet_header_size = 14;
constexpr size_t ipv4_header_size = 20;
constexpr size_t udp_header_size = 8;

// Writes the low 16 bits of value big-endian (network order) at byte offset `at` and drops any
// higher bits; both bytes must already exist in out.
void put16(std::string& out, size_t at, uint32_t value) {
  out[at] = static_cast<char>((value >> 8) & 0xff);
  out[at + 1] = static_cast<char>(value & 0xff);
}

// The ones' complement sum of big-endian 16-bit words, with carries folded back in until the sum
// fits in 16 bits (0x12345 becomes 0x2346), then inverted. It must be given the header with its
// checksum field still zero.
uint16_t ipv4_checksum(const std::string& header) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < header.size(); i += 2) {
    sum += static_cast<uint32_t>(static_cast<uint8_t>(header[i]) << 8 |
                                 static_cast<uint8_t>(header[i + 1]));
  }
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Two lower-case hex digits per byte, the same form that tcpdump_read collects, so the two can be
// compared directly.
std::string hex_of(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) hex += fmt::format("{:02x}", static_cast<uint8_t>(byte));
  return hex;
}

}  // namespace

// Lets gtest print records readably when a comparison fails.
void PrintTo(const captured_record& record, std::ostream* out) {
  *out << "{" << record.seconds << "." << record.microseconds << ", len " << record.original_length
       << ", " << hex_of(record.bytes) << "}";
}

void PrintTo(const printed_frame& frame, std::ostream* out) {
  *out << "{" << frame.time << ", length " << frame.length << ", " << frame.hex << "}";
}

capture read_capture(const std::filesystem::path& path) {
  char error[PCAP_ERRBUF_SIZE] = "";
  // Asking for microsecond precision makes the library report time stamps in microseconds, and the
  // unique_ptr closes the file on every path, including the throws below.
  const std::unique_ptr<pcap_t, void (*)(pcap_t*)> file(
      pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error),
      pcap_close);
  if (!file) throw std::runtime_error(std::string("cannot read capture: ") + error);
  capture result{pcap_datalink(file.get()), pcap_snapshot(file.get()), {}};
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int status;
  // pcap_next_ex returns 1 for each record and PCAP_ERROR_BREAK at the end of the file; any other
  // result is an error.
  while ((status = pcap_next_ex(file.get(), &header, &data)) == 1) {
    // Only caplen bytes are stored, while len keeps the frame's original length.
    result.records.push_back({header->ts.tv_sec, header->ts.tv_usec, header->len,
                              std::string(reinterpret_cast<const char*>(data), header->caplen)});
  }
  if (status != PCAP_ERROR_BREAK) {
    throw std::runtime_error(std::string("bad capture: ") + pcap_geterr(file.get()));
  }
  return result;
}

tcpdump_reading tcpdump_read(const std::filesystem::path& path) {
  const process_result run =
      run_program({tool_path("tcpdump"), "-r", path.string(), "-tt", "-nn", "-e", "-xx"});
  // The header is stderr's first line, or the whole of stderr when it has no newline.
  tcpdump_reading reading{run.exit_code, run.err.substr(0, run.err.find('\n')), run.out, {}};
  // A header line starts with the -tt time, which has exactly six decimals, and a dump row is
  // indented and begins with a "0x" offset.
  static const std::regex header_line(R"(^(\d+\.\d{6}) (.*)$)");
  static const std::regex length(R"(length (\d+))");
  static const std::regex dump_line(R"(^\s+0x[0-9a-f]{4}:\s+([0-9a-f ]+)$)");
  std::istringstream lines(run.out);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    // Hex rows that come before any header line are ignored, and spaces are removed so the digits
    // run together as hex_of writes them.
    if (std::regex_match(line, match, dump_line) && !reading.frames.empty()) {
      std::string digits = match[1];
      digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
      reading.frames.back().hex += digits;
    } else if (std::regex_match(line, match, header_line)) {
      const std::string time = match[1];
      const std::string rest = match[2];
      std::smatch found;
      // With no "length N" on the header line, the length stays empty, which matches printed()
      // with with_length false.
      reading.frames.push_back(
          {time, std::regex_search(rest, found, length) ? found[1].str() : "", ""});
    }
  }
  return reading;
}

printed_frame printed(const captured_record& record, bool with_length) {
  // Pads microseconds to six digits as -tt prints them, so 1700000000 s and 42 us become
  // "1700000000.000042".
  return {fmt::format("{}.{:06}", record.seconds, record.microseconds),
          with_length ? std::to_string(record.original_length) : "", hex_of(record.bytes)};
}

std::string raw_udp_packet(uint16_t source_port, uint16_t destination_port,
                           const std::string& payload) {
  // The zero fill leaves every field not set below at zero (TOS, ID, flags, fragment offset, and
  // the UDP checksum, which over IPv4 means none).
  std::string packet(ipv4_header_size + udp_header_size, '\0');
  const size_t total = packet.size() + payload.size();
  packet[0] = 0x45;  // version 4, five 32-bit words
  // The IPv4 total length covers the headers and the payload: 20 + 8 + 1 = 29 for the payload "a".
  put16(packet, 2, static_cast<uint32_t>(total));
  packet[8] = 64;  // TTL
  packet[9] = 17;  // UDP
  // The source address goes at offset 12 and the destination at 16, both 127.0.0.1.
  for (const size_t at : {12, 16}) packet.replace(at, 4, "\x7f\x00\x00\x01", 4);
  // This runs after every other header field is set, while the checksum field is still zero.
  put16(packet, 10, ipv4_checksum(packet.substr(0, ipv4_header_size)));
  put16(packet, 20, source_port);
  put16(packet, 22, destination_port);
  // The UDP length counts its own header, so it is 9 for the payload "a".
  put16(packet, 24, static_cast<uint32_t>(udp_header_size + payload.size()));
  return packet + payload;
}

std::string udp_frame(uint16_t source_port, uint16_t destination_port, const std::string& payload) {
  std::string header(ethernet_header_size, '\0');
  // The destination address comes first, then the source.
  header.replace(0, 6, "\x02\x00\x00\x00\x00\x02", 6);  // locally administered addresses
  header.replace(6, 6, "\x02\x00\x00\x00\x00\x01", 6);
  // The EtherType 0x0800 marks the payload as IPv4.
  put16(header, 12, 0x0800);
  return header + raw_udp_packet(source_port, destination_port, payload);
}

}  // namespace plumo::testing
