// plumo-run with its pipeline written on the command line: the same runs as from a pipeline
// file, options before the words, and the exact refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "child_process.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

// plumo-run is taken from the test binary folder. fixture_sink is passed as a plug-in word to show
// that a file path works where a name does.
const std::string plumo_run = bin_dir() + "/plumo-run";
const std::string fixture_sink = std::string(PLUMO_TEST_FIXTURE_DIR) + "/plumo-fixture-sink.plumo";

// A network packet with details, an ascii one and a tls one, as the replay source reads them.
constexpr const char* packets =
    R"({"packet_type":"network","format":"EN10MB","data_hex":"01 ab","details":{"udp":{"length":8}}})"
    "\n"
    R"({"packet_type":"ascii","format":"TEXT","data":"hello"})"
    "\n"
    R"({"packet_type":"tls","format":"TLS","data_hex":"16"})"
    "\n";

// SetUp writes the two inputs the cases name by relative path: packets.jsonl for the replay source
// in jsonl form, and a single line in in.txt for the lines format.
class PlumoRunInline : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    put_file(dir, "packets.jsonl", packets);
    put_file(dir, "in.txt", "a line\n");
  }

  // args is taken by value, so inserting the plumo-run path as argv[0] does not change the
  // caller's vector. The run uses the fixture's setup.
  process_result run(std::vector<std::string> args) {
    args.insert(args.begin(), plumo_run);
    return run_program(args, setup);
  }
};

// One inline invocation: standard output must match exactly, while each message only has to occur
// somewhere in standard error, in any order.
struct run_case {
  const char* title;
  std::vector<std::string> args;
  std::string out;                    // standard output, exactly
  std::vector<std::string> messages;  // each on standard error
};

// With this overload, a failing parameterised case prints its title rather than googletest's byte
// dump of the struct.
void PrintTo(const run_case& c, std::ostream* out) { *out << c.title; }

class InlineRun : public PlumoRunInline, public ::testing::WithParamInterface<run_case> {};

// A case passes when it exits 0, produces exactly out on standard output, and every expected
// message occurs in standard error.
TEST_P(InlineRun, RunsThePipeline) {
  const auto result = run(GetParam().args);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().out);
  for (const auto& message : GetParam().messages) {
    EXPECT_NE(result.err.find(message), std::string::npos) << message << "\n---\n" << result.err;
  }
}

// The cases cover several points. Options such as -c, --verbose and -q come before the words. Bare
// names like test-source get the plumo- prefix, and stdout-sink resolves to
// plumo-stdout-file-sink. A value may be a number, text with a space, or a JSON array. The network
// packet prints twice, once as its data and once as its details. Two sinks of the same name are
// told apart as #1 and #2. The lambda names each instance after its title.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineRun,
    ::testing::Values(
        run_case{"count_before_the_words",
                 {"-c", "3", "test-source", "!", "test-sink"},
                 "",
                 {"summary: 3 packets sent", "  plumo-test-sink: 3 calls, 0 failed, "}},
        run_case{"a_number_value_is_a_json_number",
                 {"test-source", "generate_item_count=5", "!", "plumo-test-sink"},
                 "",
                 {"summary: 5 packets sent", "  plumo-test-sink: 5 calls, 0 failed"}},
        run_case{"a_text_value_and_a_plugin_file",
                 {"--verbose", "test-source", "!", fixture_sink, "label=my label"},
                 "",
                 {"plumo-run: init fixture-echo-sink\n", "ready with label my label\n",
                  "fixture-echo-sink: 4 calls, 0 failed, last progress: my label 4\n"}},
        run_case{"an_array_value_chooses_the_kinds_printed",
                 {"-q", "replay-source", "file_path=packets.jsonl", "!", "stdout-sink",
                  R"(output_packet_types=["network"])"},
                 "[network][EN10MB] 01 ab \n"
                 "[network][EN10MB] {\n  \"udp\": {\n    \"length\": 8\n  }\n}\n",
                 {}},
        run_case{"without_pairs_the_stdout_sink_prints_every_kind",
                 {"-q", "replay-source", "file_path=packets.jsonl", "!", "stdout-sink"},
                 "[network][EN10MB] 01 ab \n"
                 "[network][EN10MB] {\n  \"udp\": {\n    \"length\": 8\n  }\n}\n"
                 "hello\n"
                 "[tls][TLS] 16 \n",
                 {}},
        run_case{"double_dash_ends_the_options",
                 {"-c", "2", "--", "test-source", "!", "test-sink", "!", "test-sink"},
                 "",
                 {"summary: 2 packets sent", "plumo-test-sink#1: 2 calls",
                  "plumo-test-sink#2: 2 calls"}}),
    [](const auto& info) { return std::string(info.param.title); });

