// The pure parts of the host: pipeline files, the search path, published names, entry
// validation and the report texts.
#include <gtest/gtest.h>

#include <string_view>

#include "entry_validation.hpp"
#include "json_texts.hpp"
#include "pipeline.hpp"
#include "plugin_search.hpp"
#include "progress_report.hpp"
#include "scratch_files.hpp"
#include "stdout_capture.hpp"
#include "strict_json.hpp"

namespace plumo::host {
namespace {

namespace fs = std::filesystem;
using plumo::testing::exists_only;
using plumo::testing::nested;

TEST(Pipeline, ReadsSourceAndSinksInOrder) {
  // The second argument is the folder against which relative paths are resolved.
  const pipeline p = parse_pipeline(R"({
    "source": {"name": "src", "init_parameters": {"a": [1, 2]}},
    "sinks": [{"name": "one"}, {"path": "lib/two.plumo", "init_parameters": null},
              {"name": "three", "path": "/abs/three.plumo", "init_parameters": "text"}]})",
                                    "/pipes");
  EXPECT_EQ(p.source.pointer, "/source");
  EXPECT_EQ(p.source.name, "src");
  EXPECT_FALSE(p.source.path);
  // init_parameters is kept as compact JSON text.
  EXPECT_EQ(p.source.init_parameters, std::optional<std::string>(R"({"a":[1,2]})"));
  ASSERT_EQ(p.sinks.size(), 3u);
  EXPECT_EQ(p.sinks[0].pointer, "/sinks/0");
  EXPECT_EQ(p.sinks[0].init_parameters, std::nullopt);  // absent: no parameters at all
  EXPECT_EQ(p.sinks[1].name, "");
  // A relative path is joined to "/pipes", while an absolute one is kept. An explicit null becomes
  // the text "null", distinct from absent.
  EXPECT_EQ(p.sinks[1].path, std::optional<fs::path>("/pipes/lib/two.plumo"));
  EXPECT_EQ(p.sinks[1].init_parameters, std::optional<std::string>("null"));
  EXPECT_EQ(p.sinks[2].path, std::optional<fs::path>("/abs/three.plumo"));
  EXPECT_EQ(p.sinks[2].init_parameters, std::optional<std::string>("\"text\""));
  // document keeps the whole entry as parsed.
  EXPECT_EQ(p.sinks[2].document.at("name"), "three");
}

TEST(Pipeline, NoSinksIsAPipelineToo) {
  EXPECT_TRUE(parse_pipeline(R"({"source": {"name": "s"}, "sinks": []})", "").sinks.empty());
}

struct bad_pipeline {
  const char* text;
  const char* message;
};

class BadPipeline : public ::testing::TestWithParam<bad_pipeline> {};

// Messages must match exactly, each prefixed with the JSON pointer of the offending place when
// there is one.
TEST_P(BadPipeline, IsRefusedWithThePlaceAndTheReason) {
  try {
    parse_pipeline(GetParam().text, "");
    FAIL() << "accepted";
  } catch (const pipeline_error& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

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
                     "/sinks/0: unknown member \"init_parameter\""},
        bad_pipeline{R"({"source": {"name": "s"}, "sinks": [], "sinks": [{"name": "k"}]})",
                     "/sinks: duplicate key \"sinks\""},
        bad_pipeline{R"({"source": {"name": "s", "name": "t"}, "sinks": []})",
                     "/source/name: duplicate key \"name\""},
        bad_pipeline{R"({"source": {"name": "s"}, "sinks": [{"name": "k"},
                       {"name": "k", "init_parameters": {"a/b~": [{"x": 1, "x": 2}]}}]})",
                     "/sinks/1/init_parameters/a~1b~0/0/x: duplicate key \"x\""}));

TEST(Pipeline, TextThatIsNotJsonIsRefused) {
  EXPECT_THROW(parse_pipeline("{\"source\": ", ""), pipeline_error);
  // Both truncated text and a trailing comment are refused.
  EXPECT_THROW(parse_pipeline("{} // comment", ""), pipeline_error);
}

// Duplicates are judged per object, so "name" may recur in nested objects and in separate sinks.
TEST(Pipeline, TheSameKeyInDifferentObjectsIsNoDuplicate) {
  const pipeline p = parse_pipeline(
      R"({"source": {"name": "s", "init_parameters": {"name": 1, "x": {"name": 2}}},
          "sinks": [{"name": "s"}, {"name": "s"}]})",
      "");
  EXPECT_EQ(p.source.init_parameters, std::optional<std::string>(R"({"name":1,"x":{"name":2}})"));
}

