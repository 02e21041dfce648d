// plumo-pcap-source through its loaded .plumo file: configuration, and capture files written by
// hand (link types, VLAN tags, filters, stops, broken files), which need no privileges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include "capture_kit.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

// Two bytes, most significant first.
std::string be16(unsigned value) {
  // For example 0x8100 becomes the two bytes 0x81 then 0x00.
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// An Ethernet frame from 00:00:5e:00:53:01 to 00:00:5e:00:53:02 with an 802.1Q tag `vlan`
// (priority 3; none when 0) carrying a UDP datagram 192.0.2.10:53124 -> 198.51.100.53:`port`.
std::string udp_frame(unsigned vlan, unsigned port, const std::string& payload) {
  std::string frame("\x00\x00\x5e\x00\x53\x02\x00\x00\x5e\x00\x53\x01", 12);
  // The tag is 0x8100 followed by 0x6000 | vlan, so vlan 100 gives 0x6064, the top three bits
  // carrying the priority 3.
  if (vlan != 0) frame += be16(0x8100) + be16(0x6000 | vlan);
  frame += be16(0x0800);
  // IPv4 total length counts the 20-byte header, the 8-byte UDP header and the payload: "first"
  // gives 33.
  frame += std::string("\x45\x00", 2) + be16(28 + static_cast<unsigned>(payload.size()));
  frame += std::string("\x3c\x1d\x40\x00\x40\x11\x00\x00\xc0\x00\x02\x0a\xc6\x33\x64\x35", 16);
  // UDP length counts its 8-byte header plus the payload; the checksum field is 0, which for UDP
  // over IPv4 means none is set.
  frame += be16(53124) + be16(port) + be16(8 + static_cast<unsigned>(payload.size())) + be16(0);
  return frame + payload;
}

// VLAN 100, VLAN 200, untagged and VLAN 100 again; the first three go to port 5000 and the last to
// 6000, which the filter cases depend on.
const std::vector<std::string> tagged_frames = {
    udp_frame(100, 5000, "first"), udp_frame(200, 5000, "second"), udp_frame(0, 5000, "third"),
    udp_frame(100, 6000, "fourth")};

// The times the tests expect for frame `index` of a hand-written file: index 1 gives 1700000001 *
// 1000000 + 1000 + 7 = 1700000001001007.
int64_t crafted_timestamp(size_t index) {
  return (1700000000 + static_cast<int64_t>(index)) * 1000000 + static_cast<int64_t>(index) * 1000 +
         7;
}

class PcapSourceFiles : public ::testing::Test {
 protected:
  temp_dir dir;
  pcap_source_run run;

  // Writes the capture into the fixture's temporary directory and returns its path for
  // file_config.
  std::string put_capture(const std::string& bytes, const std::string& name = "in.pcap") {
    return put_file(dir, name, bytes);
  }
};

TEST(PcapSource, PublishesItsSchemaAndVersion) {
  loaded_plugin plugin("plumo-pcap-source");
  expect_schema_and_version(plugin, published_schema("pcap_source"));
}

struct refusal_case {
  const char* name;
  std::string config;
  std::string message;
};

// Each case checks that init fails, leaves the handle untouched at nullptr and logs exactly one
// error with the exact text.
TEST(PcapSource, InitRefusesBadConfigurationsWithExactTexts) {
  const std::vector<refusal_case> cases = {
      {"none", "", "needs exactly one of file_path and interface"},
      {"neither", R"({"filter": "udp"})", "needs exactly one of file_path and interface"},
      {"both", R"({"file_path": "x.pcap", "interface": "lo"})",
       "needs exactly one of file_path and interface"},
      {"path type", R"({"file_path": 3})", "file_path must be a non-empty string"},
      {"empty path", R"({"file_path": ""})", "file_path must be a non-empty string"},
      {"interface type", R"({"interface": true})", "interface must be a non-empty string"},
      {"filter type", R"({"interface": "lo", "filter": 1})", "filter must be a string"},
      {"snaplen zero", R"({"interface": "lo", "snaplen": 0})",
       "snaplen must be an integer from 1 to 262144"},
      {"snaplen large", R"({"interface": "lo", "snaplen": 262145})",
       "snaplen must be an integer from 1 to 262144"},
      {"snaplen float", R"({"interface": "lo", "snaplen": 60.5})",
       "snaplen must be an integer from 1 to 262144"},
      {"buffer", R"({"interface": "lo", "buffer_size": -1})",
       "buffer_size must be an integer from 1 to 2147483647"},
      {"promiscuous", R"({"interface": "lo", "promiscuous": 1})",
       "promiscuous must be true or false"},
      {"decode", R"({"file_path": "x", "decode": "yes"})", "decode must be true or false"},
      {"missing file", R"({"file_path": "/nonexistent/x.pcap"})",
       "cannot open capture file: /nonexistent/x.pcap: No such file or directory"},
      {"no such interface", R"({"interface": "plumo-none0"})",
       "cannot open interface: plumo-none0: No such device exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run per case, so init_errors holds only this case's message.
    pcap_source_run run;
    void* handle = nullptr;
    EXPECT_EQ(run.plugin.init(c.config.c_str(), &handle, run.log), PLUMO_INIT_FAILED);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(run.log.init_errors.size(), 1u);
    EXPECT_EQ(run.log.init_errors[0].message, c.message);
  }
}

TEST_F(PcapSourceFiles, SendsEachFrameAsOneNetworkPacket) {
  const std::string path = put_capture(pcap_file_bytes(DLT_EN10MB, tagged_frames));
  run.must_init(file_config(path));
  EXPECT_EQ(run.start(), PLUMO_OK);
  ASSERT_EQ(run.packets.size(), tagged_frames.size());
  for (size_t i = 0; i < tagged_frames.size(); ++i) {
    const auto& packet = run.packets[i];
    EXPECT_EQ(packet.bytes, tagged_frames[i]);
    EXPECT_EQ(packet.format, "EN10MB");
    EXPECT_EQ(packet.packet_type, "network");
    EXPECT_EQ(packet.timestamp_unit, PLUMO_TIMESTAMP_MICROSECONDS);
    EXPECT_EQ(packet.timestamp, crafted_timestamp(i));
    EXPECT_EQ(packet.metadata, nlohmann::ordered_json({{"file", path}, {"frame", i + 1}}).dump());
    const auto frame = details_of(packet).at("frame");
    EXPECT_EQ(frame.at("number"), i + 1);
    EXPECT_EQ(frame.at("captured_length"), tagged_frames[i].size());
    EXPECT_EQ(frame.at("original_length"), tagged_frames[i].size());
  }
  // Calling start again after the file is exhausted returns OK, adds no packets and leaves no
  // error behind.
  EXPECT_EQ(run.start(), PLUMO_OK);  // the end stays the end
  EXPECT_EQ(run.packets.size(), tagged_frames.size());
  EXPECT_EQ(run.last_error(), (message_report{"", 0}));
}

// The details' time has the file's own precision; the packet's is in microseconds either way.
TEST_F(PcapSourceFiles, DetailsTimeKeepsTheFilesPrecision) {
  struct precision_case {
    bool nanoseconds;
    std::vector<std::string> times;
    std::vector<int64_t> timestamps;
  };
  const std::vector<precision_case> cases = {
      {false,
       {"2023-11-14T22:13:20.000007Z", "2023-11-14T22:13:21.001007Z"},
       {1700000000000007, 1700000001001007}},
      {true,
       {"2023-11-14T22:13:20.000000007Z", "2023-11-14T22:13:21.000001007Z"},
       {1700000000000000, 1700000001000001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanoseconds ? "nanoseconds" : "microseconds");
    const std::vector<std::string> frames(tagged_frames.begin(), tagged_frames.begin() + 2);
    run.must_init(
        file_config(put_capture(pcap_file_bytes(DLT_EN10MB, frames, 65535, c.nanoseconds))));
    EXPECT_EQ(run.start(), PLUMO_OK);
    ASSERT_EQ(run.packets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(details_of(run.packets[i]).at("/frame/time"_json_pointer), c.times[i]);
      EXPECT_EQ(run.packets[i].timestamp, c.timestamps[i]);
    }
    // The run is reused for the next case, so its packets are cleared.
    run.packets.clear();
  }
}

TEST_F(PcapSourceFiles, WithoutDecodingThePacketsHaveNoDetails) {
  run.must_init(
      file_config(put_capture(pcap_file_bytes(DLT_EN10MB, tagged_frames)), R"({"decode": false})"));
  EXPECT_EQ(run.start(), PLUMO_OK);
  ASSERT_EQ(run.packets.size(), tagged_frames.size());
  for (const auto& packet : run.packets) EXPECT_EQ(packet.details, std::nullopt);
}

TEST_F(PcapSourceFiles, FormatIsTheLibrarysNameOfTheLinkType) {
  // The file's link-type numbers; the library maps them to its own values and names.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "EN10MB"},       {0, "NULL"},         {101, "RAW"},    {113, "LINUX_SLL"},
      {276, "LINUX_SLL2"}, {105, "IEEE802_11"}, {147, "DLT_147"}};  // the last one the library
                                                                    // leaves unnamed
  for (const auto& [link_type, name] : cases) {
    SCOPED_TRACE(name);
    pcap_source_run one;
    one.must_init(file_config(put_capture(pcap_file_bytes(link_type, {"\x45\x00"}))));
    EXPECT_EQ(one.start(), PLUMO_OK);
    ASSERT_EQ(one.packets.size(), 1u);
    EXPECT_EQ(one.packets[0].format, name);
  }
}

TEST_F(PcapSourceFiles, FilterKeepsOnlyMatchingFrames) {
  const std::string path = put_capture(pcap_file_bytes(DLT_EN10MB, tagged_frames));
  const std::vector<std::pair<std::string, std::vector<size_t>>> cases = {
      {"vlan 100", {0, 3}},
      {"vlan 200 and udp port 5000", {1}},
      {"udp port 6000", {}},
      {"ether proto 0x0800 and udp port 5000", {2}},
      {"", {0, 1, 2, 3}}};
  for (const auto& [filter, kept] : cases) {
    SCOPED_TRACE(filter);
    pcap_source_run one;
    one.must_init(file_config(path, nlohmann::json({{"filter", filter}}).dump()));
    EXPECT_EQ(one.start(), PLUMO_OK);
    ASSERT_EQ(one.packets.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(one.packets[i].bytes, tagged_frames[kept[i]]);
      // Kept frames keep their original times, so filtering does not renumber the timestamps.
      EXPECT_EQ(one.packets[i].timestamp, crafted_timestamp(kept[i]));
    }
  }
}

TEST_F(PcapSourceFiles, BadFilterFailsInitWithTheLibrarysMessage) {
  const std::string path = put_capture(pcap_file_bytes(DLT_EN10MB, tagged_frames));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tcp port", "invalid capture filter: can't parse filter expression: syntax error"},
      {"port nonsense", "invalid capture filter: unknown port 'nonsense'"},
      {"ip broadcast",
       "invalid capture filter: netmask not known, so 'ip broadcast' not supported"}};
  for (const auto& [filter, message] : cases) {
    SCOPED_TRACE(filter);
    // The same run is reused, so init_errors grows with each case and only its last entry is
    // compared.
    EXPECT_EQ(run.init(file_config(path, nlohmann::json({{"filter", filter}}).dump())),
              PLUMO_INIT_FAILED);
    ASSERT_FALSE(run.log.init_errors.empty());
    EXPECT_EQ(run.log.init_errors.back().message, message);
  }
}

TEST_F(PcapSourceFiles, StopInTheCallbackEndsStartAndTheNextStartGoesOn) {
  const std::string path = put_capture(pcap_file_bytes(DLT_EN10MB, tagged_frames));
  run.must_init(file_config(path));
  // start(2) stops after two packets; the second start goes on from the third frame rather than
  // from the beginning.
  EXPECT_EQ(run.start(2), PLUMO_OK);
  EXPECT_EQ(run.packets.size(), 2u);
  EXPECT_EQ(run.start(), PLUMO_OK);
  ASSERT_EQ(run.packets.size(), tagged_frames.size());
  EXPECT_EQ(run.packets[2].bytes, tagged_frames[2]);
  // Frame numbering carries on across the two starts.
  EXPECT_EQ(run.packets[2].metadata, nlohmann::ordered_json({{"file", path}, {"frame", 3}}).dump());
}

TEST_F(PcapSourceFiles, ReadsStandardInputForADash) {
  const std::string path = put_capture(pcap_file_bytes(DLT_EN10MB, tagged_frames));
  // Saves the real standard input so it can be put back once the source has read the file through
  // it.
  const int saved = dup(STDIN_FILENO);
  const int input = open(path.c_str(), O_RDONLY);
  dup2(input, STDIN_FILENO);
  close(input);
  run.must_init(file_config("-"));
  const int32_t result = run.start();
  // Standard input is restored before any ASSERT can end the test early and leave it redirected.
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(result, PLUMO_OK);
  ASSERT_EQ(run.packets.size(), tagged_frames.size());
  EXPECT_EQ(run.packets[3].bytes, tagged_frames[3]);
  // For "-" the metadata names the file as "-" rather than a path.
  EXPECT_EQ(run.packets[0].metadata, R"({"file":"-","frame":1})");
}

// A file cut short: in its header init fails; in a record start fails after the whole records.
struct cut_case {
  const char* name;
  size_t keep;           // bytes of the file kept
  size_t whole_records;  // records before the cut
  const char* message;   // init's message, or start's last error when whole_records is set
};

TEST_F(PcapSourceFiles, BrokenFilesFailWithTheLibrarysMessage) {
  const std::string file = pcap_file_bytes(DLT_EN10MB, tagged_frames);
  // A 24-byte file header, a 16-byte record header and the 51-byte first frame put the second
  // record at byte 91.
  const size_t second = 24 + 16 + tagged_frames[0].size();  // where the second record starts
  // 12 address bytes, 4 tag bytes, 2 type bytes, 20 IPv4, 8 UDP and the 6-byte "second" make 52,
  // the count in the last case's message.
  ASSERT_EQ(tagged_frames[1].size(), 52u);
  const std::vector<cut_case> cases = {
      {"empty", 0, 0,
       "cannot open capture file: truncated dump file; tried to read 4 file "
       "header bytes, only got 0"},
      {"in the file header", 10, 0,
       "cannot open capture file: truncated dump file; tried to "
       "read 24 file header bytes, only got 6"},
      {"in a record header", second + 5, 1,
       "cannot read capture: truncated dump file; tried "
       "to read 16 header bytes, only got 5"},
      {"in a record's bytes", second + 16 + 10, 1,
       "cannot read capture: truncated dump file; tried to read 52 captured bytes, only got 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pcap_source_run one;
    const int32_t init = one.init(file_config(put_capture(file.substr(0, c.keep))));
    // A cut in the file header fails init; the case ends there because there is nothing to start.
    if (c.whole_records == 0) {
      EXPECT_EQ(init, PLUMO_INIT_FAILED);
      ASSERT_EQ(one.log.init_errors.size(), 1u);
      EXPECT_EQ(one.log.init_errors[0].message, c.message);
      continue;
    }
    ASSERT_EQ(init, PLUMO_OK);
    // A cut inside a record lets init succeed; start delivers the whole records before it and then
    // returns PLUMO_FAILED.
    EXPECT_EQ(one.start(), PLUMO_FAILED);
    ASSERT_EQ(one.packets.size(), c.whole_records);
    EXPECT_EQ(one.packets[0].bytes, tagged_frames[0]);
    EXPECT_EQ(one.last_error(), (message_report{c.message, PLUMO_FAILED}));
  }
}

TEST_F(PcapSourceFiles, BadMagicFailsInit) {
  std::string file = pcap_file_bytes(DLT_EN10MB, tagged_frames);
  // Overwriting the first byte of the magic number makes the file unrecognisable to the library.
  file[0] = 'X';
  EXPECT_EQ(run.init(file_config(put_capture(file))), PLUMO_INIT_FAILED);
  ASSERT_EQ(run.log.init_errors.size(), 1u);
  EXPECT_EQ(run.log.init_errors[0].message, "cannot open capture file: unknown file format");
}

}  // namespace
}  // namespace plumo::testing
