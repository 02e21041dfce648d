// The frame decoder per frame: a TCP data segment, a TLS ClientHello and a DNS answer over IPv6,
// each decoded into one reused buffer as the capture source does.
#include <benchmark/benchmark.h>
#include <pcap/dlt.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "bench_plugins.hpp"
#include "frame_decoder.hpp"

namespace {

using plumo::bench::packets_per_second;

// Ethernet, IPv4, TCP with timestamps, the start of 1448 bytes of an HTTP response (the rest
// filled in below).
constexpr std::string_view tcp_headers =
    "00005e00530200005e0053010800450005dc3c1d400040060000c000020ac6336435"
    "1f90c350000003e8000007d08018020000000000"
    "0101080a0001e2400001e240485454502f312e3120323030204f4b0d0a";

constexpr std::string_view client_hello =
    "00005e00530200005e0053010800450000873c1d4000400612347f0000017f000001c00001bb000003e8000007"
    "d050180200abcd0000160301005a010000560303000102030405060708090a0b0c0d0e0f101112131415161718"
    "191a1b1c1d1e1f00000613011302c02f0100002700000010000e00000b6578616d706c652e636f6d002b000504"
    "03040303000a00060004001d0017";

constexpr std::string_view dns_answer =
    "00005e00530100005e00530286dd600123450041114020010db8000000000000000000000053"
    "20010db800000000000000000000000a00359c40004159debeef81800001000100000000"
    "076578616d706c6503636f6d00001c0001c00c001c00010000012c001020010db8000000000000000000000080";

// Turns pairs of lowercase hex digits into bytes, then pads with 'x' up to size. A size below the
// decoded length leaves the bytes as they are.
std::vector<uint8_t> from_hex(std::string_view hex, size_t size) {
  std::vector<uint8_t> bytes;
  // '0' to '9' give 0 to 9 and 'a' to 'f' give 10 to 15, so "1f" becomes 1 << 4 | 15 = 31.
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  // A lone trailing digit is dropped.
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(digit(hex[at]) << 4 | digit(hex[at + 1])));
  }
  bytes.resize(std::max(size, bytes.size()), 'x');
  return bytes;
}

void decode_each(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  // The frame, the output buffer and the cache are made once, outside the timed loop, so only
  // decoding is measured per iteration.
  plumo::pcap_source::captured_frame frame{1,
                                           DLT_EN10MB,
                                           bytes.data(),
                                           static_cast<uint32_t>(bytes.size()),
                                           static_cast<uint32_t>(bytes.size()),
                                           1797152233,
                                           123456,
                                           false};
  fmt::memory_buffer out;
  plumo::pcap_source::frame_time_cache cache;
  for (auto _ : state) {
    // Each iteration decodes under a new frame number, as successive captured frames would carry.
    ++frame.number;
    plumo::pcap_source::decode_frame(frame, out, cache);
    // Keeps the decoded output from being optimized away.
    benchmark::DoNotOptimize(out.data());
  }
  packets_per_second(state);
}

void BM_pcap_decode_tcp_segment(benchmark::State& state) {
  // The decoded headers are padded with 'x' up to 1514 bytes; the other two frames, asked for size
  // 0, keep their decoded length.
  decode_each(state, from_hex(tcp_headers, 1514));
}

void BM_pcap_decode_tls_client_hello(benchmark::State& state) {
  decode_each(state, from_hex(client_hello, 0));
}

void BM_pcap_decode_dns_over_ipv6(benchmark::State& state) {
  decode_each(state, from_hex(dns_answer, 0));
}

}  // namespace

BENCHMARK(BM_pcap_decode_tcp_segment);
BENCHMARK(BM_pcap_decode_tls_client_hello);
BENCHMARK(BM_pcap_decode_dns_over_ipv6);
