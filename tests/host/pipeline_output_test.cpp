// What pipelines print and write, run through plumo-run with the real sinks: the demo, byte for
// byte, and replayed payloads in every encoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "child_process.hpp"
#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string plumo_run = bin_dir() + "/plumo-run";

using PipelineOutput = program_test;

// The stdout and the trace file must match the golden files byte for byte.
TEST_F(PipelineOutput, DemoPrintsAndWritesExactlyItsGoldenFiles) {
  // The shipped example files, run from a scratch folder as `make run` runs them from the root.
  fs::copy(fs::path(PLUMO_SOURCE_DIR) / "examples", dir / "examples");
  const auto result = run_program({plumo_run, "examples/demo.json"}, setup);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, golden("host", "demo/stdout.txt"));
  const fs::path trace = dir / "out" / "demo-trace.txt";
  EXPECT_EQ(read_file(trace), golden("host", "demo/demo-trace.txt"));
  // The last summary line states the trace's real size, read back from the file.
  const std::string trace_bytes = std::to_string(fs::file_size(trace));
  const std::vector<std::string> expected_err = {
      "plumo-ascii-file-sink: file sink using path: " + trace.string(),
      "summary: 12 packets sent in ",
      "  plumo-stdout-file-sink: 12 calls, 0 failed, last progress: none",
      "  plumo-ascii-file-sink: 12 calls, 0 failed, last progress: " + trace.string() + " " +
          trace_bytes + " bytes\n"};
  // Each expected stderr line is searched from where the previous one was found, so they must
  // appear in this order.
  size_t at = 0;
  for (const auto& line : expected_err) {
    at = result.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n---\n" << result.err;
  }
}

// The stdout sink with an empty parameter object.
const json stdout_sink = {{"name", "plumo-stdout-file-sink"}, {"init_parameters", json::object()}};

// A replay source entry that reads the given path.
json replay_of(const std::string& file) {
  return {{"name", "plumo-replay-source"}, {"init_parameters", {{"file_path", file}}}};
}

TEST_F(PipelineOutput, ReplayedPayloadsInEveryEncoding) {
  // The blank third line produces no packet. The expected output shows hex digits printed in
  // lowercase, and an unpadded base64 value accepted.
  put_file(dir, "in.jsonl",
           R"({"packet_type": "binary", "format": "HEX", "data_hex": "00 0f FF"}
{"packet_type": "binary", "format": "B64", "data_base64": "AA//"}

{"packet_type": "binary", "format": "B64", "data_base64": "AA8"}
{"packet_type": "ascii", "format": "TEXT", "data": "h\u00e9llo", "details": {"ignored": true}}
{"packet_type": "tls", "format": "T", "data": "\u0001", "details": null}
{"packet_type": "network", "format": "", "data": "", "metadata": {"m": 1}, "details": {"b": [1], "a": "\u00e9"}})");
  const json pipeline = {{"source", replay_of("in.jsonl")}, {"sinks", json::array({stdout_sink})}};
  const auto result =
      run_program({plumo_run, "--quiet", put_file(dir, "p.json", pipeline.dump())}, setup);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // An ascii packet prints its text alone, with its details ignored. The tls and network packets
  // print their data bytes and then their details line: "null", or the details pretty-printed with
  // sorted keys. Metadata is not printed.
  EXPECT_EQ(result.out,
            "[binary][HEX] 00 0f ff \n"
            "[binary][B64] 00 0f ff \n"
            "[binary][B64] 00 0f \n"
            "h\xc3\xa9llo\n"
            "[tls][T] 01 \n"
            "[tls][T] null\n"
            "[network][] \n"
            "[network][] {\n  \"a\": \"\xc3\xa9\",\n  \"b\": [\n    1\n  ]\n}\n");
}

// A malformed line placed third in the input, with the reason expected after "in.jsonl:3: ".
struct bad_input {
  std::string line;
  const char* reason;
};

// Only the first 60 characters are printed, so the 200000-character case keeps test output
// readable.
void PrintTo(const bad_input& c, std::ostream* out) { *out << c.line.substr(0, 60); }

class ReplayBadLine : public PipelineOutput, public ::testing::WithParamInterface<bad_input> {};

