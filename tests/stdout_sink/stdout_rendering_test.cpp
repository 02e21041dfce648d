// The stdout sink's pure pieces, linked directly: kind names, configuration, hex text and the
// stack that nested details need.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "packet_rendering.hpp"
#include "stdout_object.hpp"
#include "stdout_sink_support.hpp"

namespace plumo::stdout_sink {
namespace {

using plumo::testing::reference_hex;

TEST(OutputPacketTypes, NamesAndValuesComeFromTheEnumeration) {
  // The pairs fix each kind's text and numeric value. The enum_count check makes adding a kind
  // fail until it is listed here.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"binary", 0}, {"network", 1}, {"ascii", 2}, {"tls", 3}};
  ASSERT_EQ(magic_enum::enum_count<OutputPacketType>(), expected.size());
  // Each name must round-trip through to_output_packet_type, output_packet_type_name and
  // find_output_packet_type. Of the four kinds, only ascii is printed without hex.
  for (const auto& [name, value] : expected) {
    const OutputPacketType kind = to_output_packet_type(name);
    EXPECT_EQ(static_cast<int32_t>(kind), value);
    EXPECT_EQ(output_packet_type_name(kind), name);
    EXPECT_EQ(find_output_packet_type(name.c_str()), kind);
    EXPECT_EQ(is_hex_dumped(kind), name != "ascii");
  }
}

TEST(OutputPacketTypes, AnyOtherTextIsRejectedQuotedUnchanged) {
  // Near misses: case, surrounding spaces, prefixes, extensions and a trailing line feed. find
  // yields an empty optional, and to_output_packet_type throws runtime_error whose message ends
  // with the text unchanged, even when it is empty.
  for (const std::string text :
       {"", "0", "Binary", "tls ", " tls", "asci", "asciii", "json", "ascii\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(find_output_packet_type(text.c_str()));
    try {
      to_output_packet_type(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not deserialize string to valid output packet type: " + text);
    }
  }
  // A null pointer is accepted and yields no kind.
  EXPECT_FALSE(find_output_packet_type(nullptr));
}

TEST(StdoutObjectConfiguration, ChosenKindsCountOnceAndDecideWhatIsPrinted) {
  // A default object keeps packet_types empty, which prints every kind.
  const StdoutObject all;
  const StdoutObject some(
      nlohmann::json::parse(R"({"output_packet_types":["tls","ascii","tls"]})"));
  using kind = OutputPacketType;
  EXPECT_TRUE(all.packet_types.empty());
  // The repeated "tls" is stored once, and the kinds keep the order in which they first appear.
  EXPECT_EQ(some.packet_types, (decltype(some.packet_types){kind::tls, kind::ascii}));
  for (const kind k : magic_enum::enum_values<kind>()) {
    EXPECT_TRUE(all.prints(k));
    EXPECT_EQ(some.prints(k), k == kind::tls || k == kind::ascii);
  }
  // For known kinds, ignores is the opposite of prints.
  EXPECT_TRUE(some.ignores(kind::binary));
  EXPECT_FALSE(some.ignores(kind::tls));
  EXPECT_FALSE(some.ignores(std::nullopt));  // unknown kinds are not ignored: they fail
  EXPECT_FALSE(all.ignores(kind::binary));
}

// Both renderers (the vector one where the processor has it), at every length around their
// 16-byte and 2-byte steps.
TEST(HexText, MatchesTheByteByByteFormatAndStaysInsideItsRoom) {
  // A fixed seed keeps the random payloads the same on every run.
  std::mt19937 random(7);
  for (auto* render : {&render_hex, &render_hex_pairs}) {
    for (size_t size = 0; size <= 100; ++size) {
      SCOPED_TRACE(size);
      std::string bytes(size, '\0');
      for (char& byte : bytes) byte = static_cast<char>(random());
      // Three characters per byte ("xx ") plus hex_slack is the room a renderer may use. For
      // example, 5 bytes give 15 characters of text. The 16 '#' guard bytes past the room must
      // stay untouched.
      const size_t room = 3 * size + hex_slack;
      std::string buffer(room + 16, '#');
      char* end = render(reinterpret_cast<const uint8_t*>(bytes.data()), size, buffer.data());
      EXPECT_EQ(std::string(buffer.data(), end), reference_hex(bytes));
      EXPECT_EQ(buffer.substr(room), std::string(16, '#'));
    }
  }
  // Every byte value once, through render_hex, so no byte is mistyped by the vector path.
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  std::string buffer(3 * 256 + hex_slack, '#');
  char* end = render_hex(reinterpret_cast<const uint8_t*>(every_byte.data()), 256, buffer.data());
  EXPECT_EQ(std::string(buffer.data(), end), reference_hex(every_byte));
}

// The 100-byte line grows the buffer. The empty header line and the empty text line (null data,
// size 0) must still render correctly while the buffer keeps that size.
TEST(HexText, LinesAreWholeAndTheBufferOnlyGrows) {
  std::string buffer;
  const std::string big(100, '\x10');
  EXPECT_EQ(render_header_line(buffer, OutputPacketType::tls, "F",
                               reinterpret_cast<const uint8_t*>(big.data()), big.size()),
            "[tls][F] " + reference_hex(big) + "\n");
  const size_t grown = buffer.size();
  EXPECT_EQ(render_header_line(buffer, OutputPacketType::network, "", nullptr, 0),
            "[network][] \n");
  EXPECT_EQ(render_text_line(buffer, nullptr, 0), "\n");
  EXPECT_EQ(buffer.size(), grown);
}

// A room of nullopt stands for a stack whose size is unknown.
struct stack_fit_case {
  size_t depth;
  std::optional<size_t> room;
  bool fits;
};

TEST(DetailsNesting, FitsTheStackWithTheMarginAndAnAllowancePerLevel) {
  const size_t margin = details_stack_margin;
  // This is exactly what 1000 levels need. The cases show details_fit_stack is true exactly when
  // room >= margin + depth * details_stack_per_level, with one byte less failing.
  const size_t thousand_levels = 1000 * details_stack_per_level + margin;
  const std::vector<stack_fit_case> cases = {
      {1000, std::nullopt, true},  // an unknown stack does not limit the depth
      {0, margin, true},
      {0, margin - 1, false},
      {1, margin + details_stack_per_level, true},
      {1, margin + details_stack_per_level - 1, false},
      {1000, thousand_levels, true},
      {1000, thousand_levels - 1, false},
      {1000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " levels in " +
                 (c.room ? std::to_string(*c.room) : "unknown") + " bytes");
    EXPECT_EQ(details_fit_stack(c.depth, c.room), c.fits);
  }
}

}  // namespace
}  // namespace plumo::stdout_sink
