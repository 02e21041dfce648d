// Allocation failures at every allocation of the stdout sink's init and data calls.
#include <gtest/gtest.h>
#include <plumo/plumo.h>

#include <string>

#include "alloc_failure.hpp"
#include "packets.hpp"
#include "stdout_redirect.hpp"

namespace plumo::testing {
namespace {

TEST(StdoutSinkAllocationFailure, InitReportsEveryFailureThroughTheErrorCallback) {
  EXPECT_GT(expect_reporting_init_failures(
                plumo_sink_init, plumo_sink_release,
                R"({"output_packet_types":["binary","network","tls","ascii"],"x":[{"y":null}]})"),
            5u);
}

// Runs one data call with standard output sent to /dev/null (the redirection itself allocates
// nothing, so the injection counts the sink's allocations alone).
int32_t quiet_data(void* handle, const plumo_packet_t& packet) {
  const stdout_redirect discard("/dev/null");
  return plumo_sink_data(handle, nullptr, nullptr, packet);
}

TEST(StdoutSinkAllocationFailure, DataCallsRecordEveryFailureAndRecover) {
  const std::string payload(3000, '\x5a');
  const char* const details =
      R"({"ip":{"src":"10.0.0.1","dst":"10.0.0.2","ttl":64},"udp":[53,33000],"note":"caf\u00e9"})";
  for (const char* kind : {"network", "ascii"}) {
    SCOPED_TRACE(kind);
    void* handle = nullptr;  // a fresh instance: its line buffer has not grown yet
    ASSERT_EQ(plumo_sink_init(&handle, init_record(nullptr)), PLUMO_OK);
    const plumo_packet_t packet = make_packet(kind, "TEST_DATA", payload, details);
    int32_t result = -1;
    const uint64_t allocations = for_each_failing_allocation(
        [&] { result = quiet_data(handle, packet); },
        [&](uint64_t k) {
          EXPECT_EQ(result, PLUMO_FAILED) << "allocation " << k;
          call_record error;
          plumo_sink_get_last_error(handle, &error, &call_record::store);
          EXPECT_EQ(error.message, "std::bad_alloc") << "allocation " << k;
        });
    EXPECT_EQ(result, PLUMO_OK);
    EXPECT_GT(allocations, 0u);  // the first line grows the buffer; details parse
    plumo_sink_release(handle);
  }
}

}  // namespace
}  // namespace plumo::testing
