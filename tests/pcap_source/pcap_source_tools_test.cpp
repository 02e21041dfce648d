// plumo-pcap-source on files the capture tools wrote around a real HTTP exchange on loopback:
// tcpdump (pcap, on lo, on any, with a 60-byte snap length) and dumpcap (nanosecond pcapng).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "capture_kit.hpp"

namespace plumo::testing {
namespace {

// The capture files, made once for the whole suite.
struct tool_files {
  // Built only when running as root; otherwise files stays null and every test skips in SetUp
  // before using it.
  temp_dir dir;
  std::string lo, any, short_snap, nano;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The link type tcpdump names when it reads `path` ("reading from file ..., link-type EN10MB").
std::string tcpdump_link_type(const std::string& path) {
  // tcpdump writes the "link-type" line to standard error, so err is searched; an empty string
  // means no match.
  const auto read = run_program({tool_path("tcpdump"), "-c", "1", "-r", path});
  std::smatch match;
  std::regex_search(read.err, match, std::regex("link-type (\\S+)"));
  return match.size() > 1 ? match[1].str() : "";
}

// The first field of `tcpdump -tt -r path` as microseconds since the epoch, one per frame.
std::vector<int64_t> tcpdump_times(const std::string& path, const std::string& filter = "") {
  std::vector<std::string> argv = {tool_path("tcpdump"), "-tt", "-nn", "-r", path};
  // The filter goes last, as tcpdump's filter expression.
  if (!filter.empty()) argv.push_back(filter);
  std::vector<int64_t> times;
  for (const auto& line : lines_of(run_program(argv).out)) {
    // A line such as "1700000000.123456 IP ..." gives 1700000000 * 1000000 + 123456 =
    // 1700000000123456.
    const size_t dot = line.find('.');
    times.push_back(std::stoll(line.substr(0, dot)) * 1000000 +
                    std::stoll(line.substr(dot + 1, 6)));
  }
  return times;
}

class PcapSourceTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root nothing is captured and files stays null.
    if (geteuid() != 0) return;
    files = new tool_files;
    const std::string port = std::to_string(free_port(SOCK_STREAM));
    const uint16_t marker_port = free_port(SOCK_DGRAM);
    // A datagram after the exchange marks the end: each tool prints it once it has it.
    const std::string filter = "tcp port " + port + " or udp port " + std::to_string(marker_port);
    const std::string tcpdump = tool_path("tcpdump");
    const auto tcpdump_on = [&](const std::string& interface, std::string& path,
                                const std::string& name, std::vector<std::string> more) {
      path = files->dir / name;
      // -w writes the file while --print still prints each packet, and -U with immediate mode gets
      // each packet written as it arrives; the last argument passed to capture_tool is the text
      // these tools print once they are listening.
      std::vector<std::string> argv = {
          tcpdump, "-i", interface, "--immediate-mode", "-U", "-l", "--print", "-nn", "-w", path};
      argv.insert(argv.end(), more.begin(), more.end());
      argv.push_back(filter);
      return std::make_unique<capture_tool>(argv, "listening on");
    };
    // All four tools are started before any traffic is sent, so each one records the same
    // exchange.
    auto lo = tcpdump_on("lo", files->lo, "lo.pcap", {});
    auto any = tcpdump_on("any", files->any, "any.pcap", {});
    auto cut = tcpdump_on("lo", files->short_snap, "short.pcap", {"-s", "60"});
    files->nano = files->dir / "nano.pcapng";
    capture_tool nano(
        {tool_path("tshark"), "-i", "lo", "-l", "-P", "-f", filter, "-w", files->nano},
        "Capturing on");
    http_exchange(static_cast<uint16_t>(std::stoi(port)));
    send_datagrams({"end"}, marker_port);
    // Each capture is finished by waiting for the marker datagram, whose printed line contains
    // "UDP", so the whole exchange before it is in the file.
    for (auto* tool : {lo.get(), any.get(), cut.get()}) tool->finish("UDP");
    nano.finish("UDP");
  }
  static void TearDownTestSuite() {
    // Deleting the files object also destroys its temporary directory member.
    delete files;
    files = nullptr;
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "capturing the traffic for the files needs root";
  }

  static inline tool_files* files = nullptr;
  pcap_source_run run;
};

TEST_F(PcapSourceTools, TcpdumpFramesArriveAsStoredWithTcpdumpsTimes) {
  // The same checks run on each tcpdump file: on lo, on any, and with the 60-byte snap length.
  for (const std::string* path : {&files->lo, &files->any, &files->short_snap}) {
    SCOPED_TRACE(*path);
    pcap_source_run one;
    one.must_init(file_config(*path));
    ASSERT_EQ(one.start(), PLUMO_OK);
    const auto records = read_pcap_records(*path);
    const auto times = tcpdump_times(*path);
    ASSERT_GE(records.size(), 6u);  // handshake, request, response, close
    ASSERT_EQ(one.packets.size(), records.size());
    ASSERT_EQ(times.size(), records.size());
    const std::string link_type = tcpdump_link_type(*path);
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& packet = one.packets[i];
      EXPECT_EQ(packet.bytes, records[i].bytes);
      EXPECT_EQ(packet.format, link_type);
      // Reference times in microseconds: the record's seconds times one million plus its fraction.
      EXPECT_EQ(packet.timestamp, records[i].seconds * 1000000 + records[i].fraction);
      EXPECT_EQ(packet.timestamp, times[i]);
      const auto frame = details_of(packet).at("frame");
      EXPECT_EQ(frame.at("number"), i + 1);
      EXPECT_EQ(frame.at("captured_length"), records[i].bytes.size());
      EXPECT_EQ(frame.at("original_length"), records[i].original_length);
    }
  }
  EXPECT_EQ(tcpdump_link_type(files->lo), "EN10MB");
  // On "any" the name only has to begin with LINUX_SLL, covering both LINUX_SLL and LINUX_SLL2.
  EXPECT_TRUE(tcpdump_link_type(files->any).rfind("LINUX_SLL", 0) == 0);
}

