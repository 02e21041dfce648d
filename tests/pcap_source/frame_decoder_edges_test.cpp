// The frame decoder at its edges: frames cut at every byte, canonical IPv6 text, time stamps,
// and the frames of a real capture made on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "address_text.hpp"
#include "child_process.hpp"
#include "frame_decoder_support.hpp"
#include "scratch_files.hpp"

namespace plumo::pcap_source {
namespace {

using nlohmann::json;

// Ethernet, IPv4, TCP to port 443 and a TLS ClientHello: 149 bytes.
const std::string client_hello_frame =
    "00005e005302 00005e005301 0800 45000087 3c1d 4000 4006 1234 7f000001 7f000001 "
    "c000 01bb 000003e8 000007d0 5018 0200 abcd 0000 "
    "160301005a 01000056 0303 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f "
    "00 0006 1301 1302 c02f 0100 0027 0000 0010 000e 00 000b 6578616d706c652e636f6d "
    "002b 0005 04 0304 0303 000a 0006 0004 001d 0017";

// Ethernet, IPv6, UDP from port 53 and a DNS response with one AAAA answer: 119 bytes.
const std::string dns_response_frame =
    "00005e005301 00005e005302 86dd 6001234500411140 20010db8000000000000000000000053 "
    "20010db800000000000000000000000a 0035 9c40 0041 59de beef 8180 0001 0001 0000 0000 "
    "076578616d706c6503636f6d00 001c 0001 c00c 001c 0001 0000012c 0010 "
    "20010db8000000000000000000000080";

// Where each layer of a frame ends: a cut before `end` names `layer`.
struct layer_end {
  // Bytes from the frame start at which this layer is whole.
  size_t end;
  const char* layer;
};

// Cuts the frame after every byte: the text is valid JSON, the first layer not whole is named,
// and every whole layer before it is there.
void expect_cuts_name_the_layer(const std::string& hex, const std::vector<layer_end>& layers) {
  const std::vector<uint8_t> frame = testing::from_hex(hex);
  // The last end must equal the frame size, so the table and the hex agree.
  ASSERT_EQ(frame.size(), layers.back().end);
  // Cuts run from 0 to the full size inclusive, so the empty frame and the whole frame are both
  // decoded.
  for (size_t cut = 0; cut <= frame.size(); ++cut) {
    const std::vector<uint8_t> prefix(frame.begin(), frame.begin() + cut);
    const json details = testing::decode_bytes(DLT_EN10MB, prefix);
    size_t at = 0;
    // Each layer ending at or before the cut must be present, and `at` stops at the first layer
    // the cut falls inside: the ClientHello cut at 20 has ethernet (end 14) whole and `at` on
    // ipv4, which truncated must name; a cut at 0 names ethernet.
    while (at < layers.size() && layers[at].end <= cut) {
      EXPECT_TRUE(details.contains(layers[at].layer)) << "cut at " << cut << ": " << details;
      ++at;
    }
    if (at == layers.size()) {
      EXPECT_FALSE(details.contains("truncated")) << "whole frame: " << details;
    } else {
      EXPECT_EQ(details.value("truncated", ""), layers[at].layer) << "cut at " << cut;
    }
  }
}

// 14 bytes of Ethernet, 20 of IPv4 up to 34, 20 of TCP up to 54, then TLS to the end at 149.
TEST(frame_decoder_cuts, tls_client_hello_frame_at_every_byte) {
  expect_cuts_name_the_layer(client_hello_frame,
                             {{14, "ethernet"}, {34, "ipv4"}, {54, "tcp"}, {149, "tls"}});
}

// 14 bytes of Ethernet, a 40-byte IPv6 header up to 54, 8 bytes of UDP up to 62, then DNS to 119.
TEST(frame_decoder_cuts, dns_over_ipv6_frame_at_every_byte) {
  expect_cuts_name_the_layer(dns_response_frame,
                             {{14, "ethernet"}, {54, "ipv6"}, {62, "udp"}, {119, "dns"}});
}

TEST(frame_decoder_cuts, partial_hello_keeps_the_fields_it_reached) {
  // Cut inside the extensions: version and cipher suites are there, the server name is not.
  const std::vector<uint8_t> frame = testing::from_hex(client_hello_frame);
  // The first 120 of the 149 bytes, taken through an iterator range.
  const json details = testing::decode_bytes(DLT_EN10MB, {frame.begin(), frame.begin() + 120});
  const json& hello = details["tls"]["handshake"];
  EXPECT_EQ(hello["version"], 771);
  EXPECT_EQ(hello["cipher_suites"], json::parse("[4865, 4866, 49199]"));
  EXPECT_FALSE(hello.contains("server_name"));
  EXPECT_EQ(details["truncated"], "tls");
}

struct ipv6_case {
  const char* hex;
  const char* text;
};

TEST(ipv6_text, is_canonical) {
  const ipv6_case cases[] = {
      {"20010db8000000000000000000020001", "2001:db8::2:1"},
      {"20010db8000000010001000100010001", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"20010000000000010000000000000001", "2001:0:0:1::1"},         // the longest run
      {"20010db8000000000001000000000001", "2001:db8::1:0:0:1"},     // the leftmost of equals
      {"20010DB800AA00000000000000000001", "2001:db8:aa::1"},        // lower case, no zeros
      {"00000000000000000000000000000000", "::"},
      {"00000000000000000000000000000001", "::1"},
      {"00010000000000000000000000000000", "1::"},
      {"fe800000000000000000000000000000", "fe80::"},
      {"00000000000000000000ffffc0000201", "::ffff:192.0.2.1"},
      {"ffffffffffffffffffffffffffffffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const ipv6_case& c : cases) {
    // ipv6_text reads the 16 bytes behind the pointer.
    EXPECT_EQ(ipv6_text(testing::from_hex(c.hex).data()).view(), c.text) << c.hex;
  }
}

struct time_case {
  int64_t seconds;
  uint32_t fraction;
  bool nanoseconds;
  const char* time;
};

TEST(frame_decoder_time, is_iso_8601_utc_at_the_capture_precision) {
  // Microsecond fractions print with 6 digits and nanosecond ones with 9, so 5 µs gives .000005;
  // 1500000 µs carries one second into the time, so 08:57:13 becomes 08:57:14.500000.
  const time_case cases[] = {
      {1797152233, 123456, false, "2026-12-13T08:57:13.123456Z"},
      {1797152233, 123456789, true, "2026-12-13T08:57:13.123456789Z"},
      {1797152233, 5, false, "2026-12-13T08:57:13.000005Z"},
      {0, 0, false, "1970-01-01T00:00:00.000000Z"},
      {1709251199, 5, true, "2024-02-29T23:59:59.000000005Z"},
      {951868800, 999999, false, "2000-03-01T00:00:00.999999Z"},
      {4102444800, 0, true, "2100-01-01T00:00:00.000000000Z"},
      {1797152233, 1500000, false, "2026-12-13T08:57:14.500000Z"},  // a damaged fraction
  };
  for (const time_case& c : cases) {
    captured_frame frame;
    // No captured bytes: details must equal exactly the frame object, so no layer may be added.
    frame.number = 7;
    frame.captured_length = 0;
    frame.original_length = 1514;
    frame.seconds = c.seconds;
    frame.fraction = c.fraction;
    frame.nanoseconds = c.nanoseconds;
    fmt::memory_buffer out;
    decode_frame(frame, out);
    const json details = json::parse(fmt::to_string(out));
    EXPECT_EQ(
        details["frame"],
        json({{"number", 7}, {"captured_length", 0}, {"original_length", 1514}, {"time", c.time}}));
  }
}

// The source keeps one time cache over a whole capture: whatever frame came before, the next
// one's time is its own, a damaged fraction carrying into the seconds included.
TEST(frame_decoder_time, is_the_same_whatever_time_the_cache_holds) {
  const time_case cases[] = {
      {1797152233, 123456, false, "2026-12-13T08:57:13.123456Z"},
      {1797152233, 5, true, "2026-12-13T08:57:13.000000005Z"},
      {1797152233, 1500000, false, "2026-12-13T08:57:14.500000Z"},
      {1797152234, 7, false, "2026-12-13T08:57:14.000007Z"},
      {0, 0, false, "1970-01-01T00:00:00.000000Z"},
      {-62198755200, 0, false, "-0001-01-01T00:00:00.000000Z"},
  };
  auto frame_of = [](const time_case& c) {
    captured_frame frame;
    frame.seconds = c.seconds;
    frame.fraction = c.fraction;
    frame.nanoseconds = c.nanoseconds;
    return frame;
  };
  // Every ordered pair with a fresh cache each time; the second decode replaces the first one's
  // text in out, as the buffer test below shows, so out parses to the second frame alone.
  for (const time_case& before : cases) {
    for (const time_case& c : cases) {
      frame_time_cache cache;
      fmt::memory_buffer out;
      decode_frame(frame_of(before), out, cache);
      decode_frame(frame_of(c), out, cache);
      EXPECT_EQ(json::parse(fmt::to_string(out))["frame"]["time"], c.time)
          << "after " << before.time;
    }
  }
}

TEST(frame_decoder, reuses_the_buffer_replacing_what_it_held) {
  fmt::memory_buffer out;
  // Text that is not JSON; parsing afterwards proves decode_frame dropped it.
  fmt::format_to(fmt::appender(out), "left over from before");
  captured_frame frame;
  decode_frame(frame, out);
  EXPECT_TRUE(json::accept(fmt::to_string(out))) << fmt::to_string(out);
}

// A DNS query for example.com, sent to port 53 on loopback.
const std::string dns_query = "1a2b 0100 0001 0000 0000 0000 076578616d706c6503636f6d00 0001 0001";

// Nothing needs to listen on port 53: the capture on lo sees the datagram either way.
void send_dns_query() {
  const std::vector<uint8_t> query = testing::from_hex(dns_query);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(query.size()));
  close(fd);
}

std::string utc_date(time_t seconds) {
  char text[32];
  tm parts{};
  gmtime_r(&seconds, &parts);
  // Date and time to the whole second with a trailing dot; the test appends the 6-digit fraction
  // and Z.
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.", &parts);
  return text;
}

TEST(frame_decoder_real_capture, decodes_a_query_tcpdump_captured_on_loopback) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
  const plumo::testing::temp_dir dir;
  const std::string file = (dir / "query.pcap").string();
  // Through the shell, which finds tcpdump on the PATH.
  plumo::testing::child_process tcpdump(
      plumo::testing::redirected({"tcpdump", "-i", "lo", "-n", "-U", "-c", "1", "-w", file,
                                  "udp dst port 53 and dst host 127.0.0.1"},
                                 ""));
  // Waits until tcpdump is listening so the query is not sent too early; -c 1 makes it exit after
  // this one packet and -U writes it to the file at once.
  tcpdump.wait_for_err("listening on");
  send_dns_query();
  ASSERT_EQ(tcpdump.wait().exit_code, 0);

