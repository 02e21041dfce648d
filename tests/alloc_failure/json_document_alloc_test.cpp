// A json_document survives allocation failure at every step of its parse, and its destruction
// allocates nothing, however deep the tree.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>

#include "alloc_failure.hpp"
#include "common/json_document.hpp"

namespace plumo::testing {
namespace {

using common::json_document;

const char* const nested_text =
    R"({"a":[1,[2,[3,{"b":"a string long enough to leave the inline buffer"}]]],)"
    R"("c":{"d":{"e":[true,false,null,1.5,-7]}},"f":"text"})";

TEST(JsonDocumentAllocationFailure, EveryFailedParseIsReleasedWithoutTerminating) {
  std::optional<json_document> document;
  bool threw_bad_alloc = false;
  const uint64_t allocations = for_each_failing_allocation(
      [&] {
        // Reset first, so a document left by the previous attempt cannot make has_value() true
        // after a failed parse; emplace leaves the optional empty when the constructor throws.
        document.reset();
        threw_bad_alloc = false;
        try {
          document.emplace(nested_text);
        } catch (const std::bad_alloc&) {
          threw_bad_alloc = true;
        }
      },
      [&](uint64_t k) {
        EXPECT_TRUE(threw_bad_alloc) << "allocation " << k;
        EXPECT_FALSE(document.has_value()) << "allocation " << k;
      });
  EXPECT_GT(allocations, 10u);
  ASSERT_TRUE(document.has_value());
  // The successful parse is checked through the nested "c", "d" and "e" keys, whose array holds
  // five values.
  EXPECT_EQ(document->root()["c"]["d"]["e"].size(), 5u);
  // A count of 0 means the first run, with the first allocation armed to fail, made no allocation
  // at all, so destroying the tree never allocates.
  EXPECT_EQ(for_each_failing_allocation([&] { document.reset(); },
                                        [](uint64_t k) { ADD_FAILURE() << "allocation " << k; }),
            0u);
}

TEST(JsonDocumentAllocationFailure, DeepTreesAreReleasedWithoutAllocating) {
  // Each pair wraps a single 1 in 100000 levels, once of arrays and once of objects with the key
  // "k".
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    text += "1";
    for (int i = 0; i < 100000; ++i) text += close;
    std::optional<json_document> document(std::in_place, text);
    // One run suffices here: releasing the deep tree made no allocation, so the driver stops after
    // k = 1 and returns 0.
    EXPECT_EQ(for_each_failing_allocation([&] { document.reset(); },
                                          [](uint64_t k) { ADD_FAILURE() << "allocation " << k; }),
              0u);
  }
}

}  // namespace
}  // namespace plumo::testing
