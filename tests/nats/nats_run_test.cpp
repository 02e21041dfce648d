// plumo-run through a NATS stream: the demo's replayed packets published by one run and read back
// by another print and record exactly what the same packets give straight from the replay.
#include <gtest/gtest.h>

#include <string>

#include "child_process.hpp"
#include "nats_client.hpp"
#include "nats_server.hpp"
#include "scratch_files.hpp"

#ifndef PLUMO_SOURCE_DIR
#error "PLUMO_SOURCE_DIR must name the repository"
#endif

namespace {

using namespace plumo::testing;

// The replayed demo packets that both the direct run and the publishing run start from, so what
// comes through the stream can be compared with what the replay gives directly.
const std::string packets = std::string(PLUMO_SOURCE_DIR) + "/examples/packets.jsonl";
// Given to stdout-sink in the direct run and the read-back run alike, so the two printed outputs
// cover the same packet types and can be compared as whole strings.
const std::string every_kind = R"(output_packet_types=["ascii","binary","network","tls"])";

// Puts the built plumo-run and its -q flag ahead of the caller's arguments and returns the exit
// code, standard output and standard error for the assertions.
process_result plumo_run(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{bin_dir() + "/plumo-run", "-q"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv);
}

// The three runs go in order: a direct replay into a file and stdout as the reference, the replay
// published into the stream, then a read-back of the stream into a second file and stdout, which
// must match the reference.
TEST(NatsRun, PacketsThroughAStreamPrintAndRecordAsTheReplayGivesThem) {
  nats_servers servers(1);
  // The stream has to exist before anything is published; its subject filter "demo.>" covers every
  // subject that begins with "demo.", as the sink's subject template does.
  nats_client(servers).create_stream({"DEMO", {"demo.>"}});
  temp_dir scratch;
  const std::string servers_key = "servers=" + servers.urls_json();

  const process_result direct =
      plumo_run({"replay-source", "file_path=" + packets, "!", "ascii-file-sink",
                 "file_path=" + (scratch / "direct.txt").string(), "!", "stdout-sink", every_kind});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;

  const process_result published =
      plumo_run({"replay-source", "file_path=" + packets, "!", "nats-sink", servers_key,
                 "stream=DEMO", "subject=demo.{packet_type}"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  // Publishing has to succeed without any message on standard error, not just with exit code zero.
  EXPECT_EQ(published.err, "");

  // This starts only after the publishing run has exited, so publishing is over before reading
  // begins.
  const process_result read_back =
      plumo_run({"-c", "12", "nats-source", servers_key, "stream=DEMO", "durable=demo", "!",
                 "ascii-file-sink", "file_path=" + (scratch / "through.txt").string(), "!",
                 "stdout-sink", every_kind});
  ASSERT_EQ(read_back.exit_code, 0) << read_back.err;
  // Without this check, two empty outputs would compare equal and the test would pass without
  // proving anything.
  EXPECT_FALSE(direct.out.empty());
  EXPECT_EQ(read_back.out, direct.out);
  EXPECT_EQ(read_file(scratch / "through.txt"), read_file(scratch / "direct.txt"));
}

// The URL is taken before the server is killed, so it names an address where no server listens any
// more; the sink's init must fail and stop the run.
TEST(NatsRun, AnUnreachableServerFailsTheRunAtInit) {
  nats_servers servers(1);
  const std::string url = servers.url(0);
  servers.kill(0);
  const process_result run =
      plumo_run({"test-source", "!", "nats-sink", "servers=[\"" + url + "\"]"});
  EXPECT_NE(run.exit_code, 0);
  // Both parts of the error are checked: which plugin failed at init, and the connection error
  // that names the dead server's URL.
  EXPECT_NE(run.err.find("plumo-run: plumo-nats-sink: init failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot connect to " + url + ": No server available for connection"),
            std::string::npos)
      << run.err;
}

}  // namespace
