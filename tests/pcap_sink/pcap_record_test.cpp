// The record header of a packet: its time in the file's microseconds, its two lengths.
#include <gtest/gtest.h>

#include "pcap_record.hpp"

namespace plumo::pcap_sink {
namespace {

// A time unit and a raw time stamp, with the seconds and microseconds the record should carry.
struct time_case {
  int32_t unit;
  int64_t timestamp;
  int64_t seconds;
  int64_t microseconds;
};

TEST(PcapRecord, TimeStampsBecomeSecondsAndMicroseconds) {
  // Negative times round down so that microseconds stay between 0 and 999999: -1 us becomes -1 s
  // plus 999999 us. Milliseconds are scaled by 1000 (123 becomes 123000), and units 0, 3 and -1
  // give a zero time.
  const std::vector<time_case> cases = {
      {PLUMO_TIMESTAMP_MICROSECONDS, 1700000000123456, 1700000000, 123456},
      {PLUMO_TIMESTAMP_MICROSECONDS, 999999, 0, 999999},
      {PLUMO_TIMESTAMP_MICROSECONDS, -1, -1, 999999},
      {PLUMO_TIMESTAMP_MICROSECONDS, -1000000, -1, 0},
      {PLUMO_TIMESTAMP_MILLISECONDS, 1700000000123, 1700000000, 123000},
      {PLUMO_TIMESTAMP_MILLISECONDS, -1, -1, 999000},
      {0, 1700000000123456, 0, 0},
      {3, 1700000000123456, 0, 0},
      {-1, 5, 0, 0},
  };
  for (const time_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unit << " " << c.timestamp);
    const timeval time = record_time(c.unit, c.timestamp);
    EXPECT_EQ(time.tv_sec, c.seconds);
    EXPECT_EQ(time.tv_usec, c.microseconds);
  }
}

TEST(PcapRecord, CapturedLengthIsCutToTheSnapLength) {
  // The buffer's content does not matter; only data_size decides the lengths.
  const uint8_t bytes[100] = {};
  plumo_packet_t packet{};
  packet.data = bytes;
  // The captured length is the smaller of size and snaplen, and the original length is always
  // size: 100 is cut to 64, 10 stays 10, and UINT32_MAX is cut to 262144.
  for (const auto& [size, snaplen, captured] :
       {std::tuple<uint32_t, uint32_t, uint32_t>{100, 64, 64},
        {64, 64, 64},
        {10, 64, 10},
        {0, 64, 0},
        {UINT32_MAX, 262144, 262144}}) {
    packet.data_size = size;
    const pcap_pkthdr header = record_header(packet, snaplen);
    EXPECT_EQ(header.caplen, captured);
    EXPECT_EQ(header.len, size);
  }
}

TEST(PcapRecord, OriginalLengthComesFromTheMetadataWhenItIsLonger) {
  const uint8_t bytes[60] = {};
  plumo_packet_t packet{};
  packet.data = bytes;
  packet.data_size = sizeof bytes;
  struct length_case {
    const char* metadata;
    uint32_t original;
  };
  // original_length is used only when it is a JSON number that fits in 32 bits and is at least the
  // captured 60. Null metadata, a missing key, a string value or malformed JSON all leave 60.
  for (const auto& c : std::vector<length_case>{
           {nullptr, 60},
           {R"({"file":"in.pcap","frame":3})", 60},
           {R"({"file":"in.pcap","frame":3,"original_length":1514})", 1514},
           {R"({"original_length":4294967295})", UINT32_MAX},
           {R"({"original_length":4294967296})", 60},  // beyond 32 bits: ignored
           {R"({"original_length":20})", 60},          // never shorter than what was captured
           {R"({"original_length":"1514"})", 60},
           {R"({"original_length":})", 60},
       }) {
    SCOPED_TRACE(c.metadata != nullptr ? c.metadata : "null");
    packet.metadata = c.metadata;
    const pcap_pkthdr header = record_header(packet, 262144);
    // The captured length stays 60 in every case, because the snap length of 262144 exceeds the
    // data.
    EXPECT_EQ(header.caplen, 60u);
    EXPECT_EQ(header.len, c.original);
  }
}

}  // namespace
}  // namespace plumo::pcap_sink
