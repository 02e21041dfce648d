// plumo-inspect as a user runs it, the search path it shares with plumo-run, and the symbol
// table reader behind its export listing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "child_process.hpp"
#include "elf_symbols.hpp"
#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

const std::string plumo_inspect = bin_dir() + "/plumo-inspect";
const std::string fixture_dir = PLUMO_TEST_FIXTURE_DIR;

// Every plug-in this project delivers.
const std::vector<std::string> deliverables = {"plumo-ascii-file-sink", "plumo-stdout-sink",
                                               "plumo-test-source", "plumo-test-sink",
                                               "plumo-replay-source"};

std::set<std::string> symbol_texts(const std::string& file) {
  std::set<std::string> texts;
  for (const auto& symbol : host::exported_symbols_of(file))
    texts.insert(host::symbol_text(symbol));
  return texts;
}

// The test sink must export exactly seven functions, each bound to the default version PLUMO (the
// "@@" form). The old-sink fixture exports eight, and one of them is plumo_sink_extra.
TEST(ElfSymbols, ListsTheSevenExportsWithTheirVersion) {
  EXPECT_EQ(symbol_texts(plugin_path("plumo-test-sink")),
            (std::set<std::string>{"plumo_sink_init_parameters@@PLUMO", "plumo_sink_init@@PLUMO",
                                   "plumo_sink_data@@PLUMO", "plumo_sink_cancel@@PLUMO",
                                   "plumo_sink_release@@PLUMO", "plumo_sink_version@@PLUMO",
                                   "plumo_sink_get_last_error@@PLUMO"}));
  const auto old_sink = symbol_texts(fixture_dir + "/plumo-old-sink.plumo");
  EXPECT_EQ(old_sink.size(), 8u);
  EXPECT_EQ(old_sink.count("plumo_sink_extra@@PLUMO"), 1u);
}

// exported_symbols parses an image held in memory. Text with no ELF header, a real plug-in cut to
// its first 200 bytes, and an empty string must each throw runtime_error rather than yield a
// partial list.
TEST(ElfSymbols, RefusesWhatIsNotAnElfFile) {
  EXPECT_THROW(host::exported_symbols("plain text, no ELF header here at all........"),
               std::runtime_error);
  const std::string image = read_file(plugin_path("plumo-test-sink"));
  EXPECT_THROW(host::exported_symbols(std::string_view(image).substr(0, 200)), std::runtime_error);
  EXPECT_THROW(host::exported_symbols(""), std::runtime_error);
}

// The NEEDED entries as readelf prints them, in order.
std::vector<std::string> readelf_needed(const std::string& file) {
  // The output is wide so that no entry is cut, and it is scanned for NEEDED rows. The run must
  // succeed, since an empty list would otherwise pass for "no library".
  const auto result = run_program(redirected({"readelf", "-d", "-W", file}, ""));  // on PATH
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> needed;
  // The mark copies readelf's own column spacing. A row such as "0x... (NEEDED)             Shared
  // library: [libc.so.6]" yields "libc.so.6". If that spacing differed, nothing would be found.
  const std::string mark = "(NEEDED)             Shared library: [";
  // Each search resumes one character past the last match, so every NEEDED row is taken once and
  // the rows keep readelf's order.
  for (size_t at = result.out.find(mark); at != std::string::npos;
       at = result.out.find(mark, at + 1)) {
    const size_t begin = at + mark.size();
    // The library name is the text from the end of the mark up to the next ']'.
    needed.push_back(result.out.substr(begin, result.out.find(']', begin) - begin));
  }
  return needed;
}

// The line plumo-inspect shows for a file's needs, after readelf.
std::string needs_line(const std::string& file) {
  const auto needed = readelf_needed(file);
  // For needed = {libm.so.6, libc.so.6}, the result is "needs    libm.so.6, libc.so.6\n". An empty
  // list gives "needs    no library\n".
  std::string line = "needs    ";
  for (size_t i = 0; i < needed.size(); ++i) line += (i == 0 ? "" : ", ") + needed[i];
  return line + (needed.empty() ? "no library\n" : "\n");
}

// The only file expected to need libpcap, as the capture check in the ElfNeeded test requires.
const std::string linked_sink = fixture_dir + "/linked/plumo-linked-sink.plumo";
// The order matters, because needed lists are compared as vectors, element by element.
const std::vector<std::string> c_library = {"libm.so.6", "libc.so.6", "ld-linux-x86-64.so.2"};

// What each plug-in file needs at run time when the C++ runtime is linked into the plug-ins (the
// sanitizer builds add their runtimes): the deliverables the C library and the loader alone.
struct needs_case {
  std::string file;
  std::vector<std::string> needed;
};

