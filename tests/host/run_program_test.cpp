// plumo-run as a user runs it: pipeline files, the search path, exit codes and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// plumo-run from the test binary folder; fixture_dir is passed as --plugin-dir and used to build
// absolute plug-in paths.
const std::string plumo_run = bin_dir() + "/plumo-run";
const std::string fixture_dir = PLUMO_TEST_FIXTURE_DIR;

// entry(n) has no init_parameters member at all, while entry(n, json::object()) has an empty one.
// Cases use both forms on purpose, for example to let a schema report a missing required key
// inside the object.
json entry(const std::string& name, json init_parameters = nullptr) {
  json e = {{"name", name}};
  if (!init_parameters.is_null()) e["init_parameters"] = std::move(init_parameters);
  return e;
}

// Builds the top-level document with source and sinks. An empty sinks vector gives an empty array,
// not a missing member.
json pipeline_of(json source, std::vector<json> sinks) {
  return {{"source", std::move(source)}, {"sinks", std::move(sinks)}};
}

// SetUp writes in.txt, the one-line input that the replay-source and same-file cases read.
class PlumoRun : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    put_file(dir, "in.txt", "a line\n");
  }

  // Each call overwrites pipeline.json in dir with the pretty-printed pipeline. The options go
  // between the program and the file, so the file is always the last argument.
  process_result run(const json& pipeline, std::vector<std::string> options = {}) {
    const std::string file = put_file(dir, "pipeline.json", pipeline.dump(2));
    std::vector<std::string> argv = {plumo_run};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    return run_program(argv, setup);
  }
};

// The selftest example from the source tree must run cleanly. Nothing goes to standard output, and
// standard error has the summary with four packets and the test sink's line.
TEST_F(PlumoRun, SelftestSendsEveryPacketThroughTheTestSink) {
  const auto result =
      run_program({plumo_run, std::string(PLUMO_SOURCE_DIR) + "/examples/selftest.json"}, setup);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("summary: 4 packets sent in "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("  plumo-test-sink: 4 calls, 0 failed, last progress: TEST_DATA 1\n"),
            std::string::npos);
  EXPECT_EQ(result.err.find("\033[K"), std::string::npos);  // no status line off a terminal
}

// Each step is searched from the end of the previous match, so the steps must appear in this
// order. For example, "start" is searched only after the echo sink's ready line. The order is:
// sources and sinks initialised in entry order, start after every init, and release in reverse
// order. The echo sink's own line is checked afterwards without an order.
TEST_F(PlumoRun, LifecycleOrderIsSourceThenSinksAndReleaseIsReversed) {
  const auto result =
      run(pipeline_of(entry("plumo-test-source"),
                      {entry("plumo-test-sink"), entry("fixture-echo-sink", json::object())}),
          {"--verbose", "--plugin-dir", fixture_dir});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> steps = {"plumo-run: init plumo-test-source\n",
                                          "plumo-run: init plumo-test-sink\n",
                                          "plumo-run: init fixture-echo-sink\n",
                                          "fixture-echo-sink: ready with label packets\n",
                                          "plumo-run: start plumo-test-source\n",
                                          "plumo-run: released fixture-echo-sink\n",
                                          "plumo-run: released plumo-test-sink\n",
                                          "plumo-run: released plumo-test-source\n",
                                          "summary: 4 packets sent"};
  size_t at = 0;
  for (const auto& step : steps) {
    const size_t found = result.err.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << step << result.err;
    at = found + step.size();
  }
  EXPECT_NE(result.err.find("  fixture-echo-sink: 4 calls, 0 failed, last progress: packets 4\n"),
            std::string::npos);
}

// The missing input makes the source's init fail with exit 1. Because the source is initialised
// first, the ascii file sink never opens trace.txt, and the previous contents survive.
TEST_F(PlumoRun, SourceThatFailsAtInitLeavesThePreviousTraceAlone) {
  put_file(dir, "trace.txt", "the previous run\n");
  const auto result =
      run(pipeline_of(entry("plumo-replay-source", {{"file_path", "missing.jsonl"}}),
                      {entry("plumo-ascii-file-sink", {{"file_path", "trace.txt"}})}));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("plumo-replay-source: init failed"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(dir / "trace.txt"), "the previous run\n");
}

