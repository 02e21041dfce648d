// Allocation failures at every allocation of the test plug-ins' init, data and start calls.
#include <gtest/gtest.h>
#include <plumo/plumo.h>

#include <stdexcept>
#include <string>

#include "alloc_failure.hpp"

namespace plumo::testing {
namespace {

// Large enough that parsing allocates many times (keys, nested values, long strings).
const char* const representative_init =
    "{\"produce_error_at_packet\":3,\"generate_item_count\":1000,"
    "\"ignored\":[1,2.5,\"a string long enough to leave the inline buffer\",{\"k\":null}]}";

// Init parameters with only the text set; value initialization leaves every callback and context
// null.
plumo_plugin_init_parameters_t record(const char* text) {
  plumo_plugin_init_parameters_t parameters{};
  parameters.init_parameters = text;
  return parameters;
}

// Holds what a last-error query reported; code stays -1 if the callback never ran.
struct last_error {
  std::string message;
  int32_t code = -1;
};

// Copying into std::string allocates, so this is only called from the failed callbacks or after
// the driver returns, when nothing is armed.
void read_last_error(void* context, const char* message, int32_t code) {
  *static_cast<last_error*>(context) = {message, code};
}

// Init takes a template parameter so one helper serves both plumo_sink_init and plumo_source_init.
template <typename Init>
void expect_silent_init_failures(Init init, plumo_handle_export_t release) {
  int marker = 0;
  void* handle = nullptr;
  int32_t result = -1;
  const uint64_t allocations = for_each_failing_allocation(
      [&] {
        // Each attempt points the handle at a marker, so a failed init that wrote the handle shows
        // up as a mismatch.
        handle = &marker;
        result = init(&handle, record(representative_init));
      },
      [&](uint64_t k) {
        EXPECT_EQ(result, PLUMO_FAILED) << "allocation " << k;
        EXPECT_EQ(handle, &marker) << "allocation " << k;
      });
  EXPECT_GT(allocations, 5u);
  // The driver ends only on a run without an injected failure, so that run's init must have
  // succeeded and produced a handle to release.
  ASSERT_EQ(result, PLUMO_OK);
  EXPECT_EQ(release(handle), PLUMO_OK);
}

TEST(AllocationFailure, TestSinkInitFailsWith100AtEveryAllocation) {
  expect_silent_init_failures(plumo_sink_init, plumo_sink_release);
}

TEST(AllocationFailure, TestSourceInitFailsWith100AtEveryAllocation) {
  expect_silent_init_failures(plumo_source_init, plumo_source_release);
}

TEST(AllocationFailure, TestSinkDataAndInjectedFailureAllocateNothing) {
  void* handle = nullptr;
  // With produce_error_at_packet 0 the first data call fails with "generated error", as the checks
  // below show.
  ASSERT_EQ(plumo_sink_init(&handle, record("{\"produce_error_at_packet\":0}")), PLUMO_OK);
  plumo_packet_t packet{};
  packet.format = "TEST_DATA";
  int32_t result = -1;
  auto no_failure_expected = [](uint64_t k) { ADD_FAILURE() << "allocation " << k; };
  // Zero means the first run, armed at the first allocation, allocated nothing, even though the
  // call fails by configuration.
  EXPECT_EQ(
      for_each_failing_allocation(
          [&] { result = plumo_sink_data(handle, nullptr, nullptr, packet); }, no_failure_expected),
      0u);
  EXPECT_EQ(result, PLUMO_FAILED);  // the injected call, recorded without allocating
  last_error error;
  plumo_sink_get_last_error(handle, &error, read_last_error);
  EXPECT_EQ(error.message, "generated error");
  // The next packet passes the configured error point and succeeds, again without allocating.
  EXPECT_EQ(
      for_each_failing_allocation(
          [&] { result = plumo_sink_data(handle, nullptr, nullptr, packet); }, no_failure_expected),
      0u);
  EXPECT_EQ(result, PLUMO_OK);
  plumo_sink_release(handle);
}

// The long message needs heap memory rather than a short-string buffer, so copying it into the
// error record allocates.
void throw_from_host(void*, void*, plumo_packet_t) {
  throw std::runtime_error("a host failure whose text does not fit a short string");
}

TEST(AllocationFailure, TestSourceStartRecordsEveryFailureAndRecovers) {
  void* handle = nullptr;
  ASSERT_EQ(plumo_source_init(&handle, record("{\"generate_item_count\":1000}")), PLUMO_OK);
  int32_t result = -1;
  // The host's exception and the copy of its text into the record are the allocations.
  const uint64_t allocations = for_each_failing_allocation(
      [&] { result = plumo_source_start(handle, nullptr, throw_from_host); },
      [&](uint64_t k) {
        EXPECT_EQ(result, PLUMO_FAILED) << "allocation " << k;
        last_error error;
        plumo_source_get_last_error(handle, &error, read_last_error);
        EXPECT_EQ(error.message, "std::bad_alloc") << "allocation " << k;
        EXPECT_EQ(error.code, PLUMO_FAILED);
      });
  EXPECT_GE(allocations, 1u);
  // The final, uninjected run still fails, but with the host's own exception recorded instead of
  // std::bad_alloc.
  EXPECT_EQ(result, PLUMO_FAILED);
  last_error error;
  plumo_source_get_last_error(handle, &error, read_last_error);
  EXPECT_EQ(error.message, "a host failure whose text does not fit a short string");
  // The loop itself allocates nothing: a normal start runs through without a failure.
  auto stop_at_once = [](void* source, void*, plumo_packet_t) { plumo_source_stop(source); };
  // stop_at_once stops the source from inside its first callback, so start returns PLUMO_OK after
  // a run that allocates nothing.
  EXPECT_EQ(for_each_failing_allocation(
                [&] { result = plumo_source_start(handle, nullptr, stop_at_once); },
                [](uint64_t k) { ADD_FAILURE() << "allocation " << k; }),
            0u);
  EXPECT_EQ(result, PLUMO_OK);
  plumo_source_release(handle);
}

}  // namespace
}  // namespace plumo::testing