// Each deliverable is expected to need only the C library and the loader. The linked sink needs
// libpcap ahead of those two, and the old sink needs nothing.
std::vector<needs_case> needs_cases() {
  std::vector<needs_case> cases;
  for (const auto& name : deliverables) cases.push_back({plugin_path(name), c_library});
  cases.push_back({linked_sink, {"libpcap.so.0.8", "libc.so.6", "ld-linux-x86-64.so.2"}});
  cases.push_back({fixture_dir + "/plumo-old-sink.plumo", {}});  // calls nothing of the C library
  return cases;
}

// needed_libraries_of must always agree with readelf. The fixed lists of needs_cases are checked
// only in PLUMO_STATIC_RUNTIME_BUILD builds, since in other builds the plug-ins need further
// runtime libraries.
TEST(ElfNeeded, ListsTheLibrariesEachFileNeedsInTheOrderReadelfShows) {
  for (const auto& c : needs_cases()) {
    const auto needed = host::needed_libraries_of(c.file);
    EXPECT_EQ(needed, readelf_needed(c.file)) << c.file;
    if (PLUMO_STATIC_RUNTIME_BUILD) {
      EXPECT_EQ(needed, c.needed) << c.file;
    }
    // libpcap must appear exactly once in the linked sink and in no other file.
    const bool capture = std::count(needed.begin(), needed.end(), "libpcap.so.0.8") == 1;
    EXPECT_EQ(capture, c.file == linked_sink) << c.file;
  }
}

// Plain text, an empty image and the linked sink cut to half its size must all throw
// runtime_error.
TEST(ElfNeeded, RefusesWhatIsNotAnElfFileOrIsCutShort) {
  EXPECT_THROW(host::needed_libraries("plain text, no ELF header here at all........"),
               std::runtime_error);
  EXPECT_THROW(host::needed_libraries(""), std::runtime_error);
  const std::string image = read_file(linked_sink);
  EXPECT_THROW(host::needed_libraries(std::string_view(image).substr(0, image.size() / 2)),
               std::runtime_error);
}

// Runs plumo-inspect as a child process with the fixture's setup, whose environment the SearchPath
// tests change before each call.
class PlumoInspect : public program_test {
 protected:
  process_result inspect(const std::vector<std::string>& args) {
    std::vector<std::string> argv{plumo_inspect};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, setup);
  }
};

TEST_F(PlumoInspect, DescribesAPlugInFoundByName) {
  // The bare name and the name with .plumo must find the same file.
  for (const char* argument : {"plumo-test-sink", "plumo-test-sink.plumo"}) {
    const auto result = inspect({argument});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // rfind(prefix, 0) == 0 tests that the output starts with prefix. The header lines come in a
    // fixed order: file, name, family, version, then exports.
    EXPECT_EQ(result.out.rfind("file     " + plugin_path("plumo-test-sink") +
                                   "\n"
                                   "name     plumo-test-sink\nfamily   sink\nversion  0.14.1\n"
                                   "exports  ",
                               0),
              0u)
        << result.out;
    // One export line for each of the seven functions, each ending with its version.
    EXPECT_EQ(count_of(result.out, "@@PLUMO\n"), 7u);
    EXPECT_NE(result.out.find("\nschema   no schema\n"), std::string::npos);
  }
}

TEST_F(PlumoInspect, ShowsTheLibrariesAPlugInNeeds) {
  for (const auto& c : needs_cases()) {
    const auto result = inspect({c.file});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The expected needs line is built from readelf, so it follows whatever this build links. It
    // must sit between the preceding line and the schema line.
    const std::string line = "\n" + needs_line(c.file) + "schema   ";
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n---\n" << result.out;
  }
}