  char error[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline(file.c_str(), error);
  ASSERT_NE(capture, nullptr) << error;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  ASSERT_EQ(pcap_next_ex(capture, &header, &data), 1);
  // Copied out because the data pcap_next_ex gives stays valid only until the next read or
  // pcap_close.
  const std::vector<uint8_t> bytes(data, data + header->caplen);
  // libpcap reads the file at microsecond precision into tv_usec, so the frame is marked as not
  // nanoseconds.
  captured_frame frame{1,
                       pcap_datalink(capture),
                       bytes.data(),
                       header->caplen,
                       header->len,
                       header->ts.tv_sec,
                       static_cast<uint32_t>(header->ts.tv_usec),
                       false};
  fmt::memory_buffer out;
  decode_frame(frame, out);
  pcap_close(capture);

  const json details = json::parse(fmt::to_string(out));
  // The expected time is the UTC date and second plus the 6-digit microsecond fraction and Z.
  EXPECT_EQ(details["frame"]["time"],
            fmt::format("{}{:06}Z", utc_date(frame.seconds), frame.fraction));
  EXPECT_EQ(details["frame"]["captured_length"], bytes.size());
  EXPECT_EQ(details["ipv4"]["source"], "127.0.0.1");
  EXPECT_EQ(details["ipv4"]["protocol"], 17);
  EXPECT_EQ(details["udp"]["destination_port"], 53);
  EXPECT_EQ(details["dns"]["questions"], json::parse(R"([{"name": "example.com", "type": 1,
                                                          "class": 1}])"));
  EXPECT_FALSE(details.contains("truncated"));
}

}  // namespace
}  // namespace plumo::pcap_source
