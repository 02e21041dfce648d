// Loading plug-in files that nobody named, each in a child process of its own, so that a file
// whose load-time code crashes, hangs or exits costs a warning instead of the run.
#pragma once

#include <plumo/plumo.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "plugin_library.hpp"

namespace plumo::host {

inline constexpr const char* scanner_program = "plumo-plugin-scanner";
inline constexpr std::chrono::milliseconds scan_time_limit{5000};

// What became of a file's scan. `failure` names the file; `broke` tells a file whose load
// ended its process (crash, exit, or the time limit) from one the loader merely refused.
struct scan_result {
  std::filesystem::path file;
  bool loaded = false;  // family, version, schema and name are set
  bool broke = false;
  plugin_family family = plugin_family::sink;
  plumo_version_t version{};
  std::string schema;
  std::string name;  // the published name, or the file's stem
  std::string failure;
};

struct scan_options {
  std::filesystem::path scanner;                      // the helper that loads one file
  std::chrono::milliseconds limit = scan_time_limit;  // per file; then the helper is killed
  std::function<void(const std::string&)> warn;       // told of each file that broke; may be empty
};

// The scanner that belongs to a program: the installed layout (`installed_relative` from the
// program's folder) when it is there, else the build tree's, beside the program.
std::filesystem::path program_scanner(
    const std::filesystem::path& executable, const std::filesystem::path& installed_relative,
    const std::function<bool(const std::filesystem::path&)>& is_file);

// The running program's scanner; warnings go to standard error as "<program>: warning: <text>".
scan_options process_scan_options();

// Runs the scanner on `file` and waits at most options.limit for it. Throws std::runtime_error
// when the scanner cannot be started.
scan_result scan_plugin(const std::filesystem::path& file, const scan_options& options);

// The scanner's own side: loads `file` in this process and describes it in one line of JSON.
std::string scan_report(const std::filesystem::path& file);

// The result a report line stands for; false when the text is no complete report.
bool read_scan_report(std::string_view report, scan_result& result);

// How a scanner that gave no report ended, from its wait status.
std::string ending_text(int wait_status);

}  // namespace plumo::host
