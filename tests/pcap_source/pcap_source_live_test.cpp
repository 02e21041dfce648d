// plumo-pcap-source capturing live on loopback: datagrams the test sends arrive as packets, stop
// ends a capture that sees no traffic, counts are logged, and privileges are needed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include "capture_kit.hpp"

namespace plumo::testing {
namespace {

// Wall-clock time in microseconds since the epoch, the same scale as packet timestamps, so a test
// can bracket when a packet was captured between two readings.
int64_t now_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class PcapSourceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so none of the capture calls below run
    // without root.
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (CAP_NET_RAW)";
  }

  // Starts from the JSON object in `more` (so extra options such as snaplen pass through), then
  // sets interface and filter over it; the filter keeps only this fixture's UDP port, so other
  // loopback traffic never reaches run.packets.
  std::string live_config(const std::string& interface, const std::string& more = "{}") {
    auto config = nlohmann::json::parse(more);
    config["interface"] = interface;
    config["filter"] = "udp port " + std::to_string(port);
    return config.dump();
  }

  // Starts the source on another thread, which stops it after `count` packets.
  std::future<int32_t> start_until(size_t count) {
    // std::launch::async forces a new thread; the caller's get() blocks until start returns and
    // yields its code.
    return std::async(std::launch::async, [this, count] { return run.start(count); });
  }

  // Each test gets its own fixture, so each picks its own free UDP port before live_config builds
  // the filter from it.
  uint16_t port = free_port(SOCK_DGRAM);
  pcap_source_run run;
};

// One interface to capture on and what its frames must look like; a header_length of 0 turns the
// IPv4 byte check off.
struct interface_case {
  const char* interface;
  std::vector<std::string> formats;  // what the library may give for it
  size_t header_length;              // bytes before the IPv4 header
};

TEST_F(PcapSourceLive, DatagramsSentOnLoopbackArriveAsPackets) {
  // On "any" the offset of the IPv4 header depends on which of the two formats arrives, hence 0
  // and no byte check for it.
  const std::vector<interface_case> cases = {{"lo", {"EN10MB"}, 14},
                                             {"any", {"LINUX_SLL", "LINUX_SLL2"}, 0}};
  const std::vector<std::string> payloads = {"one", "two two", "three three three"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    // The same run serves both cases, so the first case's packets are dropped before the second
    // captures.
    run.packets.clear();
    run.must_init(live_config(c.interface));  // capturing from here on
    const int64_t before = now_microseconds();
    // The datagrams go out before start runs; the test relies on the capture opened by init
    // holding them until start reads them.
    send_datagrams(payloads, port);
    ASSERT_EQ(start_until(payloads.size()).get(), PLUMO_OK);
    const int64_t after = now_microseconds();
    ASSERT_EQ(run.packets.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
      const auto& packet = run.packets[i];
      EXPECT_NE(std::find(c.formats.begin(), c.formats.end(), packet.format), c.formats.end())
          << packet.format;
      EXPECT_EQ(packet.packet_type, "network");
      const std::string& bytes = packet.bytes;
      // The UDP payload sits at the very end of each frame, so the last payload-sized bytes must
      // equal what was sent.
      EXPECT_EQ(bytes.substr(bytes.size() - payloads[i].size()), payloads[i]);
      EXPECT_EQ(packet.timestamp_unit, PLUMO_TIMESTAMP_MICROSECONDS);
      EXPECT_GE(packet.timestamp, before);
      EXPECT_LE(packet.timestamp, after);
      EXPECT_EQ(packet.metadata,
                nlohmann::ordered_json({{"interface", c.interface}, {"frame", i + 1}}).dump());
      EXPECT_EQ(details_of(packet).at("frame").at("captured_length"), bytes.size());
    }
    if (c.header_length != 0) {
      // With lo's 14-byte header, bytes[14] is the first byte of the IPv4 header.
      EXPECT_EQ(run.packets[0].bytes[c.header_length], 0x45);  // IPv4, 20-byte header
    }
  }
}

