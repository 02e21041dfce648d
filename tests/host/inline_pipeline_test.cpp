// Pipelines written on plumo-run's command line: the words become the pipeline a file with the
// same entries holds, or are refused with the exact reason; and which words name a file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "inline_pipeline.hpp"

namespace plumo::host {
namespace {

using json = nlohmann::json;
using words = std::vector<std::string>;

// A command line and the pipeline document it must equal.
struct inline_case {
  const char* title;
  words command;
  json expected;  // the pipeline document
};

void PrintTo(const inline_case& c, std::ostream* out) { *out << c.title; }

// The form every named entry takes in a pipeline document. Parameters default to an empty object.
json entry(const std::string& name, json init_parameters = json::object()) {
  return {{"name", name}, {"init_parameters", std::move(init_parameters)}};
}

class InlinePipeline : public ::testing::TestWithParam<inline_case> {};

TEST_P(InlinePipeline, IsThePipelineAFileWithTheSameEntriesHolds) {
  const std::string text = inline_pipeline_text(GetParam().command);
  // Compares as parsed JSON, so layout and member order in the produced text do not matter. The
  // text is printed on a mismatch.
  EXPECT_EQ(json::parse(text), GetParam().expected) << text;
  // One parse for both forms: the entries are those the file's text gives.
  const pipeline from_words = parse_inline_pipeline(GetParam().command);
  // The expected document is fed to the file parser as text. Both entry lists must then match
  // field by field, including pointer and document.
  const pipeline from_file = parse_pipeline(GetParam().expected.dump(2), {});
  auto same = [](const pipeline_entry& a, const pipeline_entry& b) {
    EXPECT_EQ(a.pointer, b.pointer);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.init_parameters, b.init_parameters);
    EXPECT_EQ(a.document, b.document);
  };
  same(from_words.source, from_file.source);
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
  ASSERT_EQ(from_words.sinks.size(), from_file.sinks.size());
  for (size_t i = 0; i < from_file.sinks.size(); ++i) same(from_words.sinks[i], from_file.sinks[i]);
}

// Bare names get the "plumo-" prefix, so "s" becomes "plumo-s". A value is JSON only if the whole
// text after the first "=" is one JSON value: "96" is a number and "-1.5e3" is -1500.0, while
// "lo", " 5", "096", "True" and "1 2" stay text. "i=a=b" splits at the first "=". A word
// containing "/" becomes a path entry instead of a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlinePipeline,
    ::testing::Values(
        inline_case{
            "names_get_the_prefix_and_empty_parameters",
            {"test-source", "!", "test-sink"},
            {{"source", entry("plumo-test-source")}, {"sinks", {entry("plumo-test-sink")}}}},
        inline_case{
            "a_prefixed_name_is_kept",
            {"plumo-test-source", "!", "plumo-stdout-sink"},
            {{"source", entry("plumo-test-source")}, {"sinks", {entry("plumo-stdout-sink")}}}},
        inline_case{"values_that_are_json_are_taken_as_json",
                    {"pcap-source", "snaplen=96", "promiscuous=true", "decode=false", "x=null",
                     "ratio=-1.5e3", "interface=lo", "filter=tcp port 8080", "!", "stdout-sink",
                     "output_packet_types=[\"network\", \"tls\"]", "o={\"a\": {\"b\": [1]}}"},
                    {{"source", entry("plumo-pcap-source", {{"snaplen", 96},
                                                            {"promiscuous", true},
                                                            {"decode", false},
                                                            {"x", nullptr},
                                                            {"ratio", -1500.0},
                                                            {"interface", "lo"},
                                                            {"filter", "tcp port 8080"}})},
                     {"sinks",
                      {entry("plumo-stdout-sink", {{"output_packet_types", {"network", "tls"}},
                                                   {"o", {{"a", {{"b", {1}}}}}}})}}}},
        inline_case{"values_that_are_not_one_json_value_as_a_whole_stay_text",
                    {"replay-source", "file_path=x.pcap", "a=", "b= 5", "c=5 ", "d=096", "e=[1,",
                     "f=\"q\"x", "g=1 2", "h=True", "i=a=b", "j=//c", "!", "test-sink"},
                    {{"source", entry("plumo-replay-source", {{"file_path", "x.pcap"},
                                                              {"a", ""},
                                                              {"b", " 5"},
                                                              {"c", "5 "},
                                                              {"d", "096"},
                                                              {"e", "[1,"},
                                                              {"f", "\"q\"x"},
                                                              {"g", "1 2"},
                                                              {"h", "True"},
                                                              {"i", "a=b"},
                                                              {"j", "//c"}})},
                     {"sinks", {entry("plumo-test-sink")}}}},
        inline_case{"a_quoted_value_is_a_string_and_keys_may_hold_anything",
                    {"s", "\"k\\\"=\"5\"", "\xc3\xa9=\xc3\xa9", "!", "t"},
                    {{"source", entry("plumo-s", {{"\"k\\\"", "5"}, {"\xc3\xa9", "\xc3\xa9"}})},
                     {"sinks", {entry("plumo-t")}}}},
        inline_case{
            "each_sink_after_its_separator_in_order",
            {"test-source", "!", "test-sink", "!", "ascii-file-sink", "file_path=t.txt", "!",
             "test-sink", "produce_error_at_packet=2"},
            {{"source", entry("plumo-test-source")},
             {"sinks",
              {entry("plumo-test-sink"), entry("plumo-ascii-file-sink", {{"file_path", "t.txt"}}),
               entry("plumo-test-sink", {{"produce_error_at_packet", 2}})}}}},
        inline_case{
            "a_word_with_a_slash_is_a_file",
            {"./my-source.plumo", "k=1", "!", "/opt/p/sink.plumo"},
            {{"source", {{"path", "./my-source.plumo"}, {"init_parameters", {{"k", 1}}}}},
             {"sinks", {{{"path", "/opt/p/sink.plumo"}, {"init_parameters", json::object()}}}}}}));

