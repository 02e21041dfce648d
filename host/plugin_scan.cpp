// Scanning plug-in files in a helper process: starting it, bounding its time, reading its report.
#include "plugin_scan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "plugin_search.hpp"
#include "unique_fd.hpp"

// The process environment, handed to posix_spawn so that the scanner runs with this program's
// variables.
extern char** environ;

namespace plumo::host {

namespace fs = std::filesystem;
using json = nlohmann::json;
using steady = std::chrono::steady_clock;

// The probe is passed in, so the choice rests only on its answer. The fallback beside the program
// is not probed; a missing one shows up when the spawn fails.
fs::path program_scanner(const fs::path& executable, const fs::path& installed_relative,
                         const std::function<bool(const fs::path&)>& is_file) {
  const fs::path bin_dir = executable.parent_path();
  const fs::path installed = (bin_dir / installed_relative).lexically_normal();
  return is_file(installed) ? installed : bin_dir / scanner_program;
}

scan_options process_scan_options() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  auto is_file = [](const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
  };
  scan_options options;
  options.scanner = program_scanner(executable, PLUMO_INSTALLED_SCANNER, is_file);
  options.warn = [](const std::string& text) {
    // program_invocation_short_name is the glibc name this process was started by, without its
    // folder.
    std::fprintf(stderr, "%s: warning: %s\n", program_invocation_short_name, text.c_str());
  };
  return options;
}

// Any exception from loading becomes a {"failure": ...} report. Indent -1 dumps on one line, since
// newlines inside strings are escaped. The replace handler keeps invalid UTF-8 in a schema or
// message from throwing.
std::string scan_report(const fs::path& file) {
  json report;
  try {
    const plugin_info info = open_plugin(file);
    report = {{"family", family_name(info.library->family())},
              {"version", {info.version.major, info.version.minor, info.version.patch}},
              {"schema", info.schema}};
  } catch (const std::exception& e) {
    report = {{"failure", e.what()}};
  }
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A failure report counts as complete and leaves loaded false. False comes back for any of these:
// text that is not an object, a missing member, a wrong type, a version not of three numbers (e.g.
// [1,2]) or an unknown family. schema may already be set then.
bool read_scan_report(std::string_view report, scan_result& result) {
  const json document = json::parse(report, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return false;
  if (document.contains("failure") && document.at("failure").is_string()) {
    result.failure = document.at("failure").get<std::string>();
    return true;
  }
  try {
    const auto family = document.at("family").get<std::string>();
    const auto version = document.at("version").get<std::vector<uint32_t>>();
    result.schema = document.at("schema").get<std::string>();
    if (version.size() != 3 || (family != "sink" && family != "source")) return false;
    result.family = family == "sink" ? plugin_family::sink : plugin_family::source;
    result.version = {version[0], version[1], version[2]};
  } catch (const json::exception&) {
    return false;
  }
  result.loaded = true;
  result.name = published_name(result.schema).value_or(result.file.stem().string());
  return true;
}

// Used only when no report came. Example: a crash gives "killed by signal 11 (Segmentation fault)
// while loading", and a scanner that printed nothing but exited normally gives status 0.
std::string ending_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    return fmt::format("killed by signal {} ({}) while loading", signal, strsignal(signal));
  }
  return fmt::format("exited with status {} while loading", WEXITSTATUS(wait_status));
}

namespace {

struct scanner_run {
  std::string output;
  int status = 0;
  bool timed_out = false;
};

// Stdin is /dev/null, so load-time code cannot read this program's input; stdout is the pipe and
// stderr is shared. argv holds the scanner path, then the file.
pid_t start_scanner(const fs::path& scanner, const fs::path& file, int output_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  const std::string program = scanner.string();
  const std::string argument = file.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error(
        fmt::format("cannot start the plug-in scanner {}: {}", program, std::strerror(error)));
  }
  return pid;
}

// Reads until the scanner closes its output or the deadline passes; true at the end of output.
bool read_until(int fd, steady::time_point deadline, std::string& output) {
  char buffer[4096];
  for (;;) {
    // Recomputed from the fixed deadline on each pass, so retries after a signal never stretch the
    // limit. Rounding up keeps a sub-millisecond remainder from counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // nothing more can be read: judge by how the scanner ended
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of output comes only once every write end is closed, the parent's copy included.
    if (got <= 0) return true;
    output.append(buffer, static_cast<size_t>(got));
  }
}

scanner_run run_scanner(const fs::path& scanner, const fs::path& file,
                        std::chrono::milliseconds limit) {
  int ends[2];
  // O_CLOEXEC keeps the read end out of the scanner. The dup2 gives the child's stdout a copy
  // without that flag.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  unique_fd from_child(ends[0]);
  unique_fd to_parent(ends[1]);
  const pid_t pid = start_scanner(scanner, file, to_parent.get());
  // Closing the parent's write end is what lets read_until see end of output; left open, every
  // scan would wait out the limit.
  to_parent.reset();
  scanner_run run;
  run.timed_out = !read_until(from_child.get(), steady::now() + limit, run.output);
  // The kill is followed by the wait below, which reaps the child either way.
  if (run.timed_out) kill(pid, SIGKILL);
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

// 5000 ms gives "5 s"; 1500 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000);
}

}  // namespace

// A readable report decides the result even if the scanner then ended badly. The wait status only
// explains a missing or unreadable report. A refused load leaves broke false.
scan_result scan_plugin(const fs::path& file, const scan_options& options) {
  scan_result result;
  result.file = fs::absolute(file).lexically_normal();
  result.name = result.file.stem().string();
  const scanner_run run = run_scanner(options.scanner, result.file, options.limit);
  if (run.timed_out) {
    result.broke = true;
    result.failure = fmt::format("{}: still loading after {}, stopped", result.file.string(),
                                 seconds_text(options.limit));
  } else if (!read_scan_report(run.output, result)) {
    result.broke = true;
    result.failure = result.file.string() + ": " + ending_text(run.status);
  }
  return result;
}

}  // namespace plumo::host