// Returns "loaded" on success, or the pipeline_error text on failure.
std::string load_error_of(const fs::path& file) {
  try {
    load_pipeline(file);
    return "loaded";
  } catch (const pipeline_error& e) {
    return e.what();
  }
}

TEST(Pipeline, AFileThatCannotBeReadNamesTheReason) {
  const plumo::testing::temp_dir dir;
  // Read failures give the path followed by the system's error text.
  EXPECT_EQ(load_error_of("/nonexistent/pipeline.json"),
            "/nonexistent/pipeline.json: No such file or directory");
  EXPECT_EQ(load_error_of(dir.path()), dir.path().string() + ": Is a directory");
}

TEST(Pipeline, AFileLargerThanTheBoundIsRefusedUnread) {
  const plumo::testing::temp_dir dir;
  const std::string text = R"({"source": {"name": "s"}, "sinks": []})";
  // Padding with spaces makes the text exactly max_pipeline_bytes long, and it still loads; one
  // more byte is refused.
  const std::string at_bound = text + std::string(max_pipeline_bytes - text.size(), ' ');
  plumo::testing::write_file(dir / "full.json", at_bound);
  EXPECT_EQ(load_pipeline(dir / "full.json").source.name, "s");
  plumo::testing::write_file(dir / "over.json", at_bound + " ");
  EXPECT_EQ(load_error_of(dir / "over.json"),
            (dir / "over.json").string() + ": larger than 16 MiB");
  // /dev/zero never ends, and it is refused with the same size message.
  EXPECT_EQ(load_error_of("/dev/zero"), "/dev/zero: larger than 16 MiB");
}