// One pipeline run with --verbose and the fixture folder added. exit_code is 1 for failures at
// init, start or packet time, and 2 for refusals before anything is initialised.
struct exit_case {
  const char* title;
  json pipeline;
  std::vector<std::string> options;
  int exit_code;
  std::vector<std::string> messages;     // each must appear on standard error
  bool initialises;                      // false: nothing may be initialised
  std::vector<std::string> absent = {};  // none may appear on standard error
};

void PrintTo(const exit_case& c, std::ostream* out) { *out << c.title; }

class PlumoRunExit : public PlumoRun, public ::testing::WithParamInterface<exit_case> {};

// Besides the expected and forbidden messages, every case must keep one rule: the init lines,
// minus the init failures, equal the release lines. Each init line is printed before the attempt,
// and a failure line does not contain "plumo-run: init ". Example: sink_init_fails_silently prints
// three init lines with one failure, so two releases must follow.
TEST_P(PlumoRunExit, ExitCodeAndMessage) {
  std::vector<std::string> options = {"--verbose", "--plugin-dir", fixture_dir};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  const auto result = run(GetParam().pipeline, options);
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  for (const auto& message : GetParam().messages) {
    EXPECT_NE(result.err.find(message), std::string::npos) << message << "\n---\n" << result.err;
  }
  for (const auto& text : GetParam().absent) {
    EXPECT_EQ(result.err.find(text), std::string::npos) << text << "\n---\n" << result.err;
  }
  if (!GetParam().initialises) {
    EXPECT_EQ(result.err.find("plumo-run: init "), std::string::npos) << result.err;
  }
  // Whatever was initialised was released.
  const size_t initialised =
      count_of(result.err, "plumo-run: init ") - count_of(result.err, ": init failed");
  EXPECT_EQ(initialised, count_of(result.err, "plumo-run: released ")) << result.err;
}

// A test source that sends 10 packets; the summaries and call counts of the cases rely on that
// number.
const json test_source = entry("plumo-test-source", {{"generate_item_count", 10}});