TEST_F(PcapSourceLive, SnapLengthCutsFramesAndOtherOptionsAreAccepted) {
  // Only snaplen has a visible effect; promiscuous and buffer_size are passed to show init accepts
  // them.
  run.must_init(live_config("lo", R"({"snaplen": 100, "promiscuous": true,
                                      "buffer_size": 1048576})"));
  send_datagrams({std::string(300, 'x')}, port);
  ASSERT_EQ(start_until(1).get(), PLUMO_OK);
  ASSERT_EQ(run.packets.size(), 1u);
  EXPECT_EQ(run.packets[0].bytes.size(), 100u);
  const auto frame = details_of(run.packets[0]).at("frame");
  EXPECT_EQ(frame.at("captured_length"), 100);
  // 14 bytes of Ethernet header, 20 of IPv4, 8 of UDP and the 300-byte payload make 342, although
  // only 100 were kept.
  EXPECT_EQ(frame.at("original_length"), 14 + 20 + 8 + 300);
}

TEST_F(PcapSourceLive, StopEndsACaptureThatSeesNoTrafficAndTheCountsAreLogged) {
  run.must_init(live_config("lo"));
  std::promise<void> first;
  // Fulfils the promise on the first packet only; the filter admits just this port and only "wake"
  // is sent to it.
  run.on_packet = [&first](const source_packet&) { first.set_value(); };
  send_datagrams({"wake"}, port);
  // start with no count keeps capturing until stop is called from another thread.
  auto started = std::async(std::launch::async, [this] { return run.start(); });
  // Waiting for the first packet means start is already inside its capture loop when stop is
  // called, so stop has to interrupt a running capture rather than one that has not begun.
  first.get_future().wait();  // start runs; nothing more will come on this port
  const auto asked = std::chrono::steady_clock::now();
  run.stop();
  EXPECT_EQ(started.get(), PLUMO_OK);
  const auto latency = std::chrono::steady_clock::now() - asked;
  const auto latency_us = std::chrono::duration_cast<std::chrono::microseconds>(latency).count();
  RecordProperty("stop_latency_us", std::to_string(latency_us));  // a figure, not a check
  std::printf("stop to the end of start: %lld us\n", static_cast<long long>(latency_us));
  EXPECT_EQ(run.packets.size(), 1u);
  // Stopping must log exactly one message, at info level, with a null instance and the log object
  // as context.
  ASSERT_EQ(run.log.logs.size(), 1u);
  EXPECT_EQ(run.log.logs[0].level, PLUMO_LOG_INFO);
  EXPECT_EQ(run.log.logs[0].instance, nullptr);
  EXPECT_EQ(run.log.logs[0].context, &run.log);
  std::smatch counts;
  const std::regex stats(
      R"(capture on lo: (\d+) packets received, (\d+) dropped by the kernel, (\d+) dropped by the interface)");
  ASSERT_TRUE(std::regex_match(run.log.logs[0].message, counts, stats)) << run.log.logs[0].message;
  // Group 1 is packets received, group 2 kernel drops, group 3 interface drops; only the last two
  // are compared exactly.
  EXPECT_GE(std::stoull(counts[1]), 1u);  // the kernel may count what it handed over otherwise
  EXPECT_EQ(counts[2], "0");
}

// Without the capture capability init fails with the library's message: checked in a child
// that gave up root, so that the test's own process keeps it.
TEST_F(PcapSourceLive, WithoutPrivilegesInitFailsWithTheLibrarysMessage) {
  int result[2];
  // The pipe carries the child's result text back; result[0] is the read end, result[1] the write
  // end.
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(result[0]);
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group; exit code 2 marks that failure.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    pcap_source_run unprivileged;
    // Any outcome other than a failed init with a logged message is reported as the return code,
    // so the parent's comparison shows what happened instead.
    const int32_t code = unprivileged.init(R"({"interface": "lo"})");
    const std::string message = code == PLUMO_INIT_FAILED && !unprivileged.log.init_errors.empty()
                                    ? unprivileged.log.init_errors[0].message
                                    : "init returned " + std::to_string(code);
    // _exit ends the child without running the parent's exit handlers or test framework teardown;
    // exit code 3 marks a failed write.
    _exit(write(result[1], message.data(), message.size()) < 0 ? 3 : 0);
  }
  // Closing the parent's copy of the write end lets read see end of file if the child wrote
  // nothing.
  close(result[1]);
  char buffer[512];
  const ssize_t n = read(result[0], buffer, sizeof buffer);
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that could not drop privileges or write its message fails here rather than at the text
  // comparison.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A failed or empty read becomes an empty string, which then fails the comparison.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            "cannot open interface: lo: socket: Operation not permitted");
}

}  // namespace
}  // namespace plumo::testing