// `value` as the source's init_parameters, two levels below the file's own object.
std::string pipeline_around(const std::string& value) {
  return R"({"source": {"name": "s", "init_parameters": )" + value + R"(}, "sinks": []})";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// 128 KiB normally, and 16 times that under ASan or TSan.
constexpr size_t small_stack = 16 * 128 * 1024;  // instrumented frames are many times larger
#else
constexpr size_t small_stack = 128 * 1024;
#endif

// Everything the host does with a pipeline value before any init, on a thread with little stack:
// read it, copy it, print it, validate it against a schema whose enum holds the same value.
TEST(Pipeline, NestingUpToTheBoundIsReadCopiedPrintedAndValidatedOnASmallStack) {
  // The file object and the source object take two levels, so init_parameters can nest
  // max_pipeline_depth - 2 levels.
  const std::string deepest = nested(max_pipeline_depth - 2, "[", "]");
  std::string printed;
  // It starts with a dummy violation, so a lambda that never ran cannot pass as "no violations".
  std::vector<violation> violations{{"", "not run"}};
  plumo::testing::run_on_stack(small_stack, [&] {
    const pipeline p = parse_pipeline(pipeline_around(deepest), "");
    const nlohmann::json copy = p.source.document;
    printed = *p.source.init_parameters + copy.dump();
    const entry_schema schema(R"({"properties": {"init_parameters": {"enum": [)" + deepest +
                              "]}}}");
    violations = schema.validate(copy);
  });
  // The printed document has sorted keys, so init_parameters comes before name.
  EXPECT_EQ(printed, deepest + R"({"init_parameters":)" + deepest + R"(,"name":"s"})");
  EXPECT_TRUE(violations.empty());
}

TEST(Pipeline, DeeperNestingIsRefusedWithoutRecursionOnASmallStack) {
  // The cases are one level past the bound, very deep arrays, very deep objects, and 200000
  // unclosed '['. All must give the same pointer.
  const std::vector<std::string> texts = {pipeline_around(nested(max_pipeline_depth - 1, "[", "]")),
                                          pipeline_around(nested(100000, "[", "]")),
                                          pipeline_around(nested(100000, "{\"a\":", "}")),
                                          pipeline_around(std::string(200000, '['))};
  std::vector<std::string> errors;
  plumo::testing::run_on_stack(128 * 1024, [&] {
    for (const auto& text : texts) {
      try {
        parse_pipeline(text, "");
        errors.push_back("accepted");
      } catch (const pipeline_error& e) {
        errors.push_back(e.what());
      }
    }
  });
  // The first level refused is the file's 65th: the 63rd below init_parameters.
  std::string zeros;
  std::string as;
  // One segment for each of the max_pipeline_depth - 2 accepted levels below init_parameters. The
  // reason text names 64 levels, so this matches only while max_pipeline_depth is 64.
  for (size_t i = 0; i + 2 < max_pipeline_depth; ++i) zeros += "/0", as += "/a";
  const std::string reason = ": nested deeper than 64 levels";
  // The unclosed text gets the depth reason, not a parse error, so refusal happens at the first
  // excess level, before the rest is read.
  EXPECT_EQ(errors, (std::vector<std::string>{"/source/init_parameters" + zeros + reason,
                                              "/source/init_parameters" + zeros + reason,
                                              "/source/init_parameters" + as + reason,
                                              "/source/init_parameters" + zeros + reason}));
}

TEST(SearchPath, OptionsThenVariableThenHomeThenProgram) {
  // The sources are the options, the variable split on ':', the home folder, and the program
  // folder. Relative options are kept as given.
  const auto dirs = plugin_search_path({{"/opt/a", "rel/b"},
                                        std::string("/env/c::/env/d:"),
                                        std::string("/home/u"),
                                        "/prog/plugins"});
  const std::vector<fs::path> expected = {
      "/opt/a", "rel/b", "/env/c", "/env/d", "/home/u/.local/lib/plumo/plugins", "/prog/plugins"};
  EXPECT_EQ(dirs, expected);
}

TEST(SearchPath, EmptyElementsNeverMeanTheWorkingDirectoryAndRepeatsCountOnce) {
  // Empty elements are dropped. A repeated folder counts only at its first place, and an empty
  // home adds nothing.
  const auto dirs = plugin_search_path({{"/a"}, std::string(":/a::"), std::string(""), "/a"});
  EXPECT_EQ(dirs, std::vector<fs::path>{"/a"});
  const auto none = plugin_search_path({{}, std::nullopt, std::nullopt, "/p"});
  EXPECT_EQ(none, std::vector<fs::path>{"/p"});
}

TEST(SearchPath, ProgramFolderIsTheInstalledOneWhenPresentElseTheBuildTrees) {
  const fs::path installed_relative = "../lib/plumo/plugins";
  // The predicate reports which folders exist. The installed folder is the executable's folder
  // joined to the relative path and normalised; otherwise a build tree's "plugins" folder beside
  // bin is used.
  EXPECT_EQ(program_plugin_dir("/usr/bin/plumo-run", installed_relative,
                               exists_only("/usr/lib/plumo/plugins")),
            fs::path("/usr/lib/plumo/plugins"));
  EXPECT_EQ(program_plugin_dir("/src/build/bin/plumo-run", installed_relative,
                               exists_only("/src/build/plugins")),
            fs::path("/src/build/plugins"));
  // When neither exists, the installed location is returned.
  EXPECT_EQ(program_plugin_dir("/x/bin/plumo-run", installed_relative, exists_only("/nowhere")),
            fs::path("/x/lib/plumo/plugins"));
}

TEST(PublishedName, IsTheNameConstOfTheSchema) {
  // A published name exists only when properties.name.const is a string. Any other shape, or text
  // that is not JSON, gives none.
  EXPECT_EQ(published_name(R"({"properties": {"name": {"const": "plumo-stdout-file-sink"}}})"),
            std::optional<std::string>("plumo-stdout-file-sink"));
  for (const char* schema :
       {"", "not json", "[]", R"({"properties": {"name": {"type": "string"}}})",
        R"({"properties": {"name": {"const": 3}}})", R"({"properties": 1})"}) {
    EXPECT_EQ(published_name(schema), std::nullopt) << schema;
  }
}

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
        "kinds": { "type": "array", "items": { "enum": ["a", "b", 3, null] } },
        "mode": { "enum": ["fast", "safe"] },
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

TEST(EntryValidation, ReportsEachInnermostViolationWithItsPointer) {
  const entry_schema schema(test_schema);
  // Expected are two violations at /init_parameters (the missing file_path and the extra member),
  // one for 2 outside the enum, one for the type of "odd/name~", and one for the wrong name const.
  const auto violations = schema.validate(nlohmann::json::parse(
      R"({"name": "other", "init_parameters": {"kinds": ["a", 2], "odd/name~": "x", "extra": 1}})"));
  std::vector<std::string> pointers;
  for (const auto& v : violations) pointers.push_back(v.pointer);
  // They are sorted so that the check does not depend on the order in which violations are
  // reported.
  std::sort(pointers.begin(), pointers.end());
  const std::vector<std::string> expected = {"/init_parameters", "/init_parameters",
                                             "/init_parameters/kinds/1",
                                             "/init_parameters/odd~1name~0", "/name"};
  EXPECT_EQ(pointers, expected);
  for (const auto& v : violations) EXPECT_FALSE(v.reason.empty());
}

TEST(EntryValidation, AValueOutsideAnEnumIsToldTheValuesAllowed) {
  const entry_schema schema(test_schema);
  const auto violations = schema.validate(nlohmann::json::parse(
      R"({"name": "demo", "init_parameters": {"file_path": "f", "mode": "slow", "kinds": ["a", "c"]}})"));
  // Allowed values are listed as JSON, so strings are quoted and null and numbers are bare.
  std::vector<violation> expected = {
      {"/init_parameters/kinds/1", "must be one of \"a\", \"b\", 3, null"},
      {"/init_parameters/mode", "must be one of \"fast\", \"safe\""}};
  std::vector<violation> found = violations;
  std::sort(found.begin(), found.end(),
            [](const violation& a, const violation& b) { return a.pointer < b.pointer; });
  EXPECT_EQ(found, expected);
}

TEST(EntryValidation, MissingInitParametersIsAViolationOfTheEntry) {
  const entry_schema schema(test_schema);
  const auto violations = schema.validate(nlohmann::json::parse(R"({"name": "demo"})"));
  ASSERT_EQ(violations.size(), 1u);
  // A missing required member at the root is reported at the empty pointer.
  EXPECT_EQ(violations[0].pointer, "");
  EXPECT_NE(violations[0].reason.find("init_parameters"), std::string::npos);
}

TEST(EntryValidation, ASchemaThatIsNotJsonOrNotASchemaIsAnError) {
  // Both invalid JSON and a type that is not a schema type throw schema_error.
  EXPECT_THROW(entry_schema("{"), schema_error);
  EXPECT_THROW(entry_schema(R"({"type": 12})"), schema_error);
}

TEST(EntryValidation, ContextBecomesAJsonPointer) {
  // "<root>" maps to the empty pointer, and each bracketed segment becomes one pointer step.
  EXPECT_EQ(context_pointer({"<root>"}), "");
  EXPECT_EQ(context_pointer({"<root>", "[init_parameters]", "[0]"}), "/init_parameters/0");
}

TEST(RunReport, RatesUseAMultiplier) {
  // Below 1000 the rate is an integer. Above that it takes one decimal and k, M or G. G is the
  // largest unit, so 2.5e12 gives "2500.0G/s".
  EXPECT_EQ(rate_text(0), "0/s");
  EXPECT_EQ(rate_text(999), "999/s");
  EXPECT_EQ(rate_text(12345), "12.3k/s");
  EXPECT_EQ(rate_text(64.5e6), "64.5M/s");
  EXPECT_EQ(rate_text(2.5e12), "2500.0G/s");
}

TEST(RunReport, StatusAndSummaryNameEverySink) {
  // A snapshot whose fourth field is false prints "none". Failures are added in parentheses, and
  // the file sink's count carries its unit.
  const std::vector<sink_snapshot> sinks = {{"a", 10, 0, true, "out.txt", 420, "bytes"},
                                            {"b", 10, 2, false, "", 0, ""},
                                            {"c", 1, 1, true, "TEST_DATA", 1, ""}};
  EXPECT_EQ(status_text(10, 2000, sinks),
            "10 packets, 2.0k/s | a: out.txt 420 bytes | b: none (2 failed) | c: TEST_DATA 1 "
            "(1 failed)");
  // 10 packets in 20 ms gives 500 packets/s.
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
  // The status rate of 0 still prints "0/s".
  EXPECT_EQ(status_text(1, 0, sinks), "1 packet, 0/s | a: out.txt 1 byte");
  const std::vector<std::string> expected = {
      "summary: 1 packet sent in 0.009 s", "  a: 1 call, 0 failed, last progress: out.txt 1 byte"};
  // At 9 ms no rate is printed; at exactly 10 ms, 1 packet gives 100 packets/s.
  EXPECT_EQ(summary_lines(1, std::chrono::milliseconds(9), sinks), expected);
  EXPECT_EQ(summary_lines(0, std::chrono::nanoseconds(0), {})[0],
            "summary: 0 packets sent in 0.000 s");
  EXPECT_EQ(summary_lines(1, std::chrono::milliseconds(10), {})[0],
            "summary: 1 packet sent in 0.010 s, 100 packets/s");
}

TEST(RunReport, FailureReasonShowsACodeOnlyWhenItDiffersFromTheResult) {
  // The code is shown only when it differs from the result; for example 100 against 28 gives
  // "(code 28)".
  EXPECT_EQ(failure_reason(100, "generated error", 100), "(result 100): generated error");
  EXPECT_EQ(failure_reason(1, "refused", 1), "(result 1): refused");
  EXPECT_EQ(failure_reason(100, "no room", 28), "(result 100): no room (code 28)");
}

TEST(RunReport, ProgressUnitOfTheFileSinkIsBytes) {
  // Only the file sink counts its progress in bytes, and other sinks have no unit.
  EXPECT_EQ(progress_unit("plumo-ascii-file-sink"), "bytes");
  EXPECT_EQ(progress_unit("plumo-test-sink"), "");
}

}  // namespace
}  // namespace plumo::host
