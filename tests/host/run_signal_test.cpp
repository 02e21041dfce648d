// plumo-run interrupted: SIGINT, SIGTERM and SIGHUP stop the source from the signal thread, every
// plug-in is released, and a second signal exits at once; an init that does not end is left
// after a second. Also the status line on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include <nlohmann/json.hpp>
#include <regex>

#include "child_process.hpp"

namespace plumo::testing {
namespace {

using json = nlohmann::json;

const std::string plumo_run = bin_dir() + "/plumo-run";

class PlumoRunSignal : public program_test {
 protected:
  std::vector<std::string> command(const json& pipeline, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {plumo_run, "--verbose"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(put_file(dir, "pipeline.json", pipeline.dump()));
    return argv;
  }

  // Sends `signal`, and again once the run has announced the first; waits for the end.
  static process_result signal_twice(child_process& run, int signal) {
    run.send_signal(signal);
    run.wait_for_err(std::string("SIG") + sigabbrev_np(signal) + " received");
    run.send_signal(signal);
    return run.wait();
  }
};

const json file_sink = {{"name", "plumo-ascii-file-sink"},
                        {"init_parameters", {{"file_path", "trace.txt"}}}};

// A run of four billion packets whose sink reports a failure at the first one: that line on
// standard error shows the run is under way before the signal is sent. The file sink ignores
// the test packets: its file must still be there, closed.
const json long_run = {
    {"source",
     {{"name", "plumo-test-source"}, {"init_parameters", {{"generate_item_count", 4294967295u}}}}},
    {"sinks", json::array({{{"name", "plumo-test-sink"},
                            {"init_parameters", {{"produce_error_at_packet", 0}}}},
                           {{"name", "plumo-test-sink"}},
                           file_sink})}};

struct signal_case {
  int signal;
  int exit_code;
  const char* announcement;
  bool terminal;  // standard error on a terminal: the status line's thread runs meanwhile
};

void PrintTo(const signal_case& c, std::ostream* out) { *out << c.announcement; }

class PlumoRunStop : public PlumoRunSignal, public ::testing::WithParamInterface<signal_case> {};

TEST_P(PlumoRunStop, StopsTheSourceReleasesEveryPlugInAndSummarises) {
  setup.stderr_on_terminal = GetParam().terminal;
  child_process run(command(long_run), setup);
  run.wait_for_err("packet 1 failed");
  run.send_signal(GetParam().signal);
  const auto result = run.wait();
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  EXPECT_NE(result.err.find(GetParam().announcement), std::string::npos) << result.err;
  for (const char* released :
       {"plumo-run: released plumo-test-source", "plumo-run: released plumo-ascii-file-sink",
        "plumo-run: released plumo-test-sink#2", "plumo-run: released plumo-test-sink#1"}) {
    EXPECT_NE(result.err.find(released), std::string::npos) << released << result.err;
  }
  EXPECT_EQ(read_file(dir / "trace.txt"), "");
  EXPECT_NE(result.err.find("summary: "), std::string::npos);
  EXPECT_EQ(result.err.find("summary: 4294967295 packets"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PlumoRunStop,
    ::testing::Values(signal_case{SIGINT, 130, "SIGINT received, stopping the source", true},
                      signal_case{SIGTERM, 143, "SIGTERM received, stopping the source", false},
                      signal_case{SIGHUP, 129, "SIGHUP received, stopping the source", false}),
    [](const auto& info) { return std::string(sigabbrev_np(info.param.signal)); });

TEST_F(PlumoRunSignal, SecondSigintExitsAtOnce) {
  child_process run(command(long_run), setup);
  run.wait_for_err("packet 1 failed");
  const auto result = signal_twice(run, SIGINT);
  EXPECT_EQ(result.exit_code, 130);
  // The source may have stopped between the two signals; if not, the process left at once.
  const bool left_at_once =
      result.err.find("interrupted again, exiting at once") != std::string::npos;
  const bool finished =
      result.err.find("plumo-run: released plumo-test-source") != std::string::npos;
  EXPECT_TRUE(left_at_once || finished) << result.err;
}

// A FIFO without a writer (or reader) blocks its plug-in's init in open().
struct init_signal_case {
  const char* title;
  json pipeline;
  const char* initialising;
  int signal;
  int exit_code;
};

void PrintTo(const init_signal_case& c, std::ostream* out) { *out << c.title; }

class PlumoRunInitSignal : public PlumoRunSignal,
                           public ::testing::WithParamInterface<init_signal_case> {
 protected:
  void SetUp() override {
    PlumoRunSignal::SetUp();
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  }
};

TEST_P(PlumoRunInitSignal, ExitsNamingThePlugInStillInitialising) {
  child_process run(command(GetParam().pipeline), setup);
  run.wait_for_err(std::string("plumo-run: init ") + GetParam().initialising + "\n");
  run.send_signal(GetParam().signal);
  const auto result = run.wait();
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  EXPECT_NE(result.err.find(std::string("plumo-run: interrupted while ") + GetParam().initialising +
                            " was initialising\n"),
            std::string::npos)
      << result.err;
}

const json replay_from_pipe = {{"name", "plumo-replay-source"},
                               {"init_parameters", {{"file_path", "pipe"}, {"format", "lines"}}}};
const json source_blocks = {{"source", replay_from_pipe}, {"sinks", json::array({file_sink})}};
const json sink_blocks = {{"source", {{"name", "plumo-test-source"}}},
                          {"sinks", json::array({file_sink,
                                                 {{"name", "plumo-ascii-file-sink"},
                                                  {"init_parameters", {{"file_path", "pipe"}}}}})}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PlumoRunInitSignal,
    ::testing::Values(
        init_signal_case{"source_sigint", source_blocks, "plumo-replay-source", SIGINT, 130},
        init_signal_case{"source_sighup", source_blocks, "plumo-replay-source", SIGHUP, 129},
        init_signal_case{"sink_sigterm", sink_blocks, "plumo-ascii-file-sink#2", SIGTERM, 143}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(PlumoRunSignal, SecondSigtermExitsWithItsOwnCode) {
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  child_process run(command(source_blocks), setup);
  run.wait_for_err("plumo-run: init plumo-replay-source\n");
  const auto result = signal_twice(run, SIGTERM);
  EXPECT_EQ(result.exit_code, 143) << result.err;
}

TEST_F(PlumoRunSignal, SigintWhileTheSourceWaitsOnAnIdlePipeLeavesTheFileComplete) {
  const json pipeline = {{"source",
                          {{"name", "plumo-replay-source"},
                           {"init_parameters", {{"file_path", "-"}, {"format", "lines"}}}}},
                         {"sinks", json::array({file_sink, {{"name", "plumo-test-sink"}}})}};
  setup.keep_stdin_open = true;
  child_process run(command(pipeline), setup);
  run.write_stdin("one\ntwo\nthree\n");
  // The test sink refuses the TEXT format: one failure line per packet shows each arrived,
  // after the file sink before it had written and flushed its record.
  run.wait_for_err("plumo-test-sink: packet 3 failed");
  run.send_signal(SIGINT);  // standard input stays open: only the stop can end the wait
  const auto result = run.wait(/*close_input=*/false);
  EXPECT_EQ(result.exit_code, 130) << result.err;
  EXPECT_NE(result.err.find("summary: 3 packets sent"), std::string::npos) << result.err;
  for (const char* released :
       {"plumo-run: released plumo-replay-source", "plumo-run: released plumo-test-sink",
        "plumo-run: released plumo-ascii-file-sink"}) {
    EXPECT_NE(result.err.find(released), std::string::npos) << released << result.err;
  }
  const std::string stamp = R"(\[00:00:[0-9]{2}\.[0-9]{6}\] )";
  const std::string trace = read_file(dir / "trace.txt");
  EXPECT_TRUE(
      std::regex_match(trace, std::regex(stamp + "one\n" + stamp + "two\n" + stamp + "three\n")))
      << trace;
}

TEST_F(PlumoRunSignal, StatusLineOnATerminalThatStandardOutputDoesNotShare) {
  const json pipeline = {{"source", {{"name", "plumo-test-source"}}},
                         {"sinks", json::array({{{"name", "plumo-test-sink"}}})}};
  setup.stderr_on_terminal = true;
  const auto on_terminal = child_process(command(pipeline), setup).wait();
  EXPECT_EQ(on_terminal.exit_code, 0);
  // Drawn before the source starts, erased by the next message line.
  EXPECT_NE(on_terminal.err.find("\r\033[K0 packets, 0/s | plumo-test-sink: none\r\033[K"
                                 "plumo-run: start plumo-test-source"),
            std::string::npos)
      << on_terminal.err;
  EXPECT_NE(on_terminal.err.find("summary: 4 packets sent"), std::string::npos);
  const auto quiet = child_process(command(pipeline, {"--quiet"}), setup).wait();
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err.find("\033[K"), std::string::npos);
  EXPECT_EQ(quiet.err.find("summary"), std::string::npos);
  // Standard output on the same terminal: sinks printing there would break into the line.
  setup.stdout_on_terminal = true;
  const auto shared = child_process(command(pipeline), setup).wait();
  EXPECT_EQ(shared.err.find("\033[K"), std::string::npos);
  EXPECT_NE(shared.err.find("summary: 4 packets sent"), std::string::npos);
  const auto forced = child_process(command(pipeline, {"--status"}), setup).wait();
  EXPECT_NE(forced.err.find("\r\033[K0 packets, 0/s"), std::string::npos) << forced.err;
}

}  // namespace
}  // namespace plumo::testing
