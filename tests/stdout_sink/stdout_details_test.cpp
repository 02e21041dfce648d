// The stdout sink's details line against the JSON library's own parse and dump(2), over texts
// that its direct printer takes and texts that it leaves to the library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_document.hpp"
#include "json_texts.hpp"
#include "packet_rendering.hpp"
#include "packets.hpp"

namespace plumo::stdout_sink {
namespace {

using plumo::testing::capture_tcp_details;
using plumo::testing::nested;

// A DNS answer with a CNAME record as an older capture decoder wrote it, its name key twice.
const char* const capture_dns =
    R"({"frame":{"number":4,"captured_length":110,"original_length":110,)"
    R"("time":"2026-12-13T09:42:02.327958Z"},"udp":{"source_port":53,"destination_port":40000,)"
    R"("length":76,"checksum":0},"dns":{"id":258,"flags":34176,"query":false,"opcode":0,)"
    R"("rcode":0,"question_count":1,"answer_count":2,"authority_count":0,"additional_count":0,)"
    R"("questions":[{"name":"www.example.com","type":1,"class":1}],)"
    R"("answers":[{"name":"www.example.com","type":5,"class":1,"ttl":60,"data_length":2,)"
    R"("name":"example.com"},{"name":"example.com","type":1,"class":1,"ttl":3600,)"
    R"("data_length":4,"address":"203.0.113.80"}]}})";

// One input text for both paths. plain says whether plain_json::read must accept it (true) or
// refuse it (false), which leaves it to the library.
struct details_case {
  const char* name;
  std::string text;
  bool plain;  // printed without the library
};

// gtest prints a failing parameter through this overload, so it shows the case name and not the
// struct's bytes, which could include the 1001-deep text.
void PrintTo(const details_case& c, std::ostream* out) { *out << c.name; }

std::vector<details_case> details_cases() {
  // With eighteen digits, a number and its negative are taken by the direct printer, while one
  // more leading digit (the NineteenDigits case) leaves the text to the library.
  const std::string digits_18 = "123456789012345678";
  // Plain texts come first, then those the direct printer refuses. The refused ones include valid
  // JSON (fractions, escapes, non-ASCII) as well as malformed text, so the two paths must agree on
  // output lines and on error messages alike. DeepButWithinTheBound (1000 levels) and TooDeep
  // (1001) sit on either side of the depth bound. TooDeepAndInvalid is both too deep and
  // malformed, and it expects whatever error the library reports.
  return {
      {"CaptureTcp", capture_tcp_details, true},
      {"CaptureDnsWithRepeatedName", capture_dns, true},
      {"Scalars", R"([true,false,null,0,-1,7,"",-123])", true},
      {"NestedEmptyContainers", R"({"a":{},"b":[],"c":[{},[],[[]],{"d":{}}]})", true},
      {"UnsortedKeys", R"({"z":1,"b":{"y":2,"a":3},"m":[{"q":1,"p":2}]})", true},
      {"KeysThatArePrefixes", R"({"ab":1,"a":2,"a!":3,"a ":4,"B":5,"a~":6,"":7})", true},
      {"LongKeysSharingEightBytes", R"({"abcdefghZ":1,"abcdefgh":2,"abcdefghA":3,"abcdefg":4})",
       true},
      {"RepeatedKeysKeepTheLast", R"({"a":1,"b":2,"a":3,"a":{"x":1,"x":[2]},"b":4})", true},
      {"RepeatedKeysAtEveryLevel", R"({"o":{"k":1,"k":{"k":2,"k":3}},"o":{"k":{"k":4,"k":5}}})",
       true},
      {"KeptEscapes", R"(["\" \\ \b \f \n \r \t", {"k":"\\\"\t"}])", true},
      {"PrintableAscii", R"([" !#$%&'()*+,-./0123456789:;<=>?@AZ[]^_`az{|}~"])", true},
      {"EighteenDigits", "[" + digits_18 + ",-" + digits_18 + "]", true},
      {"WhiteSpaceEverywhere", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] , \"b\"\r: { } ,\"c\":[ ]}\n\t ",
       true},
      {"TopLevelScalar", "  \"text\"  ", true},
      {"TopLevelNull", "null", true},
      {"DeepButWithinTheBound", nested(1000, "[", "]"), true},
      {"NineteenDigits", "[1" + digits_18 + "]", false},
      {"BeyondSignedIntegers", "18446744073709551616", false},
      {"NegativeZero", "[-0]", false},
      {"Fractions", R"([1.5,-0.0,1e3,2E-2,0.1])", false},
      {"SlashEscape", R"(["a\/b"])", false},
      {"UnicodeEscapes", R"(["caf\u00e9","\u0001","\ud83d\ude00"])", false},
      {"EscapedKey", R"({"a\n":1,"a":2})", false},
      {"EscapedKeyEqualToAnother", R"({"\u0061":1,"a":2})", false},
      {"NonAsciiUtf8", "{\"city\":\"K\xc3\xb6ln\"}", false},
      {"NonAsciiKey", "{\"\xc3\xa9\":1,\"e\":2}", false},
      {"DeleteByte", "[\"\x7f\"]", false},
      {"InvalidUtf8", "[\"\xff\"]", false},
      {"TruncatedUtf8", "[\"\xc3\"]", false},
      {"ControlByteInString", "[\"a\tb\"]", false},
      {"ByteOrderMark", "\xef\xbb\xbf{}", false},
      {"Empty", "", false},
      {"OnlyWhiteSpace", " \n", false},
      {"TrailingGarbage", "{} x", false},
      {"TwoValues", "1 2", false},
      {"MissingComma", R"([1 2])", false},
      {"MissingColon", R"({"a" 1})", false},
      {"TrailingComma", R"([1,])", false},
      {"TrailingCommaInObject", R"({"a":1,})", false},
      {"LeadingComma", R"([,1])", false},
      {"UnclosedArray", "[1,[2]", false},
      {"UnclosedString", R"(["abc)", false},
      {"MismatchedBrackets", R"([1})", false},
      {"ClosingOnly", "]", false},
      {"BareWord", "nul", false},
      {"LiteralWithTail", "truex", false},
      {"LeadingZero", "[01]", false},
      {"LoneMinus", "[-]", false},
      {"PlusSign", "[+1]", false},
      {"NonStringKey", "{1:2}", false},
      {"Comment", "[1]/*c*/", false},
      {"SingleQuotes", "['a']", false},
      {"BadEscape", R"(["\x"])", false},
      {"BackslashAtEnd", "[\"\\", false},
      {"TooDeep", nested(1001, "[", "]"), false},
      {"TooDeepAndInvalid", nested(1001, "[", "") + "x", false},
  };
}

// The same text through the library alone: what the line carries, or the error it throws.
std::string library_line(const std::string& text) {
  try {
    // The document is given the same depth bound and too-deep text the sink uses, so for texts
    // nested past max_details_depth the expected line is that bound's message.
    const common::json_document document(text, {max_details_depth, details_too_deep_text});
    // dump(2, ' ', false, strict) gives two-space indentation and keeps non-ASCII as raw UTF-8
    // bytes. Strict handling throws on invalid UTF-8 instead of replacing it. The "[network][F] "
    // prefix and the line feed mirror the kind and format that sink_line passes.
    return "[network][F] " +
           document.root().dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    // A thrown error becomes a comparable string, so a case like Empty or TrailingComma passes
    // when both paths fail with the same message.
    return std::string("error: ") + e.what();
  }
}

// The buffer and reader come in by reference so the caller can hand over ones that already hold
// earlier data. The result is copied into a string at once, before the buffer is reused.
std::string sink_line(std::string& buffer, plain_json& reader, const std::string& text) {
  try {
    return std::string(render_details_line(buffer, reader, OutputPacketType::network, "F", text));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

class DetailsLine : public ::testing::TestWithParam<details_case> {};

TEST_P(DetailsLine, EqualsTheLibrarysDumpOrError) {
  const details_case& c = GetParam();
  std::string buffer;
  plain_json reader;
  // Computed once and compared against both sink calls below.
  const std::string expected = library_line(c.text);
  EXPECT_EQ(sink_line(buffer, reader, c.text), expected);
  // Again with room that held a longer text and its tokens.
  std::string used(4096, '#');
  // This reader first parses capture_dns and appends its pretty form after 4096 '#' characters.
  // The second call therefore starts with a non-empty buffer and leftover tokens, and an equal
  // line shows that neither leaks into the output.
  plain_json used_reader;
  ASSERT_TRUE(used_reader.read(capture_dns, max_details_depth));
  used_reader.append_pretty(used);
  EXPECT_EQ(sink_line(used, used_reader, c.text), expected);
}

// The direct printer takes exactly the plain texts, at the depth the library's bound counts.
TEST_P(DetailsLine, PlainTextsArePrintedWithoutTheLibrary) {
  const details_case& c = GetParam();
  plain_json reader;
  // Acceptance must match c.plain in both directions: a plain text refused or a non-plain text
  // accepted both fail here.
  ASSERT_EQ(reader.read(c.text, max_details_depth), c.plain);
  if (!c.plain) return;
  // The depth must equal common::json_nesting_depth, the count the library's bound uses, so the
  // 1000/1001 boundary falls at the same place on both paths.
  EXPECT_EQ(reader.depth(), common::json_nesting_depth(c.text));
  // The leading "prefix " checks that append_pretty appends to what is already there and does not
  // overwrite it.
  std::string out = "prefix ";
  reader.append_pretty(out);
  EXPECT_EQ(out, "prefix " + nlohmann::json::parse(c.text).dump(2));
}

// Each case name becomes the generated test's suffix, so names must be unique and alphanumeric, as
// all of them are.
INSTANTIATE_TEST_SUITE_P(Texts, DetailsLine, ::testing::ValuesIn(details_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The second argument is the largest depth accepted. "[[{}]]" has three levels, so 3 passes and 2
// is refused; a scalar has depth 0, while even an empty array counts one level and is refused at
// 0.
TEST(PlainJson, RefusesTextsNestedBeyondItsBound) {
  plain_json reader;
  EXPECT_TRUE(reader.read("[[{}]]", 3));
  EXPECT_EQ(reader.depth(), 3u);
  EXPECT_FALSE(reader.read("[[{}]]", 2));
  EXPECT_TRUE(reader.read("1", 0));
  EXPECT_EQ(reader.depth(), 0u);
  EXPECT_FALSE(reader.read("[]", 0));
}

}  // namespace
}  // namespace plumo::stdout_sink