TEST_P(ReplayBadLine, EndsTheRunAfterTheGoodLinesNamingTheFileAndTheLine) {
  put_file(dir, "in.jsonl",
           std::string(R"({"packet_type": "ascii", "format": "TEXT", "data": "fine"})") + "\n\n" +
               GetParam().line + "\n" +
               R"({"packet_type": "ascii", "format": "TEXT", "data": "never"})" + "\n");
  const json pipeline = {{"source", replay_of("in.jsonl")}, {"sinks", json::array({stdout_sink})}};
  const auto result = run_program({plumo_run, put_file(dir, "p.json", pipeline.dump())}, setup);
  EXPECT_EQ(result.exit_code, 1);
  // Only the good line is printed, and the summary counts that one packet.
  EXPECT_EQ(result.out, "fine\n");
  EXPECT_NE(
      result.err.find(std::string("plumo-replay-source: start failed (result 100): in.jsonl:3: ") +
                      GetParam().reason),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("summary: 1 packet sent"), std::string::npos) << result.err;
}

// The last case nests 100000 arrays, far beyond the replay source's 1000-level bound.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplayBadLine,
    ::testing::Values(bad_input{"not json", "[json.exception.parse_error.101]"},
                      bad_input{R"({"packet_type": "ascii", "format": "TEXT"})",
                                "needs exactly one of data, data_hex, data_base64\n"},
                      bad_input{R"({"packet_type": "binary", "format": "X", "data_hex": "0g"})",
                                "data_hex is not hexadecimal byte pairs\n"},
                      bad_input{R"({"packet_type": "binary", "format": "X", "data_base64": "A"})",
                                "data_base64 is not base64\n"},
                      bad_input{
                          R"({"packet_type": "ascii", "format": "T", "data": "", "details": )" +
                              std::string(100000, '[') + std::string(100000, ']') + "}",
                          "nested deeper than 1000 levels of arrays and objects\n"}));

TEST_F(PipelineOutput, ABadLineFromStandardInputIsNamedAsSuch) {
  const json pipeline = {{"source", replay_of("-")}, {"sinks", json::array({stdout_sink})}};
  // Standard input is named <stdin> in the reason, and its second line is the bad one.
  setup.input = R"({"packet_type": "ascii", "format": "TEXT", "data": "fine"})"
                "\n{\"packet_type\": 3}\n";
  const auto result = run_program({plumo_run, put_file(dir, "p.json", pipeline.dump())}, setup);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "fine\n");
  EXPECT_NE(result.err.find(": <stdin>:2: member must be a string: packet_type"), std::string::npos)
      << result.err;
}

// In lines format, each input line becomes one record stamped with the time since the source
// started. The final line without a feed is kept as it is.
TEST_F(PipelineOutput, LinesFromStandardInputBecomeATimeStampedCopy) {
  const json pipeline = {
      {"source",
       {{"name", "plumo-replay-source"},
        {"init_parameters", {{"file_path", "-"}, {"format", "lines"}}}}},
      {"sinks", json::array({{{"name", "plumo-ascii-file-sink"},
                              {"init_parameters", {{"file_path", "copy.log"}}}}})}};
  setup.input = "first line\nsecond line\nno line feed";
  const auto result = run_program({plumo_run, put_file(dir, "tail.json", pipeline.dump())}, setup);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string copy = read_file(dir / "copy.log");
  // [hh:mm:ss.uuuuuu] since the source started, then the line as it came.
  const std::string stamp = R"(\[00:00:[0-9]{2}\.[0-9]{6}\] )";
  EXPECT_TRUE(std::regex_match(
      copy, std::regex(stamp + "first line\n" + stamp + "second line\n" + stamp + "no line feed")))
      << copy;
}

const json lines_from_stdin = {{"name", "plumo-replay-source"},
                               {"init_parameters", {{"file_path", "-"}, {"format", "lines"}}}};

TEST_F(PipelineOutput, LineBufferedOutputLeavesWithEveryPacket) {
  const json pipeline = {{"source", lines_from_stdin}, {"sinks", json::array({stdout_sink})}};
  // stdin stays open, so each output can only arrive if the packet was flushed at once.
  setup.keep_stdin_open = true;
  child_process run({plumo_run, "-q", "-l", put_file(dir, "p.json", pipeline.dump())}, setup);
  // Each line is read back while the input is still open: it was not held in a buffer.
  run.write_stdin("one\n");
  // This blocks until "one\n" is on stdout; if it were still held in a buffer, the next write
  // would never happen.
  run.wait_for_out("one\n");
  run.write_stdin("two\n");
  run.wait_for_out("two\n");
  const auto result = run.wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "one\n\ntwo\n\n");  // the line's own feed, then the sink's
}