// Runtime failures exit 1. Silent init failures are marked "no reason given", and sink failures
// quote the plug-in's last error. With --fail-fast, the second sink still receives the packet in
// flight. Refusals found before init exit 2: a missing plug-in, a wrong family, a schema mismatch,
// a disagreeing name and path, a missing export, an older interface, or a file that is no library.
// Schema errors name the entry under its published name even when a stem was written;
// --no-validate leaves the judgement to the plug-in.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlumoRunExit,
    ::testing::Values(
        exit_case{"sink_init_fails_silently",
                  pipeline_of(test_source, {entry("plumo-test-sink"),
                                            entry("plumo-test-sink", {{"produce_init_error", 1}})}),
                  {},
                  1,
                  {"plumo-run: plumo-test-sink#2: init failed (result 100), no reason given"},
                  true},
        exit_case{"init_failure_with_reason_releases_earlier_sinks",
                  pipeline_of(test_source, {entry("plumo-test-sink"),
                                            entry("fixture-echo-sink", {{"refuse_init", true}})}),
                  {},
                  1,
                  {"plumo-run: fixture-echo-sink: init failed (result 1): fixture init refused\n",
                   "plumo-run: released plumo-test-sink", "plumo-run: released plumo-test-source"},
                  true},
        exit_case{"source_init_fails_before_any_sink",
                  pipeline_of(entry("plumo-test-source", {{"produce_init_error", true}}),
                              {entry("plumo-test-sink")}),
                  {},
                  1,
                  {"plumo-test-source: init failed (result 100), no reason given"},
                  true,
                  {"plumo-run: init plumo-test-sink"}},
        exit_case{"start_fails",
                  pipeline_of(entry("plumo-test-source", {{"produce_error_at_packet", 2}}),
                              {entry("plumo-test-sink")}),
                  {},
                  1,
                  {"plumo-run: plumo-test-source: start failed (result 100): generated error\n",
                   "summary: 2 packets sent"},
                  true},
        exit_case{
            "sink_failure_reads_the_last_error",
            pipeline_of(test_source, {entry("plumo-test-sink", {{"produce_error_at_packet", 3}})}),
            {},
            1,
            {"plumo-run: plumo-test-sink: packet 4 failed (result 100): generated error\n",
             "summary: 10 packets sent", "10 calls, 1 failed"},
            true},
        exit_case{
            "fail_fast_stops_the_source_after_the_packet_in_flight",
            pipeline_of(test_source, {entry("plumo-test-sink", {{"produce_error_at_packet", 3}}),
                                      entry("plumo-test-sink")}),
            {"--fail-fast"},
            1,
            {"packet 4 failed", "summary: 4 packets sent", "plumo-test-sink#2: 4 calls, 0 failed"},
            true},
        exit_case{"failure_without_a_last_error",
                  pipeline_of(entry("plumo-replay-source",
                                    {{"file_path", "in.txt"}, {"format", "lines"}}),
                              {entry("plumo-test-sink")}),
                  {},
                  1,
                  {"packet 1 failed (result 100): no last error recorded"},
                  true},
        exit_case{"missing_plugin",
                  pipeline_of(entry("plumo-no-such-source"), {}),
                  {},
                  2,
                  {"/source: no plug-in named \"plumo-no-such-source\" in "},
                  false},
        exit_case{"family_mismatch",
                  pipeline_of(entry("plumo-test-source"), {entry("plumo-test-source")}),
                  {},
                  2,
                  {"/sinks/0: plumo-test-source is a source plug-in, a sink is needed here"},
                  false},
        exit_case{"validation_failure_initialises_nothing",
                  pipeline_of(entry("plumo-replay-source", {{"file_path", 5}, {"speed", 2}}),
                              {entry("plumo-test-sink", {{"produce_init_error", 1}})}),
                  {},
                  2,
                  {": invalid pipeline\n",
                   "/source (plumo-replay-source): the entry does not match the plug-in's schema\n",
                   "  entry: "
                   "{\"init_parameters\":{\"file_path\":5,\"speed\":2},\"name\":\"plumo-replay-"
                   "source\"}\n",
                   "  at /source/init_parameters/file_path: ", "  at /source/init_parameters: ",
                   "'speed'"},
                  false},
        exit_case{"no_validate_lets_the_plugin_judge",
                  pipeline_of(entry("plumo-replay-source", {{"file_path", 5}}), {}),
                  {"--no-validate"},
                  1,
                  {"plumo-replay-source: init failed (result 1): file_path must be a string\n"},
                  true},
        exit_case{"entry_named_by_stem_is_validated_under_the_published_name",
                  pipeline_of(test_source, {entry("plumo-fixture-sink", {{"label", 7}})}),
                  {},
                  2,
                  {"/sinks/0 (fixture-echo-sink): the entry does not match",
                   "\"name\":\"fixture-echo-sink\"", "at /sinks/0/init_parameters/label: "},
                  false},
        exit_case{"entry_with_a_path_and_another_published_name",
                  pipeline_of(test_source, {{{"name", "someone-else"},
                                             {"path", fixture_dir + "/plumo-fixture-sink.plumo"},
                                             {"init_parameters", json::object()}}}),
                  {},
                  2,
                  {"/sinks/0: the entry names \"someone-else\", but " + fixture_dir +
                   "/plumo-fixture-sink.plumo is \"fixture-echo-sink\"\n"},
                  false},
        exit_case{"entry_with_a_path_and_another_stem",
                  pipeline_of(test_source, {{{"name", "plumo-stdout-sink"},
                                             {"path", fixture_dir + "/plumo-old-sink.plumo"}}}),
                  {},
                  2,
                  {"/sinks/0: the entry names \"plumo-stdout-sink\", but " + fixture_dir +
                   "/plumo-old-sink.plumo is \"plumo-old-sink\"\n"},
                  false},
        exit_case{"entry_with_a_path_may_name_the_stem_or_the_published_name",
                  pipeline_of(test_source, {{{"name", "plumo-fixture-sink"},
                                             {"path", fixture_dir + "/plumo-fixture-sink.plumo"},
                                             {"init_parameters", json::object()}},
                                            {{"name", "fixture-echo-sink"},
                                             {"path", fixture_dir + "/plumo-fixture-sink.plumo"},
                                             {"init_parameters", json::object()}}}),
                  {},
                  0,
                  {"fixture-echo-sink#2: 10 calls, 0 failed"},
                  true},
        exit_case{
            "enum_violation_lists_the_values",
            pipeline_of(entry("plumo-replay-source", {{"file_path", "in.txt"}, {"format", "csv"}}),
                        {entry("plumo-test-sink")}),
            {},
            2,
            {"  at /source/init_parameters/format: must be one of \"jsonl\", \"lines\"\n"},
            false},
        exit_case{"file_sink_schema_requires_file_path",
                  pipeline_of(test_source, {entry("plumo-ascii-file-sink", json::object())}),
                  {},
                  2,
                  {"/sinks/0 (plumo-ascii-file-sink): the entry does not match",
                   "at /sinks/0/init_parameters: ", "file_path"},
                  false},
        exit_case{"stdout_sink_by_stem_is_validated_under_its_published_name",
                  pipeline_of(test_source,
                              {entry("plumo-stdout-sink", {{"output_packet_types", "ascii"}})}),
                  {},
                  2,
                  {"/sinks/0 (plumo-stdout-file-sink): the entry does not match",
                   "\"name\":\"plumo-stdout-file-sink\"",
                   "at /sinks/0/init_parameters/output_packet_types: "},
                  false},
        exit_case{"stdout_sink_init_failure_is_explained",
                  pipeline_of(test_source,
                              {entry("plumo-stdout-sink", {{"output_packet_types", {"ASCII"}}})}),
                  {},
                  1,
                  {"plumo-run: plumo-stdout-file-sink: init failed (result 1): Could not "
                   "deserialize string to valid output packet type: ASCII\n"},
                  true},
        exit_case{"stdout_sink_failure_reads_its_last_error",
                  pipeline_of(test_source, {entry("plumo-stdout-file-sink", json::object())}),
                  {},
                  1,
                  {"plumo-run: plumo-stdout-file-sink: packet 1 failed (result 100): Could not "
                   "deserialize string to valid output packet type: json\n",
                   "10 calls, 10 failed"},
                  true},
        exit_case{"unknown_member",
                  json{{"source", entry("plumo-test-source")}, {"sink", json::array()}},
                  {},
                  2,
                  {"unknown member \"sink\""},
                  false},
        exit_case{
            "missing_export_names_the_file_and_the_symbol",
            pipeline_of(test_source, {{{"path", fixture_dir + "/plumo-cancel-less-sink.plumo"}}}),
            {},
            2,
            {"/sinks/0: " + fixture_dir +
             "/plumo-cancel-less-sink.plumo: missing export plumo_sink_cancel@PLUMO\n"},
            false},
        exit_case{
            "older_interface_version",
            pipeline_of(test_source, {entry("plumo-old-sink")}),
            {},
            2,
            {"/sinks/0: plumo-old-sink was built for interface 0.13.0, this host speaks 0.14.1"},
            false},
        exit_case{"file_that_is_no_library",
                  pipeline_of(test_source, {{{"path", "in.txt"}}}),
                  {},
                  2,
                  {"/sinks/0: ", "/in.txt: file too short"},
                  false}),
    [](const auto& info) { return std::string(info.param.title); });

