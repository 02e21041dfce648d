// Parsing JSON documents: the library's own verdicts and texts, and the nesting count.
#include <gtest/gtest.h>

#include "json_document.hpp"

namespace plumo::testing {
namespace {

// "parsed: <dump>" or the exception's text, through json_document and through the library.
std::string outcome(const std::string& text) {
  try {
    json_document document(text);
    return "parsed: " + document.root().dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
}

std::string library_outcome(const std::string& text) {
  try {
    return "parsed: " + nlohmann::json::parse(text, nullptr, true, false).dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
}

TEST(JsonDocument, AcceptsAndRejectsExactlyAsTheLibraryDoes) {
  for (const char* text : {"{}", " [1, 2] ", "\"s\"", "null", "{\"a\":{\"b\":[]}}", "", " ", "{",
                           "{\"a\":1,}", "[1] [2]", "// c\n{}", "/* c */ 1", "{'a':1}",
                           "[\"\\ud800\"]", "[\"\xff\"]", "01", "1e400", "[[[[[[", "nul"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text), library_outcome(text));
  }
}

TEST(JsonDocument, KeepsTheParsedValue) {
  json_document document(R"({"k":[1,"two",{"three":3.5}],"z":null})");
  EXPECT_EQ(document.root(), nlohmann::json::parse(R"({"z":null,"k":[1,"two",{"three":3.5}]})"));
}

TEST(JsonDocument, NestingDepthIgnoresBracketsInStrings) {
  struct depth_case {
    const char* text;
    size_t depth;
  };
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

}  // namespace
}  // namespace plumo::testing
