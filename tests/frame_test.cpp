// The export frames, driven directly with a small instance type.
#include <gtest/gtest.h>
#include <plumo/frame.hpp>

#include <functional>
#include <memory>
#include <new>

#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

// Holds only what the frame functions read and write on an instance: the last-error pair and the
// stop flag. destroyed counts destructor runs across all instances.
struct fake_instance {
  std::string last_error_message;
  int32_t last_error_code = 0;
  std::atomic<bool> stop_requested{false};
  // Static and shared by every instance, so each test that counts destructions resets it first.
  static inline int destroyed = 0;
  ~fake_instance() { ++destroyed; }
};

// Derives from nothing, so it exercises the frames' catch-all branches rather than their
// std::exception ones.
struct not_a_std_exception {};

TEST(ReportingInit, SuccessStoresHandleAndReportsNothing) {
  callback_log log;
  void* handle = nullptr;
  const auto result = frame::reporting_init(&handle, log.init_record(nullptr), "fixed",
                                            [] { return std::make_unique<fake_instance>(); });
  EXPECT_EQ(result, PLUMO_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(log.init_errors.empty());
  // Releasing the stored handle both checks the release path and frees the instance init created.
  EXPECT_EQ(frame::release<fake_instance>(handle), PLUMO_OK);
}

TEST(ReportingInit, FailuresCallTheErrorCallbackOnceWithCodeOne) {
  struct failure_case {
    std::function<std::unique_ptr<fake_instance>()> work;
    const char* message;
  };
  const std::vector<failure_case> cases = {
      {[]() -> std::unique_ptr<fake_instance> { throw std::runtime_error("bad key"); }, "bad key"},
      {[]() -> std::unique_ptr<fake_instance> { throw std::bad_alloc(); }, "std::bad_alloc"},
      {[]() -> std::unique_ptr<fake_instance> { throw not_a_std_exception(); }, "fixed text"},
      {[]() -> std::unique_ptr<fake_instance> {
         auto partly_built = std::make_unique<fake_instance>();
         throw 3;
       },
       "fixed text"},
  };
  for (const auto& c : cases) {
    callback_log log;
    // Starts non-null, so the check below proves that a failed init leaves the handle unchanged
    // rather than nulling it.
    void* handle = &log;
    // Reset each pass, so the final count reflects the last case alone.
    fake_instance::destroyed = 0;
    EXPECT_EQ(frame::reporting_init(&handle, log.init_record("{}"), "fixed text", c.work),
              PLUMO_INIT_FAILED);
    EXPECT_EQ(handle, &log);
    EXPECT_EQ(log.init_errors, (std::vector<message_report>{{c.message, 1}}));
    // The error callback ran once and received the log as its context pointer.
    EXPECT_EQ(log.error_contexts, std::vector<void*>{&log});
    EXPECT_TRUE(log.logs.empty());
  }
  // Only the last case constructs an instance. The count of 1 shows that unwinding destroyed it
  // once and that nothing leaked into the handle.
  EXPECT_EQ(fake_instance::destroyed, 1);  // the partly built instance of the last case
}

TEST(ReportingInit, ThrowingErrorCallbackStillFailsInit) {
  // Zero-initialised, so apart from the throwing error callback every field is null.
  plumo_plugin_init_parameters_t record{};
  record.error_callback = [](void*, const char*, int32_t) { throw std::runtime_error("host"); };
  void* handle = nullptr;
  // The host's callback throws while the failure is being reported. Init must still return
  // PLUMO_INIT_FAILED and leave the handle null.
  EXPECT_EQ(frame::reporting_init(&handle, record, "fixed",
                                  []() -> std::unique_ptr<fake_instance> { throw 1; }),
            PLUMO_INIT_FAILED);
  EXPECT_EQ(handle, nullptr);
}

TEST(SilentInit, AnyFailureIs100AndHandleUntouched) {
  void* handle = nullptr;
  EXPECT_EQ(frame::silent_init(&handle,
                               []() -> std::unique_ptr<fake_instance> { throw std::bad_alloc(); }),
            PLUMO_FAILED);
  // Even a thrown string literal is caught and turned into PLUMO_FAILED.
  EXPECT_EQ(frame::silent_init(&handle, []() -> std::unique_ptr<fake_instance> { throw "text"; }),
            PLUMO_FAILED);
  EXPECT_EQ(handle, nullptr);
  // Only a success writes the handle, which is why it is released afterwards.
  EXPECT_EQ(frame::silent_init(&handle, [] { return std::make_unique<fake_instance>(); }),
            PLUMO_OK);
  EXPECT_EQ(frame::release<fake_instance>(handle), PLUMO_OK);
}

TEST(RecordingData, FailuresReplaceTheRecordSuccessLeavesIt) {
  fake_instance instance;
  EXPECT_EQ(frame::recording_data(instance, [] { return PLUMO_OK; }), PLUMO_OK);
  EXPECT_EQ(instance.last_error_message, "");
  EXPECT_EQ(instance.last_error_code, 0);
  EXPECT_EQ(frame::recording_data(instance, []() -> int32_t { throw std::logic_error("first"); }),
            PLUMO_FAILED);
  EXPECT_EQ(instance.last_error_message, "first");
  EXPECT_EQ(instance.last_error_code, 100);
  // A later success keeps the earlier record, so "first" is still the message after it.
  EXPECT_EQ(frame::recording_data(instance, [] { return PLUMO_OK; }), PLUMO_OK);
  EXPECT_EQ(instance.last_error_message, "first");
  EXPECT_EQ(frame::recording_data(instance, []() -> int32_t { throw not_a_std_exception(); }),
            PLUMO_FAILED);
  // A non-standard exception replaces the message with "unknown error" and sets the code to 100.
  EXPECT_EQ(instance.last_error_message, "unknown error");
  EXPECT_EQ(instance.last_error_code, 100);
}

TEST(QuietData, AnyFailureIs100AndRecordUntouched) {
  // There is no instance here, so failures only map to PLUMO_FAILED and no record is kept.
  EXPECT_EQ(frame::quiet_data([]() -> int32_t { throw std::runtime_error("x"); }), PLUMO_FAILED);
  EXPECT_EQ(frame::quiet_data([]() -> int32_t { throw 5; }), PLUMO_FAILED);
  EXPECT_EQ(frame::quiet_data([] { return PLUMO_OK; }), PLUMO_OK);
}

TEST(QueryFrames, CallTheCallbackOnceAndTurnThrowsInto100) {
  callback_log log;
  EXPECT_EQ(frame::schema(&log, &callback_log::on_schema, "{}"), PLUMO_OK);
  EXPECT_EQ(log.schemas, std::vector<std::string>{"{}"});
  EXPECT_EQ(frame::version(&log, &callback_log::on_version), PLUMO_OK);
  ASSERT_EQ(log.versions.size(), 1u);
  // The version the frame passes on has minor number 14.
  EXPECT_EQ(log.versions[0].minor, 14u);
  // A static counter shared by the three throwing callbacks, reset before they run.
  throwing_callbacks::calls = 0;
  EXPECT_EQ(frame::schema(nullptr, &throwing_callbacks::schema, ""), PLUMO_FAILED);
  EXPECT_EQ(frame::version(nullptr, &throwing_callbacks::version), PLUMO_FAILED);
  fake_instance instance;
  // Its return value is not checked. A throw escaping this call would fail the test, so the call
  // itself shows the callback's exception is caught.
  frame::last_error<fake_instance>(&instance, nullptr, &throwing_callbacks::last_error);
  // Three calls in total across the schema, version and last_error frames.
  EXPECT_EQ(throwing_callbacks::calls, 3);
}

TEST(StopAndRelease, StopSetsTheFlagReleaseAcceptsNull) {
  fake_instance instance;
  EXPECT_EQ(frame::stop<fake_instance>(&instance), PLUMO_OK);
  EXPECT_TRUE(instance.stop_requested.load());
  // A null handle is accepted and reported as success.
  EXPECT_EQ(frame::release<fake_instance>(nullptr), PLUMO_OK);
}

}  // namespace
}  // namespace plumo::testing