// Truncated JSON is a usage error with exit 2, and the message begins with the file path.
TEST_F(PlumoRun, PipelineThatIsNotJsonIsAUsageError) {
  const std::string file = put_file(dir, "broken.json", "{\"source\": ");
  const auto result = run_program({plumo_run, file}, setup);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find(file + ": not valid JSON: "), std::string::npos) << result.err;
}

// Read errors give exactly one line with the path and the reason. A folder is refused by name.
// /dev/zero never ends, so the 16 MiB size limit is what stops the read and turns it into an
// error.
TEST_F(PlumoRun, APipelineThatCannotBeReadNamesTheReason) {
  const auto missing = run_program({plumo_run, "nosuch.json"}, setup);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "plumo-run: nosuch.json: No such file or directory\n");
  const auto folder = run_program({plumo_run, "--dry-run", "."}, setup);
  EXPECT_EQ(folder.exit_code, 2);
  EXPECT_EQ(folder.err, "plumo-run: .: Is a directory\n");
  const auto endless = run_program({plumo_run, "--dry-run", "/dev/zero"}, setup);
  EXPECT_EQ(endless.exit_code, 2);
  EXPECT_EQ(endless.err, "plumo-run: /dev/zero: larger than 16 MiB\n");
}

// "-" reads the pipeline from standard input. The path-only entry is a renamed copy of the test
// sink, and the summary calls it counting, after the copied file's stem. A broken document on
// standard input is reported as "standard input" instead of a path.
TEST_F(PlumoRun, DashReadsThePipelineFromStandardInput) {
  fs::create_directories(dir.path() / "mine");
  fs::copy_file(fs::path(PLUMO_PLUGIN_DIR) / "plumo-test-sink.plumo",
                dir.path() / "mine/counting.plumo");
  // A relative path is taken from the working directory, as there is no pipeline file.
  setup.input = pipeline_of(test_source, {{{"path", "mine/counting.plumo"}}}).dump();
  const auto result = run_program({plumo_run, "-"}, setup);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("  counting: 10 calls, 0 failed"), std::string::npos) << result.err;
  setup.input = "{\"source\": ";
  const auto broken = run_program({plumo_run, "--dry-run", "-"}, setup);
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_EQ(broken.err.rfind("plumo-run: standard input: not valid JSON: ", 0), 0u) << broken.err;
}