// A system library that is missing: the loader's reason names the library only, so the file and
// everything it needs are shown as well.
TEST_F(PlumoInspect, ShowsWhatAPlugInNeedsWhenALibraryIsMissing) {
  std::string image = read_file(linked_sink);
  const size_t at = image.find("libpcap.so.0.8");
  ASSERT_NE(at, std::string::npos);
  // Index 6 of "libpcap.so.0.8" is the second 'p'. Replacing it gives a name of the same length,
  // so no offset in the image moves.
  image[at + 6] = 'q';  // libpcaq.so.0.8, which no system has
  const fs::path lacking = dir / "plumo-lacking-sink.plumo";
  write_file(lacking, image);
  const auto result = inspect({lacking.string()});
  EXPECT_EQ(result.exit_code, 1);
  // Loading fails, so stdout stops after the file and needs lines. The needs line is read from the
  // patched copy and names libpcaq.
  EXPECT_EQ(result.out, "file     " + lacking.string() + "\n" + needs_line(lacking.string()));
  EXPECT_NE(result.out.find("libpcaq.so.0.8"), std::string::npos);
  // stderr carries the loader's reason alone, after the program prefix.
  EXPECT_EQ(result.err,
            "plumo-inspect: libpcaq.so.0.8: cannot open shared object file: No such file or "
            "directory\n");
  // A file that is not ELF gets only its file line, with no needs line, and its name appears in
  // the error.
  const auto not_elf = inspect({put_file(dir, "text.plumo", "not a library at all")});
  EXPECT_EQ(not_elf.exit_code, 1);
  EXPECT_EQ(not_elf.out, "file     " + (dir / "text.plumo").string() + "\n");
  EXPECT_NE(not_elf.err.find("text.plumo: "), std::string::npos) << not_elf.err;
}

// The default view pretty-prints the schema with its keys in the order the schema text gives them,
// so $schema comes before title. --schema prints the raw text alone.
TEST_F(PlumoInspect, PrettyPrintsTheSchemaInItsOwnOrderAndGivesTheRawTextAlone) {
  const auto described = inspect({"plumo-replay-source"});
  EXPECT_NE(described.out.find(
                "schema   {\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"
                "  \"title\": \"replay source init parameters\",\n"),
            std::string::npos)
      << described.out;
  // The plug-in is loaded in this process, and its schema export is called with the log and its
  // on_schema callback. What arrives there is the reference for the raw text that --schema prints.
  loaded_plugin plugin("plumo-replay-source");
  callback_log log;
  plugin.schema_export()(&log, &callback_log::on_schema);
  const auto raw = inspect({"--schema", plugin_path("plumo-replay-source")});
  EXPECT_EQ(raw.exit_code, 0);
  EXPECT_EQ(raw.out, log.schemas.at(0) + "\n");  // a line of its own, as a terminal shows it
  // A plug-in without a schema prints nothing under --schema.
  EXPECT_EQ(inspect({"--schema", "plumo-test-sink"}).out, "");  // no schema at all
}

// fixture-echo-sink is a published name: the file that carries it has the stem plumo-fixture-sink.
TEST_F(PlumoInspect, FindsAPlugInByItsPublishedName) {
  const auto result = inspect({"--plugin-dir", fixture_dir, "fixture-echo-sink"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("file     " + fixture_dir +
                                 "/plumo-fixture-sink.plumo\n"
                                 "name     fixture-echo-sink\n",
                             0),
            0u)
      << result.out;
}

// A listing row is the name padded to 29 columns, the family padded to 7, the version padded to 9,
// then the path. A file that fails to load shows "cannot be loaded:" with its path and reason.
TEST_F(PlumoInspect, ListsEveryPlugInOfTheSearchPath) {
  const auto result = inspect({"--list", "--plugin-dir", fixture_dir});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("fixture-echo-sink            sink   0.14.1   " + fixture_dir),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("plumo-old-sink               sink   0.13.0   "), std::string::npos);
  EXPECT_NE(
      result.out.find("plumo-cancel-less-sink       cannot be loaded: " + fixture_dir +
                      "/plumo-cancel-less-sink.plumo: missing export plumo_sink_cancel@PLUMO\n"),
      std::string::npos);
  // The listing also covers the program's own plug-in folder beyond --plugin-dir, so every
  // deliverable's path appears.
  for (const auto& name : deliverables) {
    EXPECT_NE(result.out.find(plugin_path(name) + "\n"), std::string::npos) << name;
  }
}

// Each deliverable must pass all seven checks and exit 0.
TEST_F(PlumoInspect, CheckPassesForEveryDeliverable) {
  for (const auto& name : deliverables) {
    const auto result = inspect({"--check", name});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(count_of(result.out, "ok    "), 7u) << result.out;
    EXPECT_NE(result.out.find(": 7 checks, 0 failed\n"), std::string::npos) << result.out;
  }
}