TEST_F(PcapSourceTools, ShortSnapLengthKeepsTheFramesCut) {
  run.must_init(file_config(files->short_snap));
  ASSERT_EQ(run.start(), PLUMO_OK);
  size_t cut = 0;
  for (const auto& packet : run.packets) {
    const auto frame = details_of(packet).at("frame");
    EXPECT_LE(packet.bytes.size(), 60u);
    // A frame counts as cut when its original length is larger than the bytes kept.
    cut += frame.at("original_length").get<size_t>() > packet.bytes.size() ? 1 : 0;
  }
  EXPECT_GE(cut, 2u);  // the request and the response at least
}

TEST_F(PcapSourceTools, NanosecondPcapngMatchesTsharkAndTheSameTraffic) {
  run.must_init(file_config(files->nano));
  ASSERT_EQ(run.start(), PLUMO_OK);
  const auto fields = lines_of(run_program({tool_path("tshark"), "-r", files->nano, "-T", "fields",
                                            "-e", "frame.time_epoch", "-e", "frame.len"})
                                   .out);
  const auto same_traffic = read_pcap_records(files->lo);
  ASSERT_EQ(run.packets.size(), fields.size());
  // The nanosecond file and lo.pcap were captured on lo with the same filter at the same time, so
  // their frames are compared one by one.
  ASSERT_EQ(run.packets.size(), same_traffic.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& packet = run.packets[i];
    std::istringstream row(fields[i]);
    std::string epoch, length;
    row >> epoch >> length;
    const size_t dot = epoch.find('.');
    // Nine digits after the dot confirm the file keeps nanoseconds; only the first six are used
    // for the microsecond timestamp.
    ASSERT_EQ(epoch.size() - dot - 1, 9u) << epoch;  // the file keeps nanoseconds
    EXPECT_EQ(packet.timestamp,
              std::stoll(epoch.substr(0, dot)) * 1000000 + std::stoll(epoch.substr(dot + 1, 6)));
    EXPECT_EQ(packet.format, "EN10MB");
    EXPECT_EQ(packet.bytes, same_traffic[i].bytes);
    EXPECT_EQ(details_of(packet).at("frame").at("original_length"), std::stoull(length));
  }
}

TEST_F(PcapSourceTools, FilterOnAFileKeepsWhatTcpdumpKeeps) {
  // Keeps only segments with SYN or FIN set: the handshake and the closing of the connection, at
  // least three.
  const std::string filter = "tcp[tcpflags] & (tcp-syn|tcp-fin) != 0";
  run.must_init(file_config(files->lo, nlohmann::json({{"filter", filter}}).dump()));
  ASSERT_EQ(run.start(), PLUMO_OK);
  const auto times = tcpdump_times(files->lo, filter);
  ASSERT_GE(times.size(), 3u);
  ASSERT_EQ(run.packets.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(run.packets[i].timestamp, times[i]);
}

TEST_F(PcapSourceTools, FilesCutInTheLastRecordSendTheWholeRecordsThenFail) {
  const auto records = read_pcap_records(files->lo);
  const std::string file = read_file(files->lo);
  const size_t last = records.back().bytes.size();
  // Dropping the last 3 bytes cuts into the last record's data, so its message expects last - 3
  // bytes.
  const std::string cut_pcap = put_file(files->dir, "cut.pcap", file.substr(0, file.size() - 3));
  const std::string nano = read_file(files->nano);
  const std::string cut_pcapng =
      put_file(files->dir, "cut.pcapng", nano.substr(0, nano.size() - 200));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cut_pcap, "cannot read capture: truncated dump file; tried to read " + std::to_string(last) +
                     " captured bytes, only got " + std::to_string(last - 3)},
      {cut_pcapng, "cannot read capture: truncated pcapng dump file; tried to read "}};
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    pcap_source_run one;
    one.must_init(file_config(path));
    EXPECT_EQ(one.start(), PLUMO_FAILED);
    // rfind with position 0 checks that the message begins with the expected text.
    EXPECT_EQ(one.last_error().message.rfind(message, 0), 0u) << one.last_error().message;
    ASSERT_LT(one.packets.size(), records.size());
    for (size_t i = 0; i < one.packets.size(); ++i)
      EXPECT_EQ(one.packets[i].bytes, records[i].bytes);
  }
}

}  // namespace
}  // namespace plumo::testing