// The second produce_init_error is not silently allowed to win. The whole standard error is the
// one line with the JSON pointer to the repeated key.
TEST_F(PlumoRun, ADuplicateKeyIsAPipelineError) {
  const std::string text = R"({"source": {"name": "plumo-test-source"},
    "sinks": [{"name": "plumo-test-sink", "init_parameters": {"produce_init_error": 0,
                                                              "produce_init_error": 1}}]})";
  const auto result = run_program({plumo_run, put_file(dir, "twice.json", text)}, setup);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "plumo-run: " + (dir.path() / "twice.json").string() +
                            ": /sinks/0/init_parameters/produce_init_error: duplicate key "
                            "\"produce_init_error\"\n");
}

// 100000 nested arrays are refused at 64 levels whatever the options, even with --dry-run or
// --no-validate, so the depth check happens while the file is read. The message's pointer starts
// with /sinks/0/init_parameters/0/0/.
TEST_F(PlumoRun, DeepNestingIsAPipelineErrorWhateverTheOptions) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string text = R"({"source": {"name": "plumo-test-source"}, "sinks": [
      {"name": "plumo-test-sink", "init_parameters": )" +
                           deep + "}]}";
  const std::string file = put_file(dir, "deep.json", text);
  for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                  {"--dry-run"},
                                                  {"--no-validate"},
                                                  {"--dry-run", "--no-validate"}}) {
    std::vector<std::string> argv = {plumo_run};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    const auto result = run_program(argv, setup);
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_NE(result.err.find(file + ": /sinks/0/init_parameters/0/0/"), std::string::npos);
    EXPECT_NE(result.err.find("/0: nested deeper than 64 levels\n"), std::string::npos)
        << result.err;
  }
}

// Files that misbehave while loading: a lookup by name must not be taken down by them.
class PlumoRunUnruly : public PlumoRun {
 protected:
  // Copies the chosen unruly fixtures into dir/unruly under their own names,
  // plumo-<kind>-sink.plumo, and returns that folder as a string for options and the environment.
  std::string unruly_folder(const std::vector<std::string>& kinds) {
    const fs::path folder = dir.path() / "unruly";
    fs::create_directories(folder);
    for (const auto& kind : kinds) {
      const std::string file = "plumo-" + kind + "-sink.plumo";
      fs::copy_file(fs::path(fixture_dir) / "unruly" / file, folder / file);
    }
    return folder.string();
  }
};

