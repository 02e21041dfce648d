// Parsing JSON documents: the library's own verdicts and texts, the nesting count and bound;
// writing values back as compact text.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "common/json_document.hpp"
#include "common/json_text.hpp"
#include "stdout_capture.hpp"

namespace plumo::testing {
namespace {

using common::compact_text;
using common::json_document;
using common::json_nesting_depth;
using common::unlimited_depth;

// "parsed: <dump>" or the exception's text, through json_document and through the library.
std::string outcome(const std::string& text) {
  // Returns "parsed: " plus the dump, or the exception text, so errors can be compared as text.
  try {
    json_document document(text);
    return "parsed: " + document.root().dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
}

std::string library_outcome(const std::string& text) {
  try {
    // The arguments give no callback, allow exceptions and treat comments as errors, which is how
    // json_document is expected to parse.
    return "parsed: " + nlohmann::json::parse(text, nullptr, true, false).dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
}

TEST(JsonDocument, AcceptsAndRejectsExactlyAsTheLibraryDoes) {
  // Empty and blank texts, a trailing comma, two values, comments, single quotes, a lone
  // surrogate, a bad byte, a leading zero, an overflowing number and unterminated texts. Each
  // verdict and error text must match the library's exactly.
  for (const char* text : {"{}", " [1, 2] ", "\"s\"", "null", "{\"a\":{\"b\":[]}}", "", " ", "{",
                           "{\"a\":1,}", "[1] [2]", "// c\n{}", "/* c */ 1", "{'a':1}",
                           "[\"\\ud800\"]", "[\"\xff\"]", "01", "1e400", "[[[[[[", "nul"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text), library_outcome(text));
  }
}

TEST(JsonDocument, KeepsTheParsedValue) {
  json_document document(R"({"k":[1,"two",{"three":3.5}],"z":null})");
  // The key order differs on purpose: the parsed objects must compare equal however their keys
  // were ordered.
  EXPECT_EQ(document.root(), nlohmann::json::parse(R"({"z":null,"k":[1,"two",{"three":3.5}]})"));
}

TEST(JsonDocument, NestingDepthIgnoresBracketsInStrings) {
  struct depth_case {
    const char* text;
    size_t depth;
  };
  // Only brackets outside strings count. Closers never take the count below zero, so "]]]]["
  // reaches 1, and texts left unclosed still count their openers ("[[[[" gives 4).
  for (const auto& c : std::vector<depth_case>{{"1", 0},
                                               {"[]", 1},
                                               {"[[],{}]", 2},
                                               {"{\"a\":[{\"b\":[1]}]}", 4},
                                               {"[\"[[[\\\"[[\"]", 1},
                                               {"]]]][", 1},
                                               {"[[[[", 4}}) {
    EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
  }
}

// Catches std::exception, so the depth refusal shows up as well as the library's parse errors.
std::string bounded_outcome(const std::string& text, size_t max_depth) {
  try {
    return "parsed: " + compact_text(json_document(text, {max_depth}).root());
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Arrays or objects nested `depth` levels deep: [[...]] or {"k":{"k":...{}}}.
std::string nested(size_t depth, bool objects) {
  std::string text;
  for (size_t i = 1; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += objects ? "{}" : "[]";
  return text.append(depth - 1, objects ? '}' : ']');
}

TEST(JsonDocument, ADepthLimitRefusesTheFirstLevelBeyondIt) {
  struct limit_case {
    std::string text;
    size_t max_depth;
    std::string outcome;
  };
  const std::string deep = nested(100000, false);
  const std::vector<limit_case> cases = {
      {"1", 0, "parsed: 1"},
      {"[]", 0, "nested deeper than 0 levels of arrays and objects"},
      {R"({"a":[{}],"b":[]})", 3, R"(parsed: {"a":[{}],"b":[]})"},
      {R"({"a":[{}],"b":[]})", 2, "nested deeper than 2 levels of arrays and objects"},
      {"[[], [[]]]", 2, "nested deeper than 2 levels of arrays and objects"},
      {"[[[", 2, "nested deeper than 2 levels of arrays and objects"},  // before the text ends
      {"[[", 2, library_outcome("[[")},
      {"[\"[[[\"]", 1, R"(parsed: ["[[["])"},
      {deep, 1000, "nested deeper than 1000 levels of arrays and objects"},
      {deep, unlimited_depth, "parsed: " + deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " within " + std::to_string(c.max_depth));
    EXPECT_EQ(bounded_outcome(c.text, c.max_depth), c.outcome);
  }
}

// With a limit, counting stops at limit + 1: "[[[[[[" with limit 2 gives 3, which is enough to
// tell that the text goes past the bound.
TEST(JsonDocument, BoundedNestingCountStopsOneLevelBeyondTheLimit) {
  struct bounded_case {
    std::string text;
    size_t limit;
    size_t depth;
  };
  const std::vector<bounded_case> cases = {
      {"", 0, 0},
      {"1", 0, 0},
      {"[]", 0, 1},
      {"[]", 1, 1},
      {"[[]]", 1, 2},
      {"[[[[[[", 2, 3},
      {"[[],[],{}]", 2, 2},
      {R"({"a":[1]})", 1, 2},
      {R"("[[[{{{")", 0, 0},
      {R"(["\"[[["])", 1, 1},  // an escaped quote does not end the string
      {R"(["\\"[[])", 2, 3},   // an escaped backslash does not escape the quote
      {"]]]][", 1, 1},         // stray closers do not lend depth to later openers
      {"[[" + std::string(100, ']') + "[[", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(json_nesting_depth(c.text, c.limit), c.depth);
  }
}

std::optional<size_t> checked_depth;  // nullopt: the check was not called

// Records the depth it is shown and refuses three levels or more.
void refuse_three_levels(size_t depth) {
  checked_depth = depth;
  if (depth >= 3) throw std::length_error("refused by the check");
}

std::string checked_outcome(const std::string& text, size_t max_depth) {
  try {
    // The bound settings are the depth limit, the message for going past it, and a check that
    // receives the measured depth before parsing.
    const json_document document(text, {max_depth, "too deep", refuse_three_levels});
    return "parsed: " + document.root().dump();
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(JsonDocument, BoundRefusesDeeperTextsAndRunsTheCheckBeforeParsing) {
  struct bound_case {
    std::string text;
    size_t max_depth;
    std::string outcome;
    std::optional<size_t> checked;
  };
  const std::vector<bound_case> cases = {
      {"1", 5, "parsed: 1", 0},  // a text without arrays and objects is checked too
      {"[[1]]", 2, "parsed: [[1]]", 2},
      {R"(["[[[["])", 1, R"(parsed: ["[[[["])", 1},
      {"[[1]]", 1, "too deep", std::nullopt},
      {"[[[", 2, "too deep", std::nullopt},  // the bound comes before the syntax
      {"[[", 2, library_outcome("[["), 2},
      {"[[[1]]]", 3, "refused by the check", 3},
      {"[[[", 5, "refused by the check", 3},  // the check, too, comes before the syntax
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_depth));
    checked_depth.reset();
    EXPECT_EQ(checked_outcome(c.text, c.max_depth), c.outcome);
    EXPECT_EQ(checked_depth, c.checked);
  }
  // Without a check, a text exactly at the bound of 3 parses.
  const json_document unchecked("[[[]]]", {3, "too deep"});
  EXPECT_EQ(unchecked.root(), nlohmann::json::parse("[[[]]]"));
}

TEST(CompactText, IsTheLibrarysCompactDump) {
  for (const char* text :
       {"null", "true", "-0.5e3", "18446744073709551615", "-9223372036854775808", "[]", "{}",
        R"("\u00e9\n\"\\\u0001")", "[[],{}]", R"({"b":[1,{"c":null}],"a":"x","":{}})",
        R"([1,[2,[3,[]]],{"k":{"j":[false]}}])", R"({"\ud83d\ude00":"\u001f"})", "[1.0, 2.5e-8]"}) {
    SCOPED_TRACE(text);
    const json_document document(text);
    // Escapes, control characters, large and negative integers, floats and nested values must all
    // be written exactly as the library's compact dump writes them.
    EXPECT_EQ(compact_text(document.root()), document.root().dump());
  }
}

// The library's own writer recurses once per level and overflows such a stack long before.
TEST(CompactText, AnyDepthOnASmallStack) {
  for (const bool objects : {false, true}) {
    const std::string text = nested(100000, objects);
    const json_document document(text);
    std::string written;
    // compact_text must finish within a 128 KiB stack, for nested arrays and for nested objects.
    run_on_stack(128 * 1024, [&] { written = compact_text(document.root()); });
    // Compares with == so that a mismatch prints only the first 40 characters rather than the
    // whole 200 KB text.
    EXPECT_TRUE(written == text) << written.substr(0, 40);
  }
}

}  // namespace
}  // namespace plumo::testing
