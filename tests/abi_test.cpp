// The built deliverables export exactly their family's seven functions under PLUMO and need
// only the C library and the loader at run time, and the capture plug-ins the capture library.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

const std::set<std::string> sink_exports = {
    "plumo_sink_init_parameters", "plumo_sink_init",    "plumo_sink_data",
    "plumo_sink_cancel",          "plumo_sink_release", "plumo_sink_version",
    "plumo_sink_get_last_error"};
const std::set<std::string> source_exports = {
    "plumo_source_init_parameters", "plumo_source_init",
    "plumo_source_start",           "plumo_source_stop",
    "plumo_source_release",         "plumo_source_version",
    "plumo_source_get_last_error"};

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
    output.append(buffer.data(), n);
  return output;
}

// The first group of `row` on each line of the command's output that `row` matches.
std::set<std::string> matches(const std::string& command, const std::regex& row) {
  std::set<std::string> found;
  std::istringstream lines(run(command));
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, row)) found.insert(match[1]);
  }
  return found;
}

// Names of the defined dynamic symbols, with their version suffix, from readelf.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  // Num: Value Size Type Bind Vis Ndx Name, where Ndx is UND for a symbol defined elsewhere.
  return matches(
      "readelf --dyn-syms -W '" + path + "'",
      std::regex(R"(^\s*\d+:\s+[0-9a-f]+\s+\d+\s+\w+\s+\w+\s+\w+\s+(?!UND\s)\w+\s+(\S+))"));
}

std::set<std::string> needed_libraries(const std::string& path) {
  return matches("readelf -d -W '" + path + "'",
                 std::regex(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
}

// Run-time libraries beyond the C library and the loader, which Debian ships only as shared ones.
const std::set<std::string> no_more_libraries = {};
const std::set<std::string> capture_library = {"libpcap.so.0.8"};
const std::set<std::string> messaging_library = {"libnats.so.3.4"};

struct deliverable {
  const char* name;
  const std::set<std::string>* exports;
  const std::set<std::string>* more_libraries = &no_more_libraries;
};

void PrintTo(const deliverable& d, std::ostream* out) { *out << d.name; }

class Abi : public ::testing::TestWithParam<deliverable> {};

TEST_P(Abi, ExportsExactlyTheFamilyUnderPlumo) {
  std::set<std::string> expected = {"PLUMO"};  // the version node's own symbol
  for (const auto& name : *GetParam().exports) expected.insert(name + "@@PLUMO");
  EXPECT_EQ(defined_dynamic_symbols(plugin_path(GetParam().name)), expected);
}

TEST_P(Abi, NeedsOnlyTheCLibraryAndTheLoader) {
  std::set<std::string> allowed = {"libc.so.6", "ld-linux-x86-64.so.2", "libm.so.6"};
  allowed.insert(GetParam().more_libraries->begin(), GetParam().more_libraries->end());
  const auto needed = needed_libraries(plugin_path(GetParam().name));
  EXPECT_EQ(needed.count("libc.so.6"), 1u);
  for (const auto& library : *GetParam().more_libraries) EXPECT_EQ(needed.count(library), 1u);
  for (const auto& library : needed) EXPECT_EQ(allowed.count(library), 1u) << library;
}

TEST_P(Abi, LoadsAndResolvesEveryExportByVersion) {
  host::plugin_library library(plugin_path(GetParam().name));
  const bool sink = GetParam().exports == &sink_exports;
  EXPECT_EQ(library.family(), sink ? host::plugin_family::sink : host::plugin_family::source);
  const plumo_version_t version = library.version();
  EXPECT_EQ(version.major * 10000 + version.minor * 100 + version.patch, 1401u);
}

INSTANTIATE_TEST_SUITE_P(
    Deliverables, Abi,
    ::testing::Values(deliverable{"plumo-ascii-file-sink", &sink_exports},
                      deliverable{"plumo-stdout-sink", &sink_exports},
                      deliverable{"plumo-test-sink", &sink_exports},
                      deliverable{"plumo-test-source", &source_exports},
                      deliverable{"plumo-replay-source", &source_exports},
                      deliverable{"plumo-pcap-source", &source_exports, &capture_library},
                      deliverable{"plumo-pcap-sink", &sink_exports, &capture_library},
                      deliverable{"plumo-nats-sink", &sink_exports, &messaging_library},
                      deliverable{"plumo-nats-source", &source_exports, &messaging_library}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace
}  // namespace plumo::testing
