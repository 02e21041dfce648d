// The fleet example run as a user runs it, with one command: examples/fleet/run.sh starts its
// cluster, both producers and the consumer, and the merged file holds every line of both logs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path fleet_dir = fs::path(PLUMO_SOURCE_DIR) / "examples" / "fleet";
const std::vector<std::string> producers{"edge-a", "edge-b"};
constexpr std::string_view pid_marker = " pid ";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> log_lines(const std::string& producer) {
  return lines_of(read_file(fleet_dir / (producer + ".log")));
}

// A merged record without the "[hh:mm:ss.ffffff] " time stamp the file sink puts in front;
// nullopt when it has none.
std::optional<std::string> without_stamp(const std::string& record) {
  constexpr std::string_view shape = "[00:00:00.000000] ";
  if (record.size() < shape.size()) return std::nullopt;
  for (size_t index = 0; index < shape.size(); ++index) {
    const char c = record[index];
    const bool fits =
        shape[index] == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == shape[index];
    if (!fits) return std::nullopt;
  }
  return record.substr(shape.size());
}

// The process ids of the servers the script announced ("fleet: nats-server n0 pid 123 on ...").
std::vector<pid_t> server_pids(const std::string& out) {
  std::vector<pid_t> pids;
  for (const std::string& line : lines_of(out)) {
    const size_t marker = line.find(pid_marker);
    if (line.rfind("fleet: nats-server ", 0) != 0 || marker == std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stol(line.substr(marker + pid_marker.size()))));
  }
  return pids;
}

// Neither running nor left as a zombie: the script has stopped and reaped it.
bool gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

class fleet_example : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    fs::create_directories(scratch);
    setup.env["TMPDIR"] = scratch.string();
    setup.env["NATS_SERVER"] = std::nullopt;
  }

  process_result run_fleet(const fs::path& out_dir,
                           const std::string& build_dir = PLUMO_BUILD_DIR) {
    setup.env["FLEET_OUT_DIR"] = out_dir.string();
    return run_program({tool_path("bash"), (fleet_dir / "run.sh").string(), build_dir}, setup);
  }

  // Every server the script announced is stopped and reaped, and its working folder (cluster
  // stores, logs, rendered pipelines) is removed.
  void expect_cleaned_up(const process_result& result, size_t servers) {
    const std::vector<pid_t> pids = server_pids(result.out);
    EXPECT_EQ(pids.size(), servers) << result.out;
    for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << "nats-server " << pid << " left running";
    EXPECT_TRUE(fs::is_empty(scratch)) << "left behind in " << scratch;
  }

  fs::path scratch = dir / "tmp";
};

TEST_F(fleet_example, merged_file_holds_every_line_of_both_logs) {
  const process_result result = run_fleet(dir / "out");
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

  std::vector<std::string> merged;
  for (const std::string& record : lines_of(read_file(dir / "out" / "fleet-merged.txt"))) {
    const std::optional<std::string> line = without_stamp(record);
    ASSERT_TRUE(line) << "record without a time stamp: " << record;
    merged.push_back(*line);
  }
  std::vector<std::string> expected;
  std::string summary;
  for (const std::string& producer : producers) {
    const std::vector<std::string> lines = log_lines(producer);
    expected.insert(expected.end(), lines.begin(), lines.end());
    const std::string count = std::to_string(lines.size());
    summary += (summary.empty() ? "" : ", ") + producer + " " + count + " of " + count;
  }
  std::sort(merged.begin(), merged.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(merged, expected);
  EXPECT_NE(result.out.find(": " + summary + "\n"), std::string::npos) << result.out;
  expect_cleaned_up(result, 3);
}

struct failed_run {
  const char* name;
  bool blocked_output;    // the merged file's folder is a regular file: the consumer fails
  bool without_programs;  // a build folder without plumo-run
  const char* message;
  size_t servers;  // started before the failure, all of them to be stopped
};

void PrintTo(const failed_run& run, std::ostream* out) { *out << run.name; }

class fleet_failure : public fleet_example, public ::testing::WithParamInterface<failed_run> {};

TEST_P(fleet_failure, fails_and_leaves_nothing_running) {
  const failed_run& run = GetParam();
  const fs::path out_dir = dir / "out";
  if (run.blocked_output) put_file(dir, "out", "a file where the folder belongs\n");
  const fs::path build_dir = run.without_programs ? dir / "empty-build" : fs::path(PLUMO_BUILD_DIR);
  const process_result result = run_fleet(out_dir, build_dir.string());
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.err.find(run.message), std::string::npos) << result.err;
  expect_cleaned_up(result, run.servers);
}

INSTANTIATE_TEST_SUITE_P(
    runs, fleet_failure,
    ::testing::Values(failed_run{"consumer_fails", true, false, "fleet: the consumer failed\n", 3},
                      failed_run{"no_programs", false, true, "fleet: no plumo-run in ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plumo::testing