TEST_F(PlumoInspect, CheckFlagsWhatBreaksTheInterface) {
  const auto old_sink = inspect({"--check", fixture_dir + "/plumo-old-sink.plumo"});
  EXPECT_EQ(old_sink.exit_code, 1);
  // The old sink fails two of the seven checks: it has an extra export, and its version callback
  // reports 0.13.0 instead of 0.14.x.
  EXPECT_NE(old_sink.out.find("FAIL  exports exactly the seven sink functions: also exported: "
                              "plumo_sink_extra\n"),
            std::string::npos)
      << old_sink.out;
  EXPECT_NE(
      old_sink.out.find("FAIL  the version export calls its callback once and reports 0.14.x: "
                        "returned 0, callback called 1 time(s), version 0.13.0\n"),
      std::string::npos);
  EXPECT_NE(old_sink.out.find(": 7 checks, 2 failed\n"), std::string::npos);

  // Found by name through --plugin-dir. A missing cancel export stops the load under PLUMO, and
  // the export-set check names both what is missing and what is extra.
  const auto cancel_less =
      inspect({"--check", "--plugin-dir", fixture_dir, "plumo-cancel-less-sink"});
  EXPECT_EQ(cancel_less.exit_code, 1);
  EXPECT_NE(cancel_less.out.find("FAIL  the file loads and its exports resolve under PLUMO: "),
            std::string::npos)
      << cancel_less.out;
  EXPECT_NE(cancel_less.out.find("FAIL  exports exactly the seven sink functions: missing: "
                                 "plumo_sink_cancel; also exported: plumo_sink_extra\n"),
            std::string::npos);
}

TEST_F(PlumoInspect, CheckOfALibraryThatIsNoPlugInSaysSoBriefly) {
  // dladdr on fclose gives the path of the C library that this test process itself has loaded.
  Dl_info info{};  // the C library this test itself runs with
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fclose), &info), 0);
  const std::string library = info.dli_fname;
  const auto result = inspect({"--check", library});
  EXPECT_EQ(result.exit_code, 1);
  // A file exporting no plumo_sink_ or plumo_source_ function gets a single failed check. The
  // summary uses the singular "1 check".
  EXPECT_EQ(result.out,
            "FAIL  the file exports the functions of a plug-in family: it exports no plumo_sink_ "
            "or plumo_source_ function: not a plug-in\n" +
                library + ": 1 check, 1 failed\n");
}