// A plumo-run option set whose writes to stdout fail, with an expected stderr text, or none.
struct output_failure {
  const char* title;
  std::vector<std::string> options;
  const char* summary;  // nullptr: none is printed
};

void PrintTo(const output_failure& c, std::ostream* out) { *out << c.title; }

class StandardOutputFailure : public PipelineOutput,
                              public ::testing::WithParamInterface<output_failure> {};

// The sink's own result stays 0; the run names the failed stream and exits 1.
TEST_P(StandardOutputFailure, IsReportedAndExitsOne) {
  put_file(dir, "in.txt", "a line\nanother line\n");
  const json source = {{"name", "plumo-replay-source"},
                       {"init_parameters", {{"file_path", "in.txt"}, {"format", "lines"}}}};
  const json pipeline = {{"source", source}, {"sinks", json::array({stdout_sink})}};
  std::vector<std::string> argv = {plumo_run};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  argv.push_back(put_file(dir, "p.json", pipeline.dump()));
  // /dev/full makes every write to stdout fail with "No space left on device".
  const auto result = run_program(redirected(argv, ">/dev/full"), setup);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("plumo-run: standard output: No space left on device\n"),
            std::string::npos)
      << result.err;
  if (GetParam().summary != nullptr) {
    EXPECT_NE(result.err.find(GetParam().summary), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StandardOutputFailure,
    ::testing::Values(
        output_failure{"flushed_at_the_end", {}, "plumo-stdout-file-sink: 2 calls, 0 failed"},
        output_failure{"flushed_after_each_packet", {"-l"}, "summary: 2 packets sent"},
        output_failure{"plan_of_a_dry_run", {"--dry-run"}, nullptr}),
    [](const auto& info) { return std::string(info.param.title); });

// A standard stream closed through a shell redirection. input_open says whether lines are fed on
// stdin.
struct closed_stream {
  const char* title;
  const char* redirections;
  bool input_open;
};

void PrintTo(const closed_stream& c, std::ostream* out) { *out << c.title; }

class ClosedStandardStream : public PipelineOutput,
                             public ::testing::WithParamInterface<closed_stream> {};

// A closed standard descriptor must not become the trace file, which would then receive log
// lines or printed packets (more than standard output's buffer holds, so they are written
// while the file is open), or be read as the source's input.
TEST_P(ClosedStandardStream, NeverBecomesTheTraceFile) {
  // 1000 lines are more than stdout's buffer holds, so writes occur while the trace file is open.
  constexpr size_t lines = 1000;
  const json pipeline = {
      {"source", lines_from_stdin},
      {"sinks", json::array({stdout_sink,
                             {{"name", "plumo-ascii-file-sink"},
                              {"init_parameters", {{"file_path", "trace.txt"}}}}})}};
  std::string input;
  for (size_t i = 0; i < lines; ++i) input += "a line\n";
  if (GetParam().input_open) setup.input = input;
  // --verbose produces log lines, which would reach the trace if the trace file had taken
  // descriptor 2.
  const auto result =
      run_program(redirected({plumo_run, "--verbose", put_file(dir, "p.json", pipeline.dump())},
                             GetParam().redirections),
                  setup);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string trace = read_file(dir / "trace.txt");
  // With stdin closed the source reads nothing, so the trace is empty. Otherwise it holds one
  // stamped record per input line and nothing else.
  EXPECT_EQ(count_of(trace, "\n"), GetParam().input_open ? lines : 0) << trace;
  const std::regex record(R"(\[00:00:[0-9]{2}\.[0-9]{6}\] a line)");
  std::istringstream records(trace);
  for (std::string line; std::getline(records, line);) {
    ASSERT_TRUE(std::regex_match(line, record)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStandardStream,
                         ::testing::Values(closed_stream{"standard_input", "<&-", false},
                                           closed_stream{"standard_output", ">&-", true},
                                           closed_stream{"standard_error", "2>&-", true}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace plumo::testing