// With PLUMO_PLUGIN_PATH pointing at the unruly files, a stem lookup of plumo-test-sink must not
// open any of them. The run succeeds without a single warning.
TEST_F(PlumoRunUnruly, ALookupByStemLoadsNoOtherFile) {
  const std::string folder = unruly_folder({"aborting", "exiting", "hanging"});
  setup.env["PLUMO_PLUGIN_PATH"] = folder;
  const auto result = run(pipeline_of(test_source, {entry("plumo-test-sink")}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("  plumo-test-sink: 10 calls, 0 failed"), std::string::npos);
}

// The unruly folder comes before fixture_dir, so the published-name search scans the three broken
// files first. Each gives a warning and is skipped, and the hanging one is stopped after 5 s. The
// sink is then found in fixture_dir and runs all 10 packets.
TEST_F(PlumoRunUnruly, ALookupByPublishedNameWarnsOfEachFileThatBreaksAndSkipsIt) {
  const std::string folder = unruly_folder({"aborting", "exiting", "hanging"});
  const auto result = run(pipeline_of(test_source, {entry("fixture-echo-sink", json::object())}),
                          {"--plugin-dir", folder, "--plugin-dir", fixture_dir});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  for (const char* warning :
       {"/plumo-aborting-sink.plumo: killed by signal 6 (Aborted) while loading; skipped\n",
        "/plumo-exiting-sink.plumo: exited with status 0 while loading; skipped\n",
        "/plumo-hanging-sink.plumo: still loading after 5 s, stopped; skipped\n"}) {
    EXPECT_NE(result.err.find("plumo-run: warning: " + folder + warning), std::string::npos)
        << warning << result.err;
  }
  EXPECT_NE(result.err.find("  fixture-echo-sink: 10 calls, 0 failed"), std::string::npos);
}

// No arguments, an unknown option and a missing file each exit 2. --help exits 0 and mentions
// every option and "129". --version prints the program and interface versions on one line.
TEST_F(PlumoRun, CommandLine) {
  EXPECT_EQ(run_program({plumo_run}, setup).exit_code, 2);
  EXPECT_EQ(run_program({plumo_run, "--no-such-option", "x.json"}, setup).exit_code, 2);
  EXPECT_EQ(run_program({plumo_run, (dir / "missing.json").string()}, setup).exit_code, 2);
  const auto help = run_program({plumo_run, "--help"}, setup);
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--plugin-dir", "--dry-run", "--no-validate", "--fail-fast", "--quiet",
                             "--count", "--line-buffered", "129"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const auto version = run_program({plumo_run, "--version"}, setup);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "plumo-run 0.14.1 (plug-in interface 0.14.1)\n");
}

// produce_init_error on the source would fail the run if anything were initialised, so exit 0 and
// an empty standard error, even with --verbose, show that a dry run only resolves. The sink
// written by stem is listed under its published name, with file, family and version.
TEST_F(PlumoRun, DryRunPrintsThePlanAndInitialisesNothing) {
  const auto result = run(pipeline_of(entry("plumo-test-source", {{"produce_init_error", 1}}),
                                      {entry("plumo-fixture-sink", json::object())}),
                          {"--dry-run", "--verbose", "--plugin-dir", fixture_dir});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string source_file = fs::path(PLUMO_PLUGIN_DIR) / "plumo-test-source.plumo";
  const std::string sink_file = fs::path(fixture_dir) / "plumo-fixture-sink.plumo";
  EXPECT_EQ(result.out, "source  plumo-test-source  " + source_file +
                            "  (source, version 0.14.1)\n" + "sink 1  fixture-echo-sink  " +
                            sink_file + "  (sink, version 0.14.1)\n");
}

// One --quiet run. When exact is set, err is the whole of standard error; an empty err then
// demands silence.
struct quiet_case {
  const char* title;
  json pipeline;
  int exit_code;
  std::string err;  // all of standard error, or, when `exact` is false, a part of it
  bool exact;
};

