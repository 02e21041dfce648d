// The pure parts of the host: pipeline files, the search path, published names, entry
// validation and the report texts.
#include <gtest/gtest.h>

#include "entry_validation.hpp"
#include "pipeline.hpp"
#include "plugin_search.hpp"
#include "run_report.hpp"

namespace plumo::host {
namespace {

namespace fs = std::filesystem;

// Shows how entries are read: a relative path such as "lib/two.plumo" is joined to the base folder
// "/pipes" to give "/pipes/lib/two.plumo", and an absolute path is kept as it is. init_parameters
// is stored as compact JSON text, so an absent member gives nullopt, null gives "null" and a
// string gives its quoted form.
TEST(Pipeline, ReadsSourceAndSinksInOrder) {
  const pipeline p = parse_pipeline(R"({
    "source": {"name": "src", "init_parameters": {"a": [1, 2]}},
    "sinks": [{"name": "one"}, {"path": "lib/two.plumo", "init_parameters": null},
              {"name": "three", "path": "/abs/three.plumo", "init_parameters": "text"}]})",
                                    "/pipes");
  // The pointer is the entry's JSON pointer, and the same prefix starts the entry's error
  // messages, as the BadPipeline cases show with "/sinks/0/path".
  EXPECT_EQ(p.source.pointer, "/source");
  EXPECT_EQ(p.source.name, "src");
  EXPECT_FALSE(p.source.path);
  EXPECT_EQ(p.source.init_parameters, std::optional<std::string>(R"({"a":[1,2]})"));
  ASSERT_EQ(p.sinks.size(), 3u);
  EXPECT_EQ(p.sinks[0].pointer, "/sinks/0");
  EXPECT_EQ(p.sinks[0].init_parameters, std::nullopt);  // absent: no parameters at all
  EXPECT_EQ(p.sinks[1].name, "");
  EXPECT_EQ(p.sinks[1].path, std::optional<fs::path>("/pipes/lib/two.plumo"));
  EXPECT_EQ(p.sinks[1].init_parameters, std::optional<std::string>("null"));
  EXPECT_EQ(p.sinks[2].path, std::optional<fs::path>("/abs/three.plumo"));
  EXPECT_EQ(p.sinks[2].init_parameters, std::optional<std::string>("\"text\""));
  // document keeps the entry's parsed JSON, so members the entry struct does not split out can
  // still be looked up.
  EXPECT_EQ(p.sinks[2].document.at("name"), "three");
}

// An empty sinks array is accepted, and an empty base folder is allowed when no entry has a
// relative path.
TEST(Pipeline, NoSinksIsAPipelineToo) {
  EXPECT_TRUE(parse_pipeline(R"({"source": {"name": "s"}, "sinks": []})", "").sinks.empty());
}

// Pairs an input text with the exact what() text expected for it.
struct bad_pipeline {
  const char* text;
  const char* message;
};

class BadPipeline : public ::testing::TestWithParam<bad_pipeline> {};

