// The replay source's pure parts: payload decoding, jsonl lines and the line reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "jsonl_packet.hpp"
#include "line_reader.hpp"

namespace plumo::replay_source {
namespace {

using bytes = std::vector<uint8_t>;

// Spaces may come between pairs and around them but not inside a pair ("4 5"). An odd digit count,
// a character that is not hex, or a "0x" prefix all throw runtime_error.
TEST(PayloadCodec, HexPairsInEitherCaseWithOptionalSpaces) {
  EXPECT_EQ(decode_hex(""), bytes{});
  EXPECT_EQ(decode_hex("00ff7F"), (bytes{0x00, 0xff, 0x7f}));
  EXPECT_EQ(decode_hex(" 45 00  0A "), (bytes{0x45, 0x00, 0x0a}));
  for (const char* bad : {"0", "abc", "0g", "4 5", "0x10", "zz", "12-34"}) {
    EXPECT_THROW(decode_hex(bad), std::runtime_error) << bad;
  }
}

// Padding is optional, but when present it must fill the group to four: "QQ==" and "QQ" both give
// 'A', while "QQ=" and "Q===" fail. A lone leftover character, as in "Q" or "QUJDQ", cannot form a
// byte. Spaces and the "-_" alphabet are refused.
TEST(PayloadCodec, Base64WithOrWithoutPadding) {
  EXPECT_EQ(decode_base64(""), bytes{});
  EXPECT_EQ(decode_base64("QQ=="), bytes{'A'});
  EXPECT_EQ(decode_base64("QQ"), bytes{'A'});
  EXPECT_EQ(decode_base64("QUI="), (bytes{'A', 'B'}));
  EXPECT_EQ(decode_base64("QUJD"), (bytes{'A', 'B', 'C'}));
  // "+" and "/" decode by the standard alphabet.
  EXPECT_EQ(decode_base64("AP8+/w=="), (bytes{0x00, 0xff, 0x3e, 0xff}));
  for (const char* bad : {"Q", "QQ=", "Q===", "=", "QUJD=", "QU=I", "QU JD", "QU-_", "QUJDQ"}) {
    EXPECT_THROW(decode_base64(bad), std::runtime_error) << bad;
  }
}

// metadata and details reach the packet as compact JSON text, and the padding and reserved fields
// are zero.
TEST(JsonlLine, EveryMemberReachesThePacket) {
  decoded_packet decoded;
  decoded.decode(R"({"packet_type": "tls", "format": "PCAP", "data_hex": "16 03 01",
                     "timestamp_unit": 2, "timestamp": -5, "metadata": {"a": 1},
                     "details": [true, "x"]})");
  const plumo_packet_t p = decoded.view();
  EXPECT_EQ(bytes(p.data, p.data + p.data_size), (bytes{0x16, 0x03, 0x01}));
  EXPECT_STREQ(p.packet_type, "tls");
  EXPECT_STREQ(p.format, "PCAP");
  EXPECT_EQ(p.timestamp_unit, 2);
  EXPECT_EQ(p.timestamp, -5);
  EXPECT_STREQ(p.metadata, R"({"a":1})");
  EXPECT_STREQ(p.details, R"([true,"x"])");
  EXPECT_EQ(p.pad0, 0u);
  EXPECT_EQ(p.pad1, 0u);
  EXPECT_EQ(p.reserved, 0u);
}

// Without a timestamp member the unit stays 0. Empty data gives a null data pointer, not only a
// size of 0.
TEST(JsonlLine, OptionalMembersLeaveNullsAndNoTimestamp) {
  decoded_packet decoded;
  decoded.decode(R"({"packet_type": "ascii", "format": "T", "data": ""})");
  const plumo_packet_t p = decoded.view();
  EXPECT_EQ(p.data_size, 0u);
  EXPECT_EQ(p.data, nullptr);
  EXPECT_EQ(p.timestamp_unit, 0);
  EXPECT_EQ(p.metadata, nullptr);
  EXPECT_EQ(p.details, nullptr);
  // A null details value is still a value: its text is handed on.
  decoded.decode(R"({"packet_type": "ascii", "format": "T", "data": "\u0000x", "details": null})");
  EXPECT_EQ(decoded.view().data_size, 2u);
  EXPECT_STREQ(decoded.view().details, "null");
}

// Empty text and text made only of spaces, tabs, CR and LF count as blank.
TEST(JsonlLine, BlankLines) {
  EXPECT_TRUE(is_blank("\n"));
  EXPECT_TRUE(is_blank(" \t\r\n"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" {}\n"));
}

struct bad_line {
  const char* line;
  const char* reason;  // "" when the JSON library's own text is expected
};

class BadJsonlLine : public ::testing::TestWithParam<bad_line> {};

// Cases with reason "" expect the JSON library's parse_error. All the others expect a
// runtime_error with exactly that text.
TEST_P(BadJsonlLine, IsRefusedWithItsReason) {
  decoded_packet decoded;
  try {
    decoded.decode(GetParam().line);
    FAIL() << "accepted";
  } catch (const nlohmann::json::parse_error&) {
    EXPECT_STREQ(GetParam().reason, "");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), GetParam().reason);
  }
}