void PrintTo(const quiet_case& c, std::ostream* out) { *out << c.title; }

class PlumoRunQuiet : public PlumoRun, public ::testing::WithParamInterface<quiet_case> {};

// --quiet drops the status line, the summary and the plug-ins' information lines; errors stay.
TEST_P(PlumoRunQuiet, KeepsOnlyErrors) {
  // No case may print a summary, not even the failing one.
  const auto result = run(GetParam().pipeline, {"--quiet", "--plugin-dir", fixture_dir});
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  if (GetParam().exact) {
    EXPECT_EQ(result.err, GetParam().err);
  } else {
    EXPECT_NE(result.err.find(GetParam().err), std::string::npos) << result.err;
  }
  EXPECT_EQ(result.err.find("summary"), std::string::npos) << result.err;
}

// Plain runs and runs whose plug-ins log at information level must be silent under --quiet. With
// log_level 4, the echo sink's ready line is kept, and a packet failure is printed along with exit
// 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlumoRunQuiet,
    ::testing::Values(
        quiet_case{"nothing_to_say", pipeline_of(test_source, {entry("plumo-test-sink")}), 0, "",
                   true},
        quiet_case{"information_line_dropped",
                   pipeline_of(test_source,
                               {entry("plumo-ascii-file-sink", {{"file_path", "trace.txt"}})}),
                   0, "", true},
        quiet_case{"fixture_information_line_dropped",
                   pipeline_of(test_source, {entry("fixture-echo-sink", json::object())}), 0, "",
                   true},
        quiet_case{"higher_level_line_kept",
                   pipeline_of(test_source, {entry("fixture-echo-sink", {{"log_level", 4}})}), 0,
                   "fixture-echo-sink: ready with label packets\n", true},
        quiet_case{
            "sink_failure_kept",
            pipeline_of(test_source, {entry("plumo-test-sink", {{"produce_error_at_packet", 3}})}),
            1, "plumo-run: plumo-test-sink: packet 4 failed (result 100): generated error\n",
            true}),
    [](const auto& info) { return std::string(info.param.title); });

// The options to pass, and the summary and sink line they must produce.
struct count_case {
  std::vector<std::string> options;
  std::string summary;
  std::string sink_line;
};

// -c N: the source is stopped once N packets have been offered to the sinks; all went well.
TEST_F(PlumoRun, CountStopsTheSourceAfterThatManyPackets) {
  // -c 50 is more than the source's 10 packets, so the count is only an upper bound and 10 are
  // sent. --count 1 also checks the singular "packet" and "call". The counts 0, -1 and "many" are
  // refused with exit 2.
  const std::vector<count_case> cases = {
      {{"-c", "3"}, "summary: 3 packets sent in ", "  plumo-test-sink: 3 calls, 0 failed"},
      {{"--count", "1"}, "summary: 1 packet sent in ", "  plumo-test-sink: 1 call, 0 failed"},
      {{"-c", "50"}, "summary: 10 packets sent in ", "  plumo-test-sink: 10 calls, 0 failed"}};
  for (const auto& c : cases) {
    const auto result = run(pipeline_of(test_source, {entry("plumo-test-sink")}), c.options);
    EXPECT_EQ(result.exit_code, 0) << c.options[1] << result.err;
    EXPECT_NE(result.err.find(c.summary), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.sink_line), std::string::npos) << result.err;
  }
  for (const char* bad : {"0", "-1", "many"}) {
    EXPECT_EQ(run(pipeline_of(test_source, {}), {"-c", bad}).exit_code, 2) << bad;
  }
}

