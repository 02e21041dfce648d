// A capture of real loopback traffic, made by tcpdump, copied by plumo-run from the pcap source
// into the pcap sink: the copy holds the same frames, bytes and time stamps.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "capture_files.hpp"
#include "capture_kit.hpp"
#include "child_process.hpp"
#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

// Captures `payloads` sent as UDP datagrams on the loopback interface into `path` with tcpdump.
void capture_datagrams(const std::filesystem::path& path, const std::vector<std::string>& payloads,
                       const std::string& snaplen) {
  const uint16_t port = free_port(SOCK_DGRAM);
  child_process tcpdump({tool_path("tcpdump"), "-i", "lo", "-U", "-n", "-s", snaplen, "-w",
                         path.string(), "-c", std::to_string(payloads.size()),
                         "udp port " + std::to_string(port)});
  tcpdump.wait_for_err("listening on");  // the capture is open: nothing sent from now is missed
  send_datagrams(payloads, port);
  const process_result done = tcpdump.wait();  // it ends by itself after the last datagram
  ASSERT_EQ(done.exit_code, 0) << done.err;
}

std::string pipeline(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::string& snaplen) {
  return R"({"source":{"name":"plumo-pcap-source","path":")" + plugin_path("plumo-pcap-source") +
         R"(","init_parameters":{"file_path":")" + input.string() +
         R"("}},"sinks":[{"name":"plumo-pcap-sink","path":")" + plugin_path("plumo-pcap-sink") +
         R"(","init_parameters":{"file_path":")" + output.string() + R"(","snaplen":)" + snaplen +
         "}}]}";
}

// Full frames, and frames cut by a short snap length, whose original lengths travel in the
// packets' metadata.
class PcapRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PcapRoundTrip, PcapSourceIntoPcapSinkCopiesACaptureExactly) {
  if (::geteuid() != 0) GTEST_SKIP() << "capturing on the loopback interface needs root";
  const std::string snaplen = GetParam();
  temp_dir dir;
  const std::filesystem::path input = dir / "in.pcap";
  const std::filesystem::path output = dir / "out.pcap";
  capture_datagrams(input, {"a", std::string(1400, 'b'), "", std::string(200, '\xff')}, snaplen);

  const std::filesystem::path pipeline_file = dir / "copy.json";
  write_file(pipeline_file, pipeline(input, output, snaplen));
  const process_result run =
      run_program({bin_dir() + "/plumo-run", "--quiet", pipeline_file.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const capture original = read_capture(input);
  const capture copy = read_capture(output);
  ASSERT_EQ(original.records.size(), 4u);
  EXPECT_EQ(copy.link_type, original.link_type);
  EXPECT_EQ(copy.records, original.records);
  const tcpdump_reading printed_original = tcpdump_read(input);
  const tcpdump_reading printed_copy = tcpdump_read(output);
  EXPECT_EQ(printed_copy.exit_code, 0);
  EXPECT_EQ(printed_copy.text, printed_original.text);
  EXPECT_EQ(printed_copy.frames.size(), 4u);
  // Same library, same snap length, same lengths: the very same bytes.
  EXPECT_EQ(read_file(output), read_file(input));
}

INSTANTIATE_TEST_SUITE_P(SnapLengths, PcapRoundTrip, ::testing::Values("262144", "60"),
                         [](const auto& info) { return std::string("snaplen_") + info.param; });

}  // namespace
}  // namespace plumo::testing