// Acceptance counts as a failure. Messages are compared whole, so any change in the parser's
// wording has to be made here too.
TEST_P(BadPipeline, IsRefusedWithThePlaceAndTheReason) {
  try {
    parse_pipeline(GetParam().text, "");
    FAIL() << "accepted";
  } catch (const pipeline_error& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Top-level faults carry no pointer. Entry faults are prefixed with the entry's pointer, and
// member faults add the member's name, as in "/sinks/0/path". A misspelt member inside an entry is
// reported as unknown under that entry's pointer.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPipeline,
    ::testing::Values(
        bad_pipeline{"[]", "a pipeline must be a JSON object"},
        bad_pipeline{R"({"sinks": []})", "missing member \"source\""},
        bad_pipeline{R"({"source": {"name": "s"}})", "missing member \"sinks\""},
        bad_pipeline{R"({"source": {"name": "s"}, "sinks": {}})",
                     "/sinks: must be an array of entries"},
        bad_pipeline{R"({"source": {"name": "s"}, "sinks": [], "x": 1})", "unknown member \"x\""},
        bad_pipeline{R"({"source": "s", "sinks": []})", "/source: an entry must be a JSON object"},
        bad_pipeline{R"({"source": {}, "sinks": []})", "/source: an entry needs a name or a path"},
        bad_pipeline{R"({"source": {"name": 3}, "sinks": []})", "/source/name: must be a string"},
        bad_pipeline{R"({"source": {"name": ""}, "sinks": []})", "/source/name: must not be empty"},
        bad_pipeline{R"({"source": {"name": "s"}, "sinks": [{"name": "k", "path": 1}]})",
                     "/sinks/0/path: must be a string"},
        bad_pipeline{R"({"source": {"name": "s"}, "sinks": [{"name": "k", "init_parameter": {}}]})",
                     "/sinks/0: unknown member \"init_parameter\""}));

// The parser refuses truncated text and also a comment after the object.
TEST(Pipeline, TextThatIsNotJsonIsRefused) {
  EXPECT_THROW(parse_pipeline("{\"source\": ", ""), pipeline_error);
  EXPECT_THROW(parse_pipeline("{} // comment", ""), pipeline_error);
}

// When a file cannot be read, the error names its path.
TEST(Pipeline, MissingFileNamesTheFile) {
  try {
    load_pipeline("/nonexistent/pipeline.json");
    FAIL() << "loaded";
  } catch (const pipeline_error& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/pipeline.json: cannot be read");
  }
}

// There are four inputs in order: option folders, a colon-separated variable, the home folder, and
// the program's plugin folder. ".local/lib/plumo/plugins" is appended to home, and the result
// keeps the order of the inputs.
TEST(SearchPath, OptionsThenVariableThenHomeThenProgram) {
  const auto dirs = plugin_search_path({{"/opt/a", "rel/b"},
                                        std::string("/env/c::/env/d:"),
                                        std::string("/home/u"),
                                        "/prog/plugins"});
  const std::vector<fs::path> expected = {
      "/opt/a", "rel/b", "/env/c", "/env/d", "/home/u/.local/lib/plumo/plugins", "/prog/plugins"};
  EXPECT_EQ(dirs, expected);
}

// ":/a::" splits into "", "/a", "", "", and the empty parts are dropped. "/a" comes from the
// options, the variable and the program folder but appears once. An empty home string adds
// nothing, just as nullopt does.
TEST(SearchPath, EmptyElementsNeverMeanTheWorkingDirectoryAndRepeatsCountOnce) {
  const auto dirs = plugin_search_path({{"/a"}, std::string(":/a::"), std::string(""), "/a"});
  EXPECT_EQ(dirs, std::vector<fs::path>{"/a"});
  const auto none = plugin_search_path({{}, std::nullopt, std::nullopt, "/p"});
  EXPECT_EQ(none, std::vector<fs::path>{"/p"});
}

// The third argument tells whether a folder exists; `only` builds one that answers yes for a
// single path.
TEST(SearchPath, ProgramFolderIsTheInstalledOneWhenPresentElseTheBuildTrees) {
  const fs::path installed_relative = "../lib/plumo/plugins";
  auto only = [](const fs::path& existing) {
    return [existing](const fs::path& p) { return p == existing; };
  };
  // "/usr/bin" plus "../lib/plumo/plugins" gives "/usr/lib/plumo/plugins". That folder exists, so
  // it is chosen.
  EXPECT_EQ(
      program_plugin_dir("/usr/bin/plumo-run", installed_relative, only("/usr/lib/plumo/plugins")),
      fs::path("/usr/lib/plumo/plugins"));
  // "/src/build/lib/plumo/plugins" does not exist but "/src/build/plugins" does, so the build-tree
  // folder wins.
  EXPECT_EQ(program_plugin_dir("/src/build/bin/plumo-run", installed_relative,
                               only("/src/build/plugins")),
            fs::path("/src/build/plugins"));
  // When neither folder exists, the installed location is still returned.
  EXPECT_EQ(program_plugin_dir("/x/bin/plumo-run", installed_relative, only("/nowhere")),
            fs::path("/x/lib/plumo/plugins"));
}

// The name comes from properties.name.const. Text that is not JSON, is not an object, has no
// const, or has a const that is not a string gives nullopt instead of an exception.
TEST(PublishedName, IsTheNameConstOfTheSchema) {
  EXPECT_EQ(published_name(R"({"properties": {"name": {"const": "plumo-stdout-file-sink"}}})"),
            std::optional<std::string>("plumo-stdout-file-sink"));
  for (const char* schema :
       {"", "not json", "[]", R"({"properties": {"name": {"type": "string"}}})",
        R"({"properties": {"name": {"const": 3}}})", R"({"properties": 1})"}) {
    EXPECT_EQ(published_name(schema), std::nullopt) << schema;
  }
}

// The top level requires init_parameters, refuses extra members and fixes name to "demo".
// "odd/name~" has both characters that JSON pointers escape.
constexpr const char* test_schema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "name": { "const": "demo" },
    "path": { "type": "string" },
    "init_parameters": {
      "type": "object",
      "properties": {
        "file_path": { "type": "string" },
        "kinds": { "type": "array", "items": { "type": "string" } },
        "odd/name~": { "type": "integer" }
      },
      "additionalProperties": false,
      "required": ["file_path"]
    }
  },
  "additionalProperties": false,
  "required": ["init_parameters"]
})";