// Each "!" starts a new sink, and both sinks receive the one line. The trace's out/ folder is not
// made by SetUp, so the run must create it. The regex fixes the trace line's form and leaves only
// the six fractional digits of the timestamp free.
TEST_F(PlumoRunInline, EverySinkAfterItsSeparatorGetsThePackets) {
  const auto result = run({"-q", "replay-source", "file_path=in.txt", "format=lines", "!",
                           "ascii-file-sink", "file_path=out/trace.txt", "!", "stdout-sink"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "a line\n\n");
  const std::string trace = read_file(dir / "out/trace.txt");
  EXPECT_TRUE(std::regex_match(trace, std::regex(R"(\[00:00:00\.\d{6}\] a line\n)"))) << trace;
}

// The file and the words describe the same pipeline and must print the same thing. The dry-run
// plan must start with the source resolved under its prefixed name in PLUMO_PLUGIN_DIR, and must
// list the stdout sink under its published name.
TEST_F(PlumoRunInline, GivesWhatTheSamePipelineFileGives) {
  const std::string file = put_file(dir, "p.json", R"({
    "source": {"name": "plumo-replay-source", "init_parameters": {"file_path": "packets.jsonl"}},
    "sinks": [{"name": "plumo-stdout-sink", "init_parameters": {"output_packet_types": ["tls"]}}]})");
  const auto from_file = run({"-q", file});
  const auto from_words = run({"-q", "replay-source", "file_path=packets.jsonl", "!", "stdout-sink",
                               R"(output_packet_types=["tls"])"});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_words.exit_code, 0) << from_words.err;
  EXPECT_EQ(from_words.out, from_file.out);
  EXPECT_EQ(from_words.out, "[tls][TLS] 16 \n");
  const auto planned = run({"--dry-run", "test-source", "!", "stdout-sink"});
  EXPECT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_EQ(planned.out.rfind("source  plumo-test-source  " + std::string(PLUMO_PLUGIN_DIR), 0), 0u)
      << planned.out;
  EXPECT_NE(planned.out.find("\nsink 1  plumo-stdout-file-sink  "), std::string::npos);
}

// One refused invocation. err must be a prefix of standard error, not the whole of it, because
// some messages end in a search path.
struct refused_case {
  const char* title;
  std::vector<std::string> args;
  std::string err;  // standard error starts with it
};

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.title; }

class InlineRefused : public PlumoRunInline, public ::testing::WithParamInterface<refused_case> {};

// --verbose goes first, so any initialisation would print "plumo-run: init ". Its absence, exit
// code 2 and empty standard output show that the refusal came before any plug-in was initialised.
TEST_P(InlineRefused, IsAUsageErrorThatInitialisesNothing) {
  std::vector<std::string> args = {"--verbose"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto result = run(args);
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(result.err.rfind(GetParam().err, 0), 0u) << result.err;
  EXPECT_EQ(result.err.find("plumo-run: init "), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// The prefix shared by refusals of the inline form. The missing-file case does not use it.
const std::string usage = "plumo-run: command line: ";

// Most refusals are about separator placement or key=value form. The duplicate key is reported
// with a pointer into /sinks/0/init_parameters, so the words have already become a pipeline
// document when it is found. The schema refusal echoes the entry under the sink's published name.
// The sink that writes over the input spells the path ./in.txt to show that spelling does not
// matter. A lone test-source is read as an inline pipeline without a sink, while missing.json is
// read as a pipeline file and gets the file error.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineRefused,
    ::testing::Values(
        refused_case{"pair_without_equals",
                     {"test-source", "count", "!", "test-sink"},
                     usage + "not a key=value pair: count\n"},
        refused_case{"empty_key",
                     {"test-source", "!", "test-sink", "=5"},
                     usage + "a key=value pair without a key: =5\n"},
        refused_case{"duplicate_key",
                     {"test-source", "!", "stdout-sink", "a=1", "a=2"},
                     usage + "/sinks/0/init_parameters/a: duplicate key \"a\"\n"},
        refused_case{"separator_first",
                     {"!", "test-source", "!", "test-sink"},
                     usage + "\"!\" before the source plug-in\n"},
        refused_case{"separator_last",
                     {"test-source", "!", "test-sink", "!"},
                     usage + "\"!\" without a sink plug-in after it\n"},
        refused_case{"separator_doubled",
                     {"test-source", "!", "!", "test-sink"},
                     usage + "\"!\" twice without a plug-in between\n"},
        refused_case{"no_sink",
                     {"test-source", "generate_item_count=2"},
                     usage + "no sink plug-in: \"!\" and a sink follow the source\n"},
        refused_case{"one_word_that_is_no_file",
                     {"test-source"},
                     usage + "no sink plug-in: \"!\" and a sink follow the source\n"},
        refused_case{"unknown_source",
                     {"no-such-source", "!", "test-sink"},
                     usage + "/source: no plug-in named \"plumo-no-such-source\" in "},
        refused_case{"unknown_sink",
                     {"test-source", "!", "test-sink", "!", "no-such-sink", "k=1"},
                     usage + "/sinks/1: no plug-in named \"plumo-no-such-sink\" in "},
        refused_case{
            "a_value_against_the_schema",
            {"test-source", "!", "stdout-sink", "output_packet_types=network"},
            usage + "invalid pipeline\n/sinks/0 (plumo-stdout-file-sink): the entry does "
                    "not match the plug-in's schema\n  entry: {\"init_parameters\":"
                    "{\"output_packet_types\":\"network\"},\"name\":\"plumo-stdout-file-sink\"}\n"},
        refused_case{"a_sink_writing_over_the_source_input",
                     {"replay-source", "file_path=in.txt", "format=lines", "!", "ascii-file-sink",
                      "file_path=./in.txt"},
                     usage + "/sinks/0: file_path names the source's input file: "},
        refused_case{"a_missing_json_file_stays_a_file",
                     {"missing.json"},
                     "plumo-run: missing.json: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.title); });

// --help must exit 0 and describe the inline syntax, the plumo- prefix, an example and the rule
// that -- ends the options.
TEST_F(PlumoRunInline, HelpDescribesTheInlineForm) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* text : {"SOURCE [KEY=VALUE...] ! SINK [KEY=VALUE...]", "plumo- prefix",
                           "pcap-source interface=lo", "-- ends"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
}

}  // namespace
}  // namespace plumo::testing