// "{} {}" is refused for its trailing content. 4294967296 is 2^32 and lies outside
// timestamp_unit's range. 9223372036854775808 is one past the largest int64. "detail" is a
// misspelling and is reported as unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadJsonlLine,
    ::testing::Values(
        bad_line{"{", ""}, bad_line{"{} {}", ""}, bad_line{"[1]", "not a JSON object"},
        bad_line{R"({"format": "F", "data": "x"})", "missing member: packet_type"},
        bad_line{R"({"packet_type": "a", "data": "x"})", "missing member: format"},
        bad_line{R"({"packet_type": 1, "format": "F", "data": "x"})",
                 "member must be a string: packet_type"},
        bad_line{R"({"packet_type": "a", "format": "F"})",
                 "needs exactly one of data, data_hex, data_base64"},
        bad_line{R"({"packet_type": "a", "format": "F", "data": "x", "data_hex": "00"})",
                 "needs exactly one of data, data_hex, data_base64"},
        bad_line{R"({"packet_type": "a", "format": "F", "data": 5})",
                 "member must be a string: data"},
        bad_line{R"({"packet_type": "a", "format": "F", "data_hex": "0"})",
                 "data_hex is not hexadecimal byte pairs"},
        bad_line{R"({"packet_type": "a", "format": "F", "data_base64": "Q"})",
                 "data_base64 is not base64"},
        bad_line{R"({"packet_type": "a", "format": "F", "data": "x", "timestamp": 1})",
                 "timestamp needs timestamp_unit"},
        bad_line{R"({"packet_type": "a", "format": "F", "data": "x", "timestamp_unit": 1.5})",
                 "member must be an integer in range: timestamp_unit"},
        bad_line{
            R"({"packet_type": "a", "format": "F", "data": "x", "timestamp_unit": 4294967296})",
            "member must be an integer in range: timestamp_unit"},
        bad_line{R"({"packet_type": "a", "format": "F", "data": "x", "timestamp_unit": 1,
                     "timestamp": 9223372036854775808})",
                 "member must be an integer in range: timestamp"},
        bad_line{R"({"packet_type": "a", "format": "F", "data": "x", "detail": {}})",
                 "unknown member: detail"}));

// A pipe whose write end the test holds.
struct test_pipe {
  // -1 marks an end already closed, so the destructor does not close the writer twice after
  // close_writer.
  int read_end = -1;
  int write_end = -1;
  test_pipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~test_pipe() {
    close(read_end);
    if (write_end >= 0) close(write_end);
  }
  void write_text(std::string_view text) const {
    // Because it is an ASSERT inside a void helper, a failure returns only from this helper.
    ASSERT_EQ(write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_writer() {
    // Closing the writer lets the reader see the end of input once the buffered text is read.
    close(write_end);
    write_end = -1;
  }
};

// A stop flag that stays false makes next wait for input, so the loop ends only at the end of
// input or on an error. Each view is copied into a string before the next call.
std::vector<std::string> read_all(line_reader& reader) {
  const std::atomic<bool> never{false};
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line, never) == line_reader::status::line) lines.emplace_back(line);
  return lines;
}

// Line feeds, including "\r\n", stay in each line. The last line has no feed and still comes out
// at the end, and line_number counts all 4 lines.
TEST(LineReader, KeepsLineFeedsAndTheUnfinishedLastLine) {
  test_pipe p;
  p.write_text("one\r\n\ntwo\nlast");
  p.close_writer();
  line_reader reader(p.read_end);
  const std::vector<std::string> expected = {"one\r\n", "\n", "two\n", "last"};
  EXPECT_EQ(read_all(reader), expected);
  EXPECT_EQ(reader.line_number(), 4u);
}