// Both unruly fixtures are copied into a folder of their own, so that the listing meets them
// alongside the program folder.
TEST_F(PlumoInspect, ListScansInAChildProcessAndListsFilesThatBreak) {
  const fs::path folder = dir.path() / "unruly";
  fs::create_directories(folder);
  for (const char* kind : {"aborting", "exiting"}) {
    const std::string file = std::string("plumo-") + kind + "-sink.plumo";
    fs::copy_file(fs::path(fixture_dir) / "unruly" / file, folder / file);
  }
  const auto result = inspect({"--list", "--plugin-dir", folder.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // One fixture aborts while loading and the other exits, even with status 0. The listing still
  // reports both, continues to the test source, exits 0 and writes nothing to stderr.
  EXPECT_NE(result.out.find("plumo-aborting-sink          cannot be loaded: " + folder.string() +
                            "/plumo-aborting-sink.plumo: killed by signal 6 (Aborted) while "
                            "loading\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("plumo-exiting-sink           cannot be loaded: " + folder.string() +
                            "/plumo-exiting-sink.plumo: exited with status 0 while loading\n"),
            std::string::npos);
  EXPECT_NE(result.out.find(plugin_path("plumo-test-source") + "\n"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST_F(PlumoInspect, HelpListsTheExitCodes) {
  const auto help = inspect({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit codes: 0 "), std::string::npos) << help.out;
  for (const char* code : {"1 a check failed", "2 usage error"}) {
    EXPECT_NE(help.out.find(code), std::string::npos) << code;
  }
}

// Exit code 2 covers no arguments, --schema with no plug-in, --list given a plug-in, and a name
// that the search path does not hold.
TEST_F(PlumoInspect, UsageErrors) {
  EXPECT_EQ(inspect({}).exit_code, 2);
  EXPECT_EQ(inspect({"--schema"}).exit_code, 2);
  EXPECT_EQ(inspect({"--list", "plumo-test-sink"}).exit_code, 2);
  const auto missing = inspect({"no-such-plugin"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("no plug-in named \"no-such-plugin\" in "), std::string::npos);
  EXPECT_EQ(inspect({"--version"}).out, "plumo-inspect 0.14.1 (plug-in interface 0.14.1)\n");
}

// Two different plug-ins under one file name in two folders show which folder wins.
class SearchPath : public PlumoInspect {
 protected:
  // Creates the folder below dir and copies the plug-in into it as x.plumo. Two such folders then
  // hold the same stem with different families.
  std::string folder(const std::string& name, const std::string& plugin) {
    const fs::path path = dir.path() / name;
    fs::create_directories(path);
    fs::copy_file(plugin_path(plugin), path / "x.plumo");
    return path.string();
  }
  // Returns the text after "family   " (9 characters) up to the line end. For example, "family
  // sink\n" gives "sink". A failed run returns "exit N".
  std::string found_family(std::vector<std::string> args) {
    args.push_back("x");
    const auto result = inspect(args);
    if (result.exit_code != 0) return "exit " + std::to_string(result.exit_code);
    const size_t at = result.out.find("family   ");
    return result.out.substr(at + 9, result.out.find('\n', at) - at - 9);
  }
};

TEST_F(SearchPath, OptionsComeBeforeTheVariableWhichComesBeforeHome) {
  const std::string sinks = folder("sinks", "plumo-test-sink");
  const std::string sources = folder("sources", "plumo-test-source");
  // --plugin-dir is searched before PLUMO_PLUGIN_PATH.
  setup.env["PLUMO_PLUGIN_PATH"] = sources;
  EXPECT_EQ(found_family({"--plugin-dir", sinks}), "sink");
  EXPECT_EQ(found_family({}), "source");
  // Within the variable, elements are searched left to right. The empty element before sinks is
  // skipped.
  setup.env["PLUMO_PLUGIN_PATH"] = ":" + sinks + ":" + sources;
  EXPECT_EQ(found_family({}), "sink");
  // std::nullopt unsets the variable. With nothing else holding x, the lookup fails with usage
  // exit 2.
  setup.env["PLUMO_PLUGIN_PATH"] = std::nullopt;
  EXPECT_EQ(found_family({}), "exit 2");
  // A copy under .local/lib/plumo/plugins below dir is then found.
  folder(".local/lib/plumo/plugins", "plumo-test-source");
  EXPECT_EQ(found_family({}), "source");
}

// early/echo.plumo carries the published name fixture-echo-sink. late holds a test source under
// the file stem fixture-echo-sink. The stem match in the later folder wins over the published name
// in the earlier one.
TEST_F(SearchPath, AStemAnywhereComesBeforeAPublishedNameOfAnEarlierFolder) {
  const fs::path early = dir.path() / "early";
  fs::create_directories(early);
  fs::copy_file(fixture_dir + "/plumo-fixture-sink.plumo", early / "echo.plumo");
  const std::string late = folder("late", "plumo-test-source");  // late/x.plumo
  fs::copy_file(late + "/x.plumo", late + "/fixture-echo-sink.plumo");
  const auto found =
      inspect({"--plugin-dir", early.string(), "--plugin-dir", late, "fixture-echo-sink"});
  EXPECT_EQ(found.out.rfind("file     " + late + "/fixture-echo-sink.plumo\n", 0), 0u) << found.out;
}

TEST_F(SearchPath, ListMarksWhatALookupWouldNotFind) {
  const std::string sinks = folder("sinks", "plumo-test-sink");
  const std::string sources = folder("sources", "plumo-test-source");
  fs::copy_file(fixture_dir + "/plumo-fixture-sink.plumo", sources + "/echo.plumo");
  fs::copy_file(plugin_path("plumo-test-sink"), sources + "/fixture-echo-sink.plumo");
  // The listing keeps search-path order, and within a folder echo.plumo precedes
  // fixture-echo-sink.plumo. A shadowed entry names the file that a lookup would pick instead.
  const auto result = inspect({"--list", "--plugin-dir", sinks, "--plugin-dir", sources});
  EXPECT_EQ(result.exit_code, 0);
  const std::vector<std::string> expected_lines = {
      "x                            sink   0.14.1   " + sinks + "/x.plumo\n",
      "fixture-echo-sink            sink   0.14.1   " + sources + "/echo.plumo  (shadowed by " +
          sources + "/fixture-echo-sink.plumo)\n",
      "fixture-echo-sink            sink   0.14.1   " + sources + "/fixture-echo-sink.plumo\n",
      "x                            source 0.14.1   " + sources + "/x.plumo  (shadowed by " +
          sinks + "/x.plumo)\n"};
  // Each line is searched from the end of the previous match, so all four must appear in exactly
  // this order.
  size_t at = 0;
  for (const auto& line : expected_lines) {
    const size_t found = result.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << result.out;
    at = found + line.size();
  }
}

TEST_F(SearchPath, NeverTheWorkingDirectoryByItself) {
  fs::copy_file(plugin_path("plumo-test-sink"), dir.path() / "x.plumo");
  // An empty variable does not mean the working directory: x.plumo in dir stays unfound until "."
  // is passed explicitly.
  setup.env["PLUMO_PLUGIN_PATH"] = "";
  EXPECT_EQ(found_family({}), "exit 2");
  EXPECT_EQ(found_family({"--plugin-dir", "."}), "sink");  // asked for explicitly
}

}  // namespace
}  // namespace plumo::testing
