// Test support: run a built program as a user would, with its standard streams in pipes (or its
// standard error on a pseudo-terminal), send it signals and collect what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_files.hpp"

namespace plumo::testing {

struct process_setup {
  std::string working_dir;                                // "" for the current one
  std::map<std::string, std::optional<std::string>> env;  // set, or unset when nullopt
  std::optional<std::string> input;                       // written to stdin, then closed
  bool keep_stdin_open = false;                           // the test writes to stdin itself
  bool stderr_on_terminal = false;                        // stderr is a pseudo-terminal
  bool stdout_on_terminal = false;                        // stdout too, the same one
  std::chrono::seconds limit{120};                        // longest wait for output or the end
};

struct process_result {
  int exit_code = -1;  // -1 when the process was ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Directory of the built programs, e.g. bin_dir() + "/plumo-run".
std::string bin_dir();

// A running child. Every wait is bounded: after `limit` the child is killed and the wait throws,
// so a hung program fails its test instead of hanging the suite.
class child_process {
 public:
  child_process(const std::vector<std::string>& argv, const process_setup& setup = {});
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  void write_stdin(std::string_view text);
  void close_stdin();
  // Reads until standard error holds `marker` (counting what was read before); throws when the
  // child closes it first.
  void wait_for_err(std::string_view marker, size_t occurrences = 1);
  // The same for standard output.
  void wait_for_out(std::string_view marker, size_t occurrences = 1);
  void send_signal(int signal);
  // Waits for the end; standard input is closed first unless `close_input` is false.
  process_result wait(bool close_input = true);
  const std::string& err_so_far() const { return result_.err; }

 private:
  bool pump(std::chrono::steady_clock::time_point deadline);
  void wait_for(const std::string& text, const int& fd, std::string_view marker,
                size_t occurrences);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  process_result result_;
  std::chrono::seconds limit_;
};

// The full path of an installed program, looked up in PATH and then in the superuser's folders
// (the capture tools may live there); throws std::runtime_error when it is nowhere.
std::string tool_path(const std::string& name);

// Runs a program to its end.
process_result run_program(const std::vector<std::string>& argv, const process_setup& setup = {});

// A command line that runs `argv` through the shell with `redirections` ("2>&-", ">/dev/full")
// applied to it, so that the program starts with its standard streams as a shell leaves them.
std::vector<std::string> redirected(const std::vector<std::string>& argv,
                                    const std::string& redirections);

// Writes `content` to `name` below `dir` (creating folders) and returns the file's path.
std::string put_file(const temp_dir& dir, const std::string& name, std::string_view content);

size_t count_of(std::string_view text, std::string_view part);

// Fixture of the tests that run the built programs: a scratch folder serves as HOME and as the
// working directory, and the user's PLUMO_PLUGIN_PATH is kept out.
class program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    setup.env["HOME"] = dir.path().string();
    setup.env["PLUMO_PLUGIN_PATH"] = std::nullopt;
    setup.working_dir = dir.path().string();
  }

  temp_dir dir;
  process_setup setup;
};

}  // namespace plumo::testing
