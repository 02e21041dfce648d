// The decoded details of real loopback traffic (HTTP, TLS, DNS, UDP over IPv6) and of VLAN-tagged
// frames, compared field by field with what tshark decodes from the same files, frame by frame.
// It checks the frame decoder's layers, so it passes once the full decoder is in place.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <sstream>

#include "capture_kit.hpp"

namespace plumo::testing {
namespace {

// How a tshark field's text is turned into the value expected in the details.
enum class kind { text, number, hex_number, tcp_flags, time };

// One tshark field and where the same value sits in the details (a JSON pointer).
struct field {
  const char* tshark;
  const char* pointer;
  kind as;
};

const std::vector<field> fields = {
    {"frame.time_epoch", "/frame/time", kind::time},
    {"eth.src", "/ethernet/source", kind::text},
    {"eth.dst", "/ethernet/destination", kind::text},
    {"vlan.id", "/vlan/0/id", kind::number},
    {"vlan.priority", "/vlan/0/priority", kind::number},
    {"ip.src", "/ipv4/source", kind::text},
    {"ip.dst", "/ipv4/destination", kind::text},
    {"ip.ttl", "/ipv4/ttl", kind::number},
    {"ip.proto", "/ipv4/protocol", kind::number},
    {"ip.id", "/ipv4/identification", kind::hex_number},
    {"ipv6.src", "/ipv6/source", kind::text},
    {"ipv6.dst", "/ipv6/destination", kind::text},
    {"ipv6.hlim", "/ipv6/hop_limit", kind::number},
    {"tcp.srcport", "/tcp/source_port", kind::number},
    {"tcp.dstport", "/tcp/destination_port", kind::number},
    {"tcp.seq_raw", "/tcp/sequence_number", kind::number},
    {"tcp.ack_raw", "/tcp/acknowledgment_number", kind::number},
    {"tcp.flags", "/tcp/flags", kind::tcp_flags},
    {"tcp.window_size_value", "/tcp/window", kind::number},
    {"udp.srcport", "/udp/source_port", kind::number},
    {"udp.dstport", "/udp/destination_port", kind::number},
    {"udp.length", "/udp/length", kind::number},
    {"dns.id", "/dns/id", kind::hex_number},
    {"dns.qry.name", "/dns/questions/0/name", kind::text},
    {"tls.handshake.type", "/tls/handshake/type", kind::number},
    {"tls.handshake.extensions_server_name", "/tls/handshake/server_name", kind::text},
};

// "1700000000.123456789" as "2023-11-14T22:13:20.123456789Z".
std::string iso_time(const std::string& epoch) {
  // The fraction, dot included, is kept as text, so all of tshark's digits survive; the whole
  // seconds are formatted as UTC.
  const size_t dot = epoch.find('.');
  const time_t seconds = std::stoll(epoch.substr(0, dot));
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return std::string(text) + epoch.substr(dot) + "Z";
}

// A decoded time written with nine digits below the second, as tshark writes every time: a
// microsecond file's six digits followed by zeros.
std::string in_nanoseconds(const nlohmann::json& decoded) {
  std::string time = decoded.get<std::string>();
  // Counts the digits between the dot and the final "Z": "...20.000007Z" has 6, so three zeros go
  // before the Z, giving "...20.000007000Z".
  const size_t digits = time.size() - time.find('.') - 2;
  if (digits < 9) time.insert(time.size() - 1, 9 - digits, '0');
  return time;
}

nlohmann::json flag_names(unsigned bits) {
  static const char* const names[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG", "ECE", "CWR"};
  nlohmann::json set = nlohmann::json::array();
  for (unsigned i = 0; i < 8; ++i) {
    // Bit i names flag i, so 0x12 sets bits 1 and 4 and gives ["SYN", "ACK"].
    if (bits & (1u << i)) set.push_back(names[i]);
  }
  return set;
}

nlohmann::json expected_value(const std::string& value, kind as) {
  switch (as) {
    case kind::text:
      return value;
    case kind::number:
      return std::stoull(value);
    case kind::hex_number:
      // Base 0 reads a "0x" prefix as hexadecimal, so "0x1a2b" gives 6699.
      return std::stoull(value, nullptr, 0);
    case kind::tcp_flags:
      return flag_names(static_cast<unsigned>(std::stoul(value, nullptr, 0)));
    case kind::time:
      return iso_time(value);
  }
  return nullptr;
}

// tshark's first value of each field, one row per frame.
std::vector<std::vector<std::string>> tshark_rows(const std::string& path,
                                                  const std::vector<std::string>& decode_as) {
  std::vector<std::string> argv = {tool_path("tshark"), "-r", path,          "-T", "fields", "-E",
                                   "separator=|",       "-E", "occurrence=f"};
  for (const auto& rule : decode_as) argv.insert(argv.end(), {"-d", rule});
  for (const auto& f : fields) argv.insert(argv.end(), {"-e", f.tshark});
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(run_program(argv).out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    // The appended separator keeps an empty last field as its own cell, since getline drops a
    // trailing empty field.
    std::istringstream cells(line + "|");
    for (std::string cell; std::getline(cells, cell, '|');) row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

void compare_with_tshark(const std::string& path, const std::vector<std::string>& decode_as = {}) {
  pcap_source_run run;
  run.must_init(file_config(path));
  ASSERT_EQ(run.start(), PLUMO_OK);
  const auto rows = tshark_rows(path, decode_as);
  ASSERT_EQ(rows.size(), run.packets.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto details = details_of(run.packets[i]);
    // An empty cell means tshark has no such field in this frame, such as a VLAN id in an untagged
    // frame, and is not checked.
    for (size_t f = 0; f < fields.size() && f < rows[i].size(); ++f) {
      if (rows[i][f].empty()) continue;
      SCOPED_TRACE("frame " + std::to_string(i + 1) + ", " + fields[f].tshark);
      const nlohmann::json::json_pointer pointer(fields[f].pointer);
      ASSERT_TRUE(details.contains(pointer)) << details.dump();
      // Times are padded to nine digits first, because tshark writes nine even for a microsecond
      // file.
      if (fields[f].as == kind::time) {
        EXPECT_EQ(in_nanoseconds(details.at(pointer)), expected_value(rows[i][f], kind::time));
        continue;
      }
      EXPECT_EQ(details.at(pointer), expected_value(rows[i][f], fields[f].as));
    }
  }
}

void tls_handshake(const temp_dir& dir, uint16_t port) {
  const std::string key = dir / "key.pem", cert = dir / "cert.pem";
  run_program({tool_path("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=plumo.test", "-days", "1",
               "-keyout", key, "-out", cert});
  // The server accepts a single connection; the client connects only after the server has printed
  // ACCEPT, so it does not find the port closed.
  child_process server({tool_path("openssl"), "s_server", "-accept",
                        "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key, "-naccept",
                        "1"});
  server.wait_for_out("ACCEPT");
  run_program({tool_path("openssl"), "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
               "-servername", "plumo.test"});
  // The server is terminated and waited for, so it is gone before the capture is finished.
  server.send_signal(SIGTERM);
  server.wait();
}

// A DNS query for www.plumo.test, type A, id 0x1a2b.
std::string dns_query() {
  return std::string("\x1a\x2b\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) +
         std::string("\x03www\x05plumo\x04test\x00\x00\x01\x00\x01", 20);
}

TEST(PcapSourceTshark, DecodedLoopbackTrafficMatchesTshark) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing the traffic needs root";
  temp_dir dir;
  const uint16_t http = free_port(SOCK_STREAM), tls = free_port(SOCK_STREAM);
  const uint16_t udp6 = free_port(SOCK_DGRAM), marker = free_port(SOCK_DGRAM);
  const std::string path = dir / "traffic.pcapng";
  capture_tool capture({tool_path("tshark"), "-i", "lo", "-l", "-P", "-w", path, "-f",
                        "tcp port " + std::to_string(http) + " or tcp port " + std::to_string(tls) +
                            " or udp port 53 or udp port " + std::to_string(udp6) +
                            " or udp port " + std::to_string(marker)},
                       "Capturing on");
  http_exchange(http);
  tls_handshake(dir, tls);
  send_datagrams({dns_query()}, 53);
  send_datagrams({"over ipv6"}, udp6, true);
  send_datagrams({"end"}, marker);
  // The marker is sent last, so waiting for its port in the tool's output means the earlier
  // traffic has already been captured.
  capture.finish(std::to_string(marker));
  // The TLS port is not a standard one, so tshark is told to decode it as TLS to yield the
  // handshake fields.
  compare_with_tshark(path, {"tcp.port==" + std::to_string(tls) + ",tls"});
}

TEST(PcapSourceTshark, DecodedVlanFramesMatchTshark) {
  temp_dir dir;
  // The lengths 18 and 29 are passed explicitly because the bytes contain zeros that would end a C
  // string early.
  const std::string vlan_frame =
      std::string("\x00\x00\x5e\x00\x53\x02\x00\x00\x5e\x00\x53\x01\x81\x00\x60\x64\x08\x00", 18) +
      std::string(
          "\x45\x00\x00\x1d\x3c\x1d\x40\x00\x40\x11\x00\x00\xc0\x00\x02\x0a\xc6\x33\x64"
          "\x35\xcf\x84\x13\x88\x00\x09\x00\x00x",
          29);
  // Link type 1 is the one the library names EN10MB; reading a file needs no root, so this test
  // never skips.
  compare_with_tshark(put_file(dir, "vlan.pcap", pcap_file_bytes(1, {vlan_frame, vlan_frame})));
}

}  // namespace
}  // namespace plumo::testing