TEST(LineReader, LinesLongerThanTheBufferGrowIt) {
  plumo::testing::temp_dir dir;
  // A 300 KiB line placed between two short ones.
  const std::string long_line(300 * 1024, 'x');
  const std::string path = plumo::testing::put_file(dir, "long.txt", "a\n" + long_line + "\nb\n");
  const int fd = open(path.c_str(), O_RDONLY);
  line_reader reader(fd);
  const auto lines = read_all(reader);
  close(fd);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], long_line + "\n");
  EXPECT_EQ(lines[2], "b\n");
}

struct long_line_case {
  size_t bytes;  // the last line's length, its line feed included
  bool feed;
  bool accepted;
};

// A line may hold max_line_bytes with its line feed; the input's last line as many without one.
TEST(LineReader, LinesUpToTheLimitAndNoLonger) {
  // Each case writes "a\n" before the long line, so the long line is number 2, which is the number
  // the error must carry. With a feed, the feed replaces the last 'x', so bytes counts it.
  plumo::testing::temp_dir dir;
  for (const auto& c :
       {long_line_case{max_line_bytes, false, true}, long_line_case{max_line_bytes, true, true},
        long_line_case{max_line_bytes + 1, false, false},
        long_line_case{max_line_bytes + 1, true, false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.feed ? " with" : " without") + " a line feed");
    std::string content(c.bytes, 'x');
    if (c.feed) content.back() = '\n';
    const std::string path = plumo::testing::put_file(dir, "long.txt", "a\n" + content);
    content = {};
    const int fd = open(path.c_str(), O_RDONLY);
    line_reader reader(fd);
    const std::atomic<bool> never{false};
    std::string_view line;
    // This first call returns "a\n".
    EXPECT_EQ(reader.next(line, never), line_reader::status::line);
    try {
      EXPECT_EQ(reader.next(line, never), line_reader::status::line);
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(line.size(), c.bytes);
      EXPECT_EQ(reader.next(line, never), line_reader::status::end);
    } catch (const line_error& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_STREQ(e.what(), line_too_long_text);
      EXPECT_EQ(e.line_number(), 2u);
    }
    close(fd);
  }
}

TEST(LineReader, AStopEndsTheWaitOnAnIdlePipe) {
  test_pipe p;  // the write end stays open: without the poll slices this would wait forever
  line_reader reader(p.read_end);
  // The stop is already set before the first call, so next returns stopped instead of blocking on
  // the open writer.
  const std::atomic<bool> stop{true};
  std::string_view line;
  EXPECT_EQ(reader.next(line, stop), line_reader::status::stopped);
  p.write_text("later\n");
  EXPECT_EQ(reader.next(line, stop), line_reader::status::line);  // input first, then the stop
  EXPECT_EQ(line, "later\n");
}

// What came of an unfinished line is delivered when a stop ends the wait for the rest.
TEST(LineReader, AStopDeliversTheUnfinishedLine) {
  test_pipe p;
  p.write_text("whole\nhalf a li");
  line_reader reader(p.read_end);
  const std::atomic<bool> stop{true};
  std::string_view line;
  ASSERT_EQ(reader.next(line, stop), line_reader::status::line);
  EXPECT_EQ(line, "whole\n");
  ASSERT_EQ(reader.next(line, stop), line_reader::status::line);
  EXPECT_EQ(line, "half a li");
  EXPECT_EQ(reader.line_number(), 2u);
  EXPECT_EQ(reader.next(line, stop), line_reader::status::stopped);
  p.write_text("ne\n");
  // The text that arrives after a stop is not joined to the part already delivered.
  ASSERT_EQ(reader.next(line, stop), line_reader::status::line);  // the rest is a line of its own
  EXPECT_EQ(line, "ne\n");
}

// line_with(d) nests d arrays inside the line's own object, which makes d + 1 levels. d =
// max_line_depth - 1 reaches exactly max_line_depth levels and passes; one more level fails.
TEST(JsonlLine, NestingIsBoundedForTheWholeLine) {
  const auto line_with = [](size_t depth) {
    return R"({"packet_type": "a", "format": "F", "data": "x", "details": )" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  decoded_packet decoded;
  decoded.decode(line_with(max_line_depth - 1));
  EXPECT_EQ(std::string(decoded.view().details),
            std::string(max_line_depth - 1, '[') + std::string(max_line_depth - 1, ']'));
  try {
    decoded.decode(line_with(max_line_depth));
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "nested deeper than 1000 levels of arrays and objects");
  }
}

}  // namespace
}  // namespace plumo::replay_source
