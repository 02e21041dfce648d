// Allocation failures at every allocation of the ASCII file sink's init and data calls.
#include <gtest/gtest.h>
#include <plumo/plumo.h>

#include <string>

#include "alloc_failure.hpp"
#include "packets.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

class AsciiFileSinkAllocationFailure : public ::testing::Test {
 protected:
  temp_dir scratch;
  // A path with directories to create, and keys to read and ignore, so that init allocates
  // on every step it takes.
  const std::string config =
      R"({"file_path":")" + (scratch / "a/b/trace.txt").string() +
      R"(","minimum_fs_capacity":1.5,"ignored":[1,{"k":"a string longer than the inline buffer"}]})";
};

TEST_F(AsciiFileSinkAllocationFailure, InitReportsEveryFailureThroughTheErrorCallback) {
  EXPECT_GT(expect_reporting_init_failures(plumo_sink_init, plumo_sink_release, config.c_str()),
            10u);
}

// A record is assembled on the stack and written from the payload: nothing to fail.
TEST_F(AsciiFileSinkAllocationFailure, DataCallsAllocateNothing) {
  void* handle = nullptr;
  ASSERT_EQ(plumo_sink_init(&handle, init_record(config.c_str())), PLUMO_OK);
  for (const int64_t timestamp : {int64_t{3723004005}, int64_t{-3723004005}}) {
    const std::string payload(5000, 'x');  // longer than the copied-record limit
    const plumo_packet_t packet = text_packet(payload, 1, timestamp);
    int32_t result = -1;
    EXPECT_EQ(for_each_failing_allocation(
                  [&] { result = plumo_sink_data(handle, nullptr, nullptr, packet); },
                  [](uint64_t k) { ADD_FAILURE() << "allocation " << k; }),
              0u);
    EXPECT_EQ(result, PLUMO_OK);
  }
  plumo_sink_release(handle);
  EXPECT_EQ(read_file(scratch / "a/b/trace.txt").size(), 2 * (18 + 5000));
}

}  // namespace
}  // namespace plumo::testing