// The replay source reads lines from standard input, which is kept open, so without the count it
// would wait for more. With -c 2, plumo-run ends by itself after two of the three lines.
// wait(false) keeps the input open, so the input ending cannot be what stops the run, and the
// trace has two lines.
TEST_F(PlumoRun, CountEndsAFollowedInputThatStaysOpen) {
  const json pipeline =
      pipeline_of(entry("plumo-replay-source", {{"file_path", "-"}, {"format", "lines"}}),
                  {entry("plumo-ascii-file-sink", {{"file_path", "trace.txt"}})});
  setup.keep_stdin_open = true;
  child_process follow({plumo_run, "-c", "2", put_file(dir, "pipeline.json", pipeline.dump())},
                       setup);
  follow.write_stdin("one\ntwo\nthree\n");
  const auto result = follow.wait(/*close_input=*/false);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("summary: 2 packets sent"), std::string::npos) << result.err;
  EXPECT_EQ(count_of(read_file(dir / "trace.txt"), "\n"), 2u);
}

// One way a sink's file_path may name the replay source's input; the expected exit code is 2, 0 or
// 1.
struct same_file_case {
  const char* title;
  std::string source_path;   // the replay source's file_path
  std::string sink_path;     // the file sink's file_path
  std::string redirections;  // for plumo-run's standard streams
  int exit_code;             // 2: refused
};

void PrintTo(const same_file_case& c, std::ostream* out) { *out << c.title; }

class PlumoRunSameFile : public PlumoRun, public ::testing::WithParamInterface<same_file_case> {
 protected:
  // Builds the other spellings of in.txt for the cases: a sub folder for "..", a hard link, a
  // symbolic link, and TRACE set for ${env:TRACE}.
  void SetUp() override {
    PlumoRun::SetUp();
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
    fs::create_symlink(dir / "in.txt", dir / "soft.txt");
    setup.env["TRACE"] = "in.txt";
  }
};

// A sink that would truncate the source's input is refused before anything is initialised.
TEST_P(PlumoRunSameFile, SinkWritingTheSourcesInputIsRefused) {
  // The "<absolute>" marker becomes dir/in.txt. The stdout sink comes first, so the file sink
  // under test is /sinks/1.
  const std::string sink_path =
      GetParam().sink_path == "<absolute>" ? (dir / "in.txt").string() : GetParam().sink_path;
  const json pipeline = pipeline_of(
      entry("plumo-replay-source", {{"file_path", GetParam().source_path}, {"format", "lines"}}),
      {entry("plumo-stdout-file-sink", json::object()),
       entry("plumo-ascii-file-sink", {{"file_path", sink_path}})});
  const std::vector<std::string> argv = {plumo_run, "--verbose",
                                         put_file(dir, "pipeline.json", pipeline.dump())};
  const auto result = run_program(
      GetParam().redirections.empty() ? argv : redirected(argv, GetParam().redirections), setup);
  // Whatever the outcome, in.txt must still hold its one line. For refused cases, the message must
  // name /sinks/1 and nothing may have been initialised.
  EXPECT_EQ(read_file(dir / "in.txt"), "a line\n");
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  if (GetParam().exit_code != 2) return;
  EXPECT_NE(result.err.find("pipeline.json: /sinks/1: file_path names the source's input file: "),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("plumo-run: init "), std::string::npos) << result.err;
}

// Every spelling that reaches the same file is refused. This covers the same path, the absolute
// path, "..", an environment reference, a hard link, a symbolic link, and a source reading
// standard input redirected from in.txt. A different file runs with exit 0. An unset reference is
// not resolved by the host; the sink is left to fail with exit 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlumoRunSameFile,
    ::testing::Values(same_file_case{"same_relative_path", "in.txt", "in.txt", "", 2},
                      same_file_case{"absolute_against_relative", "in.txt", "<absolute>", "", 2},
                      same_file_case{"other_spelling", "in.txt", "sub/../in.txt", "", 2},
                      same_file_case{"environment_reference", "in.txt", "${env:TRACE}", "", 2},
                      same_file_case{"hard_link", "in.txt", "hard.txt", "", 2},
                      same_file_case{"symbolic_link", "in.txt", "soft.txt", "", 2},
                      same_file_case{"standard_input_from_the_file", "-", "in.txt", "< in.txt", 2},
                      same_file_case{"another_file", "in.txt", "sub/out.txt", "", 0},
                      same_file_case{"unset_reference_left_to_the_sink", "in.txt",
                                     "${env:NO_SUCH_VARIABLE}", "", 1}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace plumo::testing
