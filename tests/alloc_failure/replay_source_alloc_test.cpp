// Allocation failures at every allocation of the replay source's init and start calls.
#include <gtest/gtest.h>
#include <plumo/plumo.h>

#include <string>

#include "alloc_failure.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

// Lines in both payload encodings, with metadata and nested details to copy.
const char* const packets =
    R"({"packet_type":"ascii","format":"LOG","data":"a text line long enough to allocate\n"})"
    "\n"
    R"({"packet_type":"network","format":"PCAP","data_hex":"0001abff","timestamp_unit":1,)"
    R"("timestamp":5,"metadata":{"n":1},"details":{"ip":{"src":"10.0.0.1"},"ports":[53,9]}})"
    "\n\n"
    R"({"packet_type":"binary","format":"RAW","data_base64":"AAEC/w=="})"
    "\n";

// SetUp writes the packet file into the scratch directory before each test, and config points the
// source at that file.
class ReplaySourceAllocationFailure : public ::testing::Test {
 protected:
  temp_dir scratch;
  std::string config;
  void SetUp() override {
    write_file(scratch / "packets.jsonl", packets);
    config = R"({"file_path":")" + (scratch / "packets.jsonl").string() + R"(","format":"jsonl"})";
  }
};

// The successful init must have made more than 3 allocations, so several distinct failure points
// were exercised.
TEST_F(ReplaySourceAllocationFailure, InitReportsEveryFailureThroughTheErrorCallback) {
  EXPECT_GT(expect_reporting_init_failures(plumo_source_init, plumo_source_release, config.c_str()),
            3u);
}

// Packet callback: counts each delivered packet into the int passed as context.
void count_packet(void*, void* context, plumo_packet_t) { ++*static_cast<int*>(context); }

// The three-callback overload runs the first lambda unarmed before every attempt, so each start
// meets a freshly initialized instance.
TEST_F(ReplaySourceAllocationFailure, StartRecordsEveryFailure) {
  void* handle = nullptr;
  int packets_seen = 0;
  int32_t result = -1;
  const uint64_t allocations = for_each_failing_allocation(
      [&] {  // a fresh instance for every attempt, made while nothing is injected
        // Releases the instance left by the previous attempt; on the first attempt the handle is
        // still null.
        if (handle != nullptr) plumo_source_release(handle);
        handle = nullptr;
        packets_seen = 0;
        ASSERT_EQ(plumo_source_init(&handle, init_record(config.c_str())), PLUMO_OK);
      },
      [&] { result = plumo_source_start(handle, &packets_seen, count_packet); },
      [&](uint64_t k) {
        EXPECT_EQ(result, PLUMO_FAILED) << "allocation " << k;
        // A start that hit an injected failure must not have delivered all three packet lines of
        // the file.
        EXPECT_LT(packets_seen, 3) << "allocation " << k;
        call_record error;
        // The failed callback runs with no injection armed, so the call_record's own allocations
        // do not count.
        plumo_source_get_last_error(handle, &error, &call_record::store);
        EXPECT_EQ(error.message, "std::bad_alloc") << "allocation " << k;
        EXPECT_EQ(error.code, PLUMO_FAILED);
      });
  EXPECT_GT(allocations, 5u);
  EXPECT_EQ(result, PLUMO_OK);
  // The successful run delivers the three packet lines; the blank line in the file adds none.
  EXPECT_EQ(packets_seen, 3);
  plumo_source_release(handle);
}

}  // namespace
}  // namespace plumo::testing
