// The plug-ins' shared small helpers: comparing a NUL-terminated text, reading JSON numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_number.hpp"
#include "common/same_text.hpp"

namespace plumo::common {
namespace {

using json = nlohmann::json;

// same_text compares a NUL-terminated text with a string_view; it holds only for the same length
// and the same bytes, with case counted.
TEST(SameText, MatchesTheWholeTextOnly) {
  struct text_case {
    const char* text;
    std::string_view expected;
    bool same;
  };
  // The cases cover a prefix, an extension, one empty side, a case change and a last character
  // that differs.
  for (const text_case& c : std::vector<text_case>{{"ascii", "ascii", true},
                                                   {"", "", true},
                                                   {"asci", "ascii", false},
                                                   {"asciii", "ascii", false},
                                                   {"ascii", "", false},
                                                   {"", "ascii", false},
                                                   {"Ascii", "ascii", false},
                                                   {"ascix", "ascii", false}}) {
    EXPECT_EQ(same_text(c.text, c.expected), c.same) << c.text << " ~ " << c.expected;
  }
  // same_text is constexpr, so the comparison must also work at compile time.
  static_assert(same_text("TEST_DATA", "TEST_DATA") && !same_text("TEST", "TEST_DATA"));
}

TEST(SameText, ReadsAShorterTextNoFurtherThanItsEnd) {
  // The text fills its heap block exactly: AddressSanitizer stops a read past its NUL. The
  // volatile copy keeps the compiler from judging the block's size itself.
  const std::vector<char> storage{'a', '\0'};
  const char* volatile opaque = storage.data();
  const char* text = opaque;
  // "ascii" is longer than the stored text, so a match could only be reached by reading past its
  // NUL.
  EXPECT_FALSE(same_text(text, "ascii"));
  EXPECT_FALSE(same_text(text, "ab"));
  EXPECT_TRUE(same_text(text, "a"));
}

// A nullopt expected value means exact_integer must refuse the input.
template <typename Integer>
struct exact_case {
  json value;
  std::optional<Integer> expected;
};

template <typename Integer>
void expect_exact(const std::vector<exact_case<Integer>>& cases) {
  for (const auto& c : cases) EXPECT_EQ(exact_integer<Integer>(c.value), c.expected) << c.value;
}

// exact_integer returns only values stored as JSON integers that fit in the type. Floats, even
// 1.0, and booleans, strings and null all give nullopt.
TEST(ExactInteger, TakesIntegersWithinTheTypeOnly) {
  constexpr auto int32_max = std::numeric_limits<int32_t>::max();
  constexpr auto int32_min = std::numeric_limits<int32_t>::min();
  expect_exact<int32_t>({{json(0), 0},
                         {json(int32_max), int32_max},
                         {json(int32_min), int32_min},
                         {json::parse("2147483647"), int32_max},  // parsed: unsigned
                         {json::parse("2147483648"), std::nullopt},
                         {json(int64_t{2147483648}), std::nullopt},
                         {json(int64_t{-2147483649}), std::nullopt},
                         {json(1.0), std::nullopt},
                         {json(true), std::nullopt},
                         {json("1"), std::nullopt},
                         {json(nullptr), std::nullopt}});
  expect_exact<int64_t>({{json::parse("9223372036854775807"), INT64_MAX},
                         {json::parse("-9223372036854775808"), INT64_MIN},
                         {json::parse("9223372036854775808"), std::nullopt}});
  expect_exact<uint64_t>({{json::parse("18446744073709551615"), UINT64_MAX},
                          {json(int64_t{5}), 5},  // signed storage, non-negative value
                          {json(-1), std::nullopt}});
}

// A case pairs a JSON value with the status and value truncate_number must return; refused inputs
// expect the value 0.
template <typename Integer>
struct truncation_case {
  json value;
  truncation status;
  Integer expected;
};

template <typename Integer>
void expect_truncated(const std::vector<truncation_case<Integer>>& cases) {
  for (const auto& c : cases) {
    const truncated_number<Integer> number = truncate_number<Integer>(c.value);
    EXPECT_EQ(number.status, c.status) << c.value;
    EXPECT_EQ(number.value, c.expected) << c.value;
  }
}

// Values stored as integers keep their low bits and wrap. Floats are truncated toward zero and
// must then fit the type, otherwise the result is out_of_range. Anything that is not a number
// gives not_a_number, with the value 0 in both refusals.
TEST(TruncateNumber, KeepsIntegerBitsAndTruncatesFloatsWithinTheType) {
  using t = truncation;
  // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
  expect_truncated<int32_t>({{json(4294967297), t::done, 1},  // the low 32 bits
                             {json(-1), t::done, -1},
                             {json(2.9), t::done, 2},
                             {json(-0.5), t::done, 0},
                             {json(2147483647.9), t::done, INT32_MAX},
                             {json(-2147483648.9), t::done, INT32_MIN},
                             {json(2147483648.0), t::out_of_range, 0},
                             {json(-2147483649.0), t::out_of_range, 0},
                             {json(nullptr), t::not_a_number, 0},
                             {json(true), t::not_a_number, 0},
                             {json("2"), t::not_a_number, 0},
                             {json::array({1}), t::not_a_number, 0}});
  // 18446744073709551615 has all 64 bits set, which read as int64_t is -1.
  expect_truncated<int64_t>({{json(18446744073709551615u), t::done, -1},
                             {json(-9223372036854775808.0), t::done, INT64_MIN},
                             {json(9223372036854775808.0), t::out_of_range, 0},
                             {json(-9.3e18), t::out_of_range, 0}});
  // The integer -1 wraps to UINT64_MAX, but the float -1.0 is out of range; -0.9 truncates to 0,
  // which is in range.
  expect_truncated<uint64_t>({{json(-1), t::done, UINT64_MAX},
                              {json(-0.9), t::done, 0},
                              {json(18446744073709549568.0), t::done, 18446744073709549568u},
                              {json(18446744073709551616.0), t::out_of_range, 0},
                              {json(-1.0), t::out_of_range, 0}});
}

// to_int32 reads booleans as 1 and 0, and to_uint64 truncates 7.5 to 7. Each refusal throws a
// runtime_error whose text begins with the given key.
TEST(InitTextNumbers, NameTheKeyInTheirRefusals) {
  EXPECT_EQ(to_int32(json(true), "k"), 1);
  EXPECT_EQ(to_int32(json(false), "k"), 0);
  EXPECT_EQ(to_uint64(json(7.5), "k"), 7u);
  const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
      {[] { to_int32(json(3e10), "k"); }, "k must be within the signed 32-bit range"},
      {[] { to_int32(json("1"), "k"); }, "k must be a number or a boolean"},
      {[] { to_uint64(json(-1.5), "k"); }, "k must be within the unsigned 64-bit range"},
      {[] { to_uint64(json(true), "k"); }, "k must be a number"},
  };
  // Each call must throw; a call that returns records a failure showing the expected text.
  for (const auto& [call, text] : refusals) {
    try {
      call();
      ADD_FAILURE() << "accepted, expected: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
}

}  // namespace
}  // namespace plumo::common