TEST(EntryValidation, AValidEntryHasNoViolations) {
  const entry_schema schema(test_schema);
  EXPECT_TRUE(
      schema
          .validate(nlohmann::json::parse(
              R"({"name": "demo", "path": "x", "init_parameters": {"file_path": "f", "kinds": ["a"]}})"))
          .empty());
}

// "other" differs from the const, giving "/name". kinds[1] is not a string, giving
// "/init_parameters/kinds/1". "odd/name~" is not an integer, giving
// "/init_parameters/odd~1name~0", where '/' becomes ~1 and '~' becomes ~0. The missing file_path
// and the extra member are each reported at "/init_parameters", which makes two entries there.
// Enclosing objects add no violations of their own.
TEST(EntryValidation, ReportsEachInnermostViolationWithItsPointer) {
  const entry_schema schema(test_schema);
  const auto violations = schema.validate(nlohmann::json::parse(
      R"({"name": "other", "init_parameters": {"kinds": ["a", 2], "odd/name~": "x", "extra": 1}})"));
  std::vector<std::string> pointers;
  for (const auto& v : violations) pointers.push_back(v.pointer);
  // Sorting makes the check independent of the order of violations.
  std::sort(pointers.begin(), pointers.end());
  const std::vector<std::string> expected = {"/init_parameters", "/init_parameters",
                                             "/init_parameters/kinds/1",
                                             "/init_parameters/odd~1name~0", "/name"};
  EXPECT_EQ(pointers, expected);
  for (const auto& v : violations) EXPECT_FALSE(v.reason.empty());
}

// A missing required member is reported on the object that lacks it, and here that is the root,
// with pointer "".
TEST(EntryValidation, MissingInitParametersIsAViolationOfTheEntry) {
  const entry_schema schema(test_schema);
  const auto violations = schema.validate(nlohmann::json::parse(R"({"name": "demo"})"));
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].pointer, "");
  EXPECT_NE(violations[0].reason.find("init_parameters"), std::string::npos);
}

// The constructor throws both for text that does not parse and for JSON that is no valid schema
// ("type": 12).
TEST(EntryValidation, ASchemaThatIsNotJsonOrNotASchemaIsAnError) {
  EXPECT_THROW(entry_schema("{"), schema_error);
  EXPECT_THROW(entry_schema(R"({"type": 12})"), schema_error);
}

// "<root>" adds nothing, and each "[x]" segment becomes "/x".
TEST(EntryValidation, ContextBecomesAJsonPointer) {
  EXPECT_EQ(context_pointer({"<root>"}), "");
  EXPECT_EQ(context_pointer({"<root>", "[init_parameters]", "[0]"}), "/init_parameters/0");
}

