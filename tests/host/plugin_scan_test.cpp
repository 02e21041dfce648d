// Looking plug-ins up: stems before published names, and the scan of files in a child process
// that survives files whose loading crashes, exits or hangs.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.hpp"
#include "plugin_harness.hpp"
#include "plugin_search.hpp"

namespace plumo::host {
namespace {

namespace fs = std::filesystem;
using plumo::testing::exists_only;
using plumo::testing::temp_dir;

const fs::path fixture_dir = PLUMO_TEST_FIXTURE_DIR;
// unruly_dir holds the fixtures whose loading aborts, exits or hangs, as listed in the breakage
// cases below.
const fs::path unruly_dir = fixture_dir / "unruly";

// The scanner beside the test programs, and every warning kept.
struct ScanTest : ::testing::Test {
  // Each call builds fresh options: the scanner program in the test binary folder, and a warn
  // callback that appends to this fixture's warnings so a test can compare them after lookups. The
  // lambda captures this, so the options must not outlive the fixture.
  scan_options options() {
    scan_options o;
    o.scanner = fs::path(plumo::testing::bin_dir()) / scanner_program;
    o.warn = [this](const std::string& text) { warnings.push_back(text); };
    return o;
  }
  // Copies each source file into dir/name under the given file name, so a test chooses both the
  // stem and the contents. copy_file with default options throws if the target already exists, so
  // each name can be used only once per fixture.
  fs::path folder(const std::string& name, const std::map<std::string, fs::path>& files) {
    const fs::path path = dir.path() / name;
    fs::create_directories(path);
    for (const auto& [file_name, original] : files) fs::copy_file(original, path / file_name);
    return path;
  }