struct refused_case {
  const char* title;
  words command;
  // The reason alone. The test adds the "command line: " prefix before comparing.
  std::string message;
};

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.title; }

class RefusedInlinePipeline : public ::testing::TestWithParam<refused_case> {};

TEST_P(RefusedInlinePipeline, NamesTheCommandLineAndTheReason) {
  try {
    parse_inline_pipeline(GetParam().command);
    // Reached only if parsing returned normally. Any exception other than pipeline_error escapes
    // the handler and fails the test in gtest.
    FAIL() << "accepted";
  } catch (const pipeline_error& e) {
    EXPECT_EQ(std::string(e.what()), "command line: " + GetParam().message);
  }
}

// Duplicate keys are reported with the JSON pointer of the repeated member, both among the pairs
// and inside a value's own object. The misplaced-separator cases each give their own reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInlinePipeline,
    ::testing::Values(
        refused_case{"pair_without_equals", {"a", "k=1", "x", "!", "b"}, "not a key=value pair: x"},
        refused_case{
            "pair_without_equals_in_a_sink", {"a", "!", "b", "k"}, "not a key=value pair: k"},
        refused_case{"empty_key", {"a", "!", "b", "=1"}, "a key=value pair without a key: =1"},
        refused_case{"duplicate_key",
                     {"a", "!", "b", "k=1", "k=2"},
                     "/sinks/0/init_parameters/k: duplicate key \"k\""},
        refused_case{"duplicate_key_inside_a_value",
                     {"a", "k={\"x\":1,\"x\":2}", "!", "b"},
                     "/source/init_parameters/k/x: duplicate key \"x\""},
        refused_case{"separator_first", {"!", "a", "!", "b"}, "\"!\" before the source plug-in"},
        refused_case{"separator_alone", {"!"}, "\"!\" before the source plug-in"},
        refused_case{
            "separator_last", {"a", "!", "b", "!"}, "\"!\" without a sink plug-in after it"},
        refused_case{
            "separator_doubled", {"a", "!", "!", "b"}, "\"!\" twice without a plug-in between"},
        refused_case{
            "no_sink", {"a", "k=1"}, "no sink plug-in: \"!\" and a sink follow the source"},
        refused_case{
            "no_sink_one_word", {"a"}, "no sink plug-in: \"!\" and a sink follow the source"},
        refused_case{"pair_where_the_source_belongs",
                     {"interface=lo", "!", "b"},
                     "a plug-in name comes before its pairs: interface=lo"},
        refused_case{"pair_where_a_sink_belongs",
                     {"a", "!", "k=1"},
                     "a plug-in name comes before its pairs: k=1"},
        refused_case{
            "not_utf8", {"a", "k=\xff", "!", "b"}, "not valid UTF-8: \"k=\xef\xbf\xbd\""}));

struct form_case {
  words command;
  bool file_form;
};

TEST(InlinePipelineForm, OneWordThatIsOrLooksLikeAFileIsAFile) {
  // Stands in for the file system: only "pipe" and "!x" exist.
  const auto exists = [](const std::string& word) { return word == "pipe" || word == "!x"; };
  // Only a single word can be a file: one ending in ".json", "-", or one that exists. With more
  // words, even "p.json" or the existing "pipe" is inline. A lone "!" is not a file, and ".jsonl"
  // does not count as ".json".
  const std::vector<form_case> cases = {{{"p.json"}, true},
                                        {{"-"}, true},
                                        {{"pipe"}, true},
                                        {{"!x"}, true},
                                        {{"missing"}, false},
                                        {{"!"}, false},
                                        {{"p.json", "!", "b"}, false},
                                        {{"pipe", "k=1"}, false},
                                        {{"a", "!", "b"}, false},
                                        {{"p.jsonl"}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_pipeline_file_form(c.command, exists), c.file_form) << c.command.front();
  }
}

}  // namespace
}  // namespace plumo::host
