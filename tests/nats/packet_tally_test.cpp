// The cluster test's own oracle: numbered records are read back exactly, and a lost, repeated
// or altered packet shows.
#include "packet_tally.hpp"

#include <gtest/gtest.h>

#include "line_feeder.hpp"

namespace plumo::testing {
namespace {

// A well-formed record with a fixed time stamp in front of numbered_line's payload.
std::string record(size_t packet) { return "[00:00:01.000042] " + numbered_line(packet); }

TEST(PacketTally, ReadsRecordsInFileOrder) {
  // Pins the payload format that the parser expects numbered_line to produce.
  EXPECT_EQ(numbered_line(42), "packet 0000042\n");
  // The middle record has a time stamp of another shape; the parser only looks for the "] " that
  // ends it, so the prefix is accepted anyway.
  const std::string trace = record(2) + "[100:00:00.000] " + numbered_line(0) + record(1);
  // Numbers come back in file order, not sorted.
  EXPECT_EQ(packets_in_trace(trace, 3), (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_TRUE(packets_in_trace("", 3).empty());
}

TEST(PacketTally, RefusesAlteredRecords) {
  // Each trace breaks one rule: no bracketed prefix, six digits, no final newline, a non-digit, a
  // capital P, a carriage return before the newline, a blank line after a good record, and a
  // number (3) that is not below the total of 3.
  for (const std::string& trace : std::vector<std::string>{
           "packet 0000001\n", "[00:00:01.000042] packet 000001\n",
           "[00:00:01.000042] packet 0000001", "[00:00:01.000042] packet 00000x1\n",
           "[00:00:01.000042] Packet 0000001\n", "[00:00:01.000042] packet 0000001\r\n",
           record(0) + "\n", record(3)}) {
    EXPECT_THROW(packets_in_trace(trace, 3), std::runtime_error) << trace;
  }
}

// Runs are added to one tally in turn, and the tally's missing() and duplicates() must equal the
// expected counts.
struct tally_case {
  const char* label;
  std::vector<std::vector<uint32_t>> runs;
  size_t missing;
  size_t duplicates;
};

// Lets gtest show a case by its label instead of its raw bytes.
void PrintTo(const tally_case& c, std::ostream* out) { *out << c.label; }

class PacketTallyCounts : public ::testing::TestWithParam<tally_case> {};

TEST_P(PacketTallyCounts, CountsMissingAndRepeatedPackets) {
  // A total of 4 means packets 0 to 3 are expected once each.
  packet_tally tally(4);
  for (const auto& run : GetParam().runs) tally.add(run);
  EXPECT_EQ(tally.missing(), GetParam().missing) << tally.summary();
  EXPECT_EQ(tally.duplicates(), GetParam().duplicates) << tally.summary();
}

// In "lost_and_repeated", 2 is missing and duplicates = 4 records - (4 - 1 seen) = 1. In
// "two_runs_overlapping", packet 2 arrives in both runs, so 5 records - 4 seen = 1 repeat.
INSTANTIATE_TEST_SUITE_P(Cases, PacketTallyCounts,
                         ::testing::Values(tally_case{"exact", {{3, 1, 0, 2}}, 0, 0},
                                           tally_case{"lost", {{3, 1, 2}}, 1, 0},
                                           tally_case{"repeated", {{0, 1, 2, 3, 1}}, 0, 1},
                                           tally_case{"lost_and_repeated", {{0, 1, 1, 3}}, 1, 1},
                                           tally_case{
                                               "two_runs_overlapping", {{0, 1, 2}, {2, 3}}, 0, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PacketTally, SummaryNamesTheFirstFaults) {
  packet_tally tally(4);
  // The counts become 3, 0, 1, 0, so packets 1 and 3 are missing and packet 0 accounts for both
  // extra records.
  tally.add({0, 0, 0, 2});
  EXPECT_EQ(tally.summary(), "4 records, 2 missing (first: 1 3), 2 repeated (first: 0x3)");
}

}  // namespace
}  // namespace plumo::testing