// Values below 1000 print as whole numbers. Larger ones get one decimal with k, M or G; G is the
// largest, so 2.5e12 prints as 2500.0G.
TEST(RunReport, RatesUseAMultiplier) {
  EXPECT_EQ(rate_text(0), "0/s");
  EXPECT_EQ(rate_text(999), "999/s");
  EXPECT_EQ(rate_text(12345), "12.3k/s");
  EXPECT_EQ(rate_text(64.5e6), "64.5M/s");
  EXPECT_EQ(rate_text(2.5e12), "2500.0G/s");
}

// A sink whose fourth field is false shows its progress as "none". A failure count appears in
// parentheses only when it is nonzero, and an empty unit adds no word. In the summary, 10 packets
// in 20 ms give 500 packets/s.
TEST(RunReport, StatusAndSummaryNameEverySink) {
  const std::vector<sink_snapshot> sinks = {{"a", 10, 0, true, "out.txt", 420, "bytes"},
                                            {"b", 10, 2, false, "", 0, ""},
                                            {"c", 1, 1, true, "TEST_DATA", 1, ""}};
  EXPECT_EQ(status_text(10, 2000, sinks),
            "10 packets, 2.0k/s | a: out.txt 420 bytes | b: none (2 failed) | c: TEST_DATA 1 "
            "(1 failed)");
  const auto lines = summary_lines(10, std::chrono::milliseconds(20), sinks);
  const std::vector<std::string> expected = {
      "summary: 10 packets sent in 0.020 s, 500 packets/s",
      "  a: 10 calls, 0 failed, last progress: out.txt 420 bytes",
      "  b: 10 calls, 2 failed, last progress: none",
      "  c: 1 call, 1 failed, last progress: TEST_DATA 1"};
  EXPECT_EQ(lines, expected);
}

// Units take the singular for one; a run shorter than 10 ms gives no rate worth printing.
TEST(RunReport, SingularFormsAndNoRateForVeryShortRuns) {
  const std::vector<sink_snapshot> sinks = {{"a", 1, 0, true, "out.txt", 1, "bytes"}};
  // A rate of 0 prints "0/s", and a progress value of 1 turns "bytes" into "byte".
  EXPECT_EQ(status_text(1, 0, sinks), "1 packet, 0/s | a: out.txt 1 byte");
  const std::vector<std::string> expected = {
      "summary: 1 packet sent in 0.009 s", "  a: 1 call, 0 failed, last progress: out.txt 1 byte"};
  // At 9 ms the run is under 10 ms, so the summary line has no rate.
  EXPECT_EQ(summary_lines(1, std::chrono::milliseconds(9), sinks), expected);
  EXPECT_EQ(summary_lines(0, std::chrono::nanoseconds(0), {})[0],
            "summary: 0 packets sent in 0.000 s");
  // Exactly 10 ms is enough: 1 packet / 0.010 s gives 100 packets/s.
  EXPECT_EQ(summary_lines(1, std::chrono::milliseconds(10), {})[0],
            "summary: 1 packet sent in 0.010 s, 100 packets/s");
}

// The result always leads the text. The code is appended only when it differs, as with 28 against
// 100.
TEST(RunReport, FailureReasonShowsACodeOnlyWhenItDiffersFromTheResult) {
  EXPECT_EQ(failure_reason(100, "generated error", 100), "(result 100): generated error");
  EXPECT_EQ(failure_reason(1, "refused", 1), "(result 1): refused");
  EXPECT_EQ(failure_reason(100, "no room", 28), "(result 100): no room (code 28)");
}

// The file sink's name maps to "bytes", while the test sink gets an empty unit, which is why "c:
// TEST_DATA 1" above has no unit word.
TEST(RunReport, ProgressUnitOfTheFileSinkIsBytes) {
  EXPECT_EQ(progress_unit("plumo-ascii-file-sink"), "bytes");
  EXPECT_EQ(progress_unit("plumo-test-sink"), "");
}

}  // namespace
}  // namespace plumo::host