  // dir is the per-test scratch folder; warnings collects every text passed to warn, in the order
  // it was passed.
  temp_dir dir;
  std::vector<std::string> warnings;
};

// The scan runs the plug-in in a child process and reports what it found: name, family, version
// and schema. The source's schema must equal what open_plugin reports when loading in this
// process, so nothing is lost between the child's report and the host. The fixture file is named
// plumo-fixture-sink.plumo but reports "fixture-echo-sink", so the name comes from inside the
// plug-in, not from the file.
TEST_F(ScanTest, TellsWhatAFileIsWithoutLoadingItHere) {
  const scan_result sink = scan_plugin(plumo::testing::plugin_path("plumo-test-sink"), options());
  EXPECT_TRUE(sink.loaded);
  EXPECT_FALSE(sink.broke);
  EXPECT_EQ(sink.name, "plumo-test-sink");
  EXPECT_EQ(sink.family, plugin_family::sink);
  EXPECT_EQ(version_text(sink.version), "0.14.1");
  const scan_result source =
      scan_plugin(plumo::testing::plugin_path("plumo-replay-source"), options());
  EXPECT_EQ(source.family, plugin_family::source);
  EXPECT_EQ(source.schema, open_plugin(source.file).schema);
  EXPECT_EQ(scan_plugin(fixture_dir / "plumo-fixture-sink.plumo", options()).name,
            "fixture-echo-sink");
}

// A file the loader refuses, here one without a required export, still lets the child finish and
// report. The result is loaded=false but broke=false, the expected name is the file's stem, and
// failure carries the path and the missing symbol.
TEST_F(ScanTest, ALoaderRefusalIsNoBreakage) {
  const fs::path file = fixture_dir / "plumo-cancel-less-sink.plumo";
  const scan_result result = scan_plugin(file, options());
  EXPECT_FALSE(result.loaded);
  EXPECT_FALSE(result.broke);
  EXPECT_EQ(result.name, "plumo-cancel-less-sink");
  EXPECT_EQ(result.failure, file.string() + ": missing export plumo_sink_cancel@PLUMO");
}

// One unruly fixture file and the failure text expected after its path and ": ".
struct breakage {
  const char* file;
  const char* failure;  // after "<file>: "
};

// Each fixture ends its child in a different way: a signal, an exit before any report, or never
// returning. All three give broke=true. The 300 ms limit shows up as "0.3 s" in the hanging file's
// message, so the timeout is written in seconds.
TEST_F(ScanTest, AFileThatEndsItsProcessWhileLoadingIsReported) {
  scan_options short_wait = options();
  short_wait.limit = std::chrono::milliseconds(300);  // the hanging file never returns anyway
  for (const breakage& b :
       {breakage{"plumo-aborting-sink.plumo", "killed by signal 6 (Aborted) while loading"},
        breakage{"plumo-exiting-sink.plumo", "exited with status 0 while loading"},
        breakage{"plumo-hanging-sink.plumo", "still loading after 0.3 s, stopped"}}) {
    const scan_result result = scan_plugin(unruly_dir / b.file, short_wait);
    EXPECT_FALSE(result.loaded) << b.file;
    EXPECT_TRUE(result.broke) << b.file;
    EXPECT_EQ(result.failure, (unruly_dir / b.file).string() + ": " + b.failure);
  }
}

// A scanner that cannot be executed is not a broken plug-in. scan_plugin throws runtime_error with
// the scanner path and the system error text. FAIL() is reached only if nothing was thrown.
TEST_F(ScanTest, AScannerThatCannotStartIsAnError) {
  scan_options missing = options();
  missing.scanner = dir.path() / "no-scanner";
  try {
    scan_plugin(plumo::testing::plugin_path("plumo-test-sink"), missing);
    FAIL() << "scanned";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot start the plug-in scanner " +
                                         (dir.path() / "no-scanner").string() +
                                         ": No such file or directory");
  }
}

// read_scan_report rejects five inputs: empty text, truncated JSON, an array, a family that is
// neither sink nor source, and a version with two parts. The same result object is reused across
// calls. A real in-process report of the old sink parses with loaded=true and minor 13, so an
// older interface version is not a report error; the host refuses it later.
TEST_F(ScanTest, ReportsThatAreCutShortOrWrongAreNoReports) {
  scan_result result;
  for (const char* text : {"", "{\"family\": \"sink\"", "[]",
                           "{\"family\": \"both\", "
                           "\"version\": [0,14,1], "
                           "\"schema\": \"\"}",
                           "{\"family\": \"sink\", \"version\": [0,14], \"schema\": \"\"}"}) {
    EXPECT_FALSE(read_scan_report(text, result)) << text;
  }
  EXPECT_TRUE(read_scan_report(scan_report(fixture_dir / "plumo-old-sink.plumo"), result));
  EXPECT_TRUE(result.loaded);
  EXPECT_EQ(result.version.minor, 13u);
}

// The relative path is resolved against the program's folder, so
// /usr/bin/../libexec/plumo/plumo-plugin-scanner becomes /usr/libexec/plumo/plumo-plugin-scanner.
// That path is used when the exists predicate accepts it. Otherwise the scanner is expected beside
// the program, as in /src/build/bin/plumo-plugin-scanner.
TEST(ProgramScanner, IsTheInstalledOneWhenPresentElseTheOneBesideTheProgram) {
  const fs::path relative = "../libexec/plumo/plumo-plugin-scanner";
  EXPECT_EQ(program_scanner("/usr/bin/plumo-run", relative,
                            exists_only("/usr/libexec/plumo/plumo-plugin-scanner")),
            fs::path("/usr/libexec/plumo/plumo-plugin-scanner"));
  EXPECT_EQ(program_scanner("/src/build/bin/plumo-run", relative, exists_only("/nowhere")),
            fs::path("/src/build/bin/plumo-plugin-scanner"));
}

// late holds a test-source copy whose file stem equals the published name of early's a.plumo.
// find_file picks the stem match in the later folder over the published-name match in the earlier
// one. With only early, the published-name search finds a.plumo. A name that matches nothing
// throws plugin_not_found.
TEST_F(ScanTest, AStemAnywhereComesBeforeAPublishedNameInAnEarlierFolder) {
  const fs::path early = folder("early", {{"a.plumo", fixture_dir / "plumo-fixture-sink.plumo"}});
  const fs::path late = folder(
      "late", {{"fixture-echo-sink.plumo", plumo::testing::plugin_path("plumo-test-source")}});
  plugin_finder finder({early, late}, options());
  EXPECT_EQ(finder.find_file("fixture-echo-sink"), late / "fixture-echo-sink.plumo");
  EXPECT_EQ(plugin_finder({early}, options()).find_file("fixture-echo-sink"), early / "a.plumo");
  EXPECT_THROW(finder.find_file("nobody"), plugin_not_found);
}

// The a- to d- prefixes give the folder's files a known order. Looking up plumo-test-sink by stem
// scans none of them, so no warnings appear. The published-name lookup scans them in turn: the
// aborting and exiting files warn and are skipped, the refused file is skipped silently because it
// is not broken, and d-echo matches. The second lookup reuses the scan results, so there are still
// only two warnings.
TEST_F(ScanTest, AStemLookupScansNothingAndAPublishedOneSkipsWhatBreaks) {
  const fs::path unruly =
      folder("unruly", {{"a-aborts.plumo", unruly_dir / "plumo-aborting-sink.plumo"},
                        {"b-exits.plumo", unruly_dir / "plumo-exiting-sink.plumo"},
                        {"c-cannot.plumo", fixture_dir / "plumo-cancel-less-sink.plumo"},
                        {"d-echo.plumo", fixture_dir / "plumo-fixture-sink.plumo"},
                        {"plumo-test-sink.plumo", plumo::testing::plugin_path("plumo-test-sink")}});
  plugin_finder finder({unruly}, options());
  EXPECT_EQ(finder.find("plumo-test-sink").name, "plumo-test-sink");
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(finder.find("fixture-echo-sink").file, unruly / "d-echo.plumo");
  const std::vector<std::string> expected = {
      (unruly / "a-aborts.plumo").string() +
          ": killed by signal 6 (Aborted) while loading; skipped",
      (unruly / "b-exits.plumo").string() + ": exited with status 0 while loading; skipped"};
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(finder.find("fixture-echo-sink").name, "fixture-echo-sink");
  EXPECT_EQ(warnings.size(), 2u);  // each file is scanned once
}

}  // namespace
}  // namespace plumo::host
