// plumo-test-sink through its loaded .plumo file.
#include <gtest/gtest.h>

#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

// Each test gets a freshly loaded sink plug-in. The log is the progress context for every data()
// call.
class TestSink : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-test-sink"};
  // Declared after `plugin`, so the plugin is already constructed when this reference is bound.
  const host::sink_exports& sink = plugin.sink();
  callback_log log;

  // Progress from each call is appended to log.progress, since the log is passed as the context.
  int32_t data(void* handle, const char* format = "TEST_DATA") {
    return sink.data(handle, &log, &callback_log::on_progress, test_packet(format));
  }
};

TEST_F(TestSink, PublishesEmptySchemaAndVersion) { expect_schema_and_version(plugin, ""); }

// None of these texts is a JSON object carrying known keys, and all of them fall back to the
// defaults. Each data call reports exactly one progress step, {"TEST_DATA", 1}.
TEST_F(TestSink, DefaultsAcceptTestFormatWithOneProgressStepEach) {
  for (const char* text : {static_cast<const char*>(nullptr), "", "[1,2]", "7", "\"x\"", "null",
                           "{\"unknown\":true}"}) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    // The fixture log is shared across iterations, so it is reset to count each case's three steps
    // alone.
    log = {};
    void* handle = plugin.must_init(text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data(handle), PLUMO_OK);
    EXPECT_EQ(log.progress, std::vector<progress_report>(3, {"TEST_DATA", 1}));
    EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
    EXPECT_TRUE(log.init_errors.empty());
    EXPECT_TRUE(log.logs.empty());
  }
}

// Covers malformed JSON, trailing text, comments and single quotes, a produce_init_error key of
// any value, and produce_error_at_packet values of the wrong type or outside 32 bits. Examples of
// the last are 3e10 and a value below the int32 range.
TEST_F(TestSink, FailedInitReturns100SilentlyAndLeavesHandleUntouched) {
  for (const char* text :
       {" ", "{", "{\"a\":1} x", "{\"a\":1,}", "// c\n{}", "{'a':1}",
        "{\"produce_init_error\":false}", "{\"produce_init_error\":null}",
        "{\"produce_error_at_packet\":\"2\"}", "{\"produce_error_at_packet\":null}",
        "{\"produce_error_at_packet\":[1]}", "{\"produce_error_at_packet\":{}}",
        "{\"produce_error_at_packet\":3e10}", "{\"produce_error_at_packet\":-2147483649.5}"}) {
    SCOPED_TRACE(text);
    // The handle starts as a recognisable non-null pointer, so any write by a failed init would
    // show.
    void* handle = &log;
    EXPECT_EQ(plugin.init(text, &handle, log), PLUMO_FAILED);
    EXPECT_EQ(handle, &log);
    EXPECT_TRUE(log.init_errors.empty());
    EXPECT_TRUE(log.logs.empty());
  }
}

// Holds an init text and the expected results of that many consecutive data calls.
struct injection_case {
  const char* init_text;
  std::vector<int32_t> results;
};

// The value is a zero-based call index. 0 fails the first call and 2 fails the third. true reads
// as 1 and false as 0, and fractions truncate toward zero: 2.9 becomes 2 and -0.5 becomes 0.
// 4294967297 is 2^32 + 1, so it keeps 1. Only that one call fails, and the record stays
// afterwards.
TEST_F(TestSink, InjectsExactlyOneFailureAtTheChosenCall) {
  const std::vector<injection_case> cases = {
      {"{\"produce_error_at_packet\":0}", {100, 0, 0}},
      {"{\"produce_error_at_packet\":2}", {0, 0, 100, 0}},
      {"{\"produce_error_at_packet\":true}", {0, 100, 0}},
      {"{\"produce_error_at_packet\":false}", {100, 0}},
      {"{\"produce_error_at_packet\":2.9}", {0, 0, 100, 0}},
      {"{\"produce_error_at_packet\":-0.5}", {100, 0}},
      {"{\"produce_error_at_packet\":4294967297}", {0, 100, 0}},  // keeps the low 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_text);
    void* handle = plugin.must_init(c.init_text);
    std::vector<int32_t> results;
    for (size_t i = 0; i < c.results.size(); ++i) results.push_back(data(handle));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(plugin.last_error(handle), (message_report{"generated error", 100}));
  }
}

TEST_F(TestSink, NoFailureWithoutInjectionKeepsLastErrorEmpty) {
  // -1 never matches a call index, so no call fails.
  void* handle = plugin.must_init("{\"produce_error_at_packet\":-1}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data(handle), PLUMO_OK);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
}

// The format must match "TEST_DATA" exactly: case, trailing space, truncation and embedded newline
// all fail. These failures leave the last-error record empty and do not stop a later correct call.
TEST_F(TestSink, WrongFormatFailsWithoutRecord) {
  void* handle = plugin.must_init();
  for (const char* format : {"test_data", "TEST_DATA ", "TEST_DAT", "", "TEST_DATA\nx"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(data(handle, format), PLUMO_FAILED);
  }
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
  EXPECT_EQ(log.progress.size(), 5u);  // progress comes before the check
  EXPECT_EQ(data(handle), PLUMO_OK);
}

// Wrong-format calls 0 and 1 fail without a record but still advance the counter. Call 2 is the
// injected one, which fails and records.
TEST_F(TestSink, WrongFormatCallsCountTowardTheInjectedCall) {
  void* handle = plugin.must_init("{\"produce_error_at_packet\":2}");
  EXPECT_EQ(data(handle, "x"), PLUMO_FAILED);
  EXPECT_EQ(data(handle, "x"), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
  EXPECT_EQ(data(handle), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"generated error", 100}));
  EXPECT_EQ(data(handle), PLUMO_OK);
}

// With index 1, call 0 fails on format alone. Call 1 fails by injection, even with a wrong format.
// The record survives the successful call that follows.
TEST_F(TestSink, InjectedCallFailsEvenWithWrongFormatAndRecordSurvives) {
  void* handle = plugin.must_init("{\"produce_error_at_packet\":1}");
  EXPECT_EQ(data(handle, "nope"), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
  EXPECT_EQ(data(handle, "nope"), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"generated error", 100}));
  EXPECT_EQ(data(handle), PLUMO_OK);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"generated error", 100}));
}

// Without a progress callback the results are unchanged: the injected second call fails, a wrong
// format fails, and nothing reaches the log.
TEST_F(TestSink, NullProgressCallbackChangesNoResult) {
  void* handle = plugin.must_init("{\"produce_error_at_packet\":1}");
  EXPECT_EQ(sink.data(handle, &log, nullptr, test_packet()), PLUMO_OK);
  EXPECT_EQ(sink.data(handle, &log, nullptr, test_packet()), PLUMO_FAILED);
  EXPECT_EQ(sink.data(handle, &log, nullptr, test_packet("x")), PLUMO_FAILED);
  EXPECT_EQ(sink.data(handle, &log, nullptr, test_packet()), PLUMO_OK);
  EXPECT_TRUE(log.progress.empty());
}

// Cancelling does not reset the call counter. Index 1 still hits the call right after the first
// cancel, and later calls succeed.
TEST_F(TestSink, CancelChangesNothing) {
  void* handle = plugin.must_init("{\"produce_error_at_packet\":1}");
  EXPECT_EQ(data(handle), PLUMO_OK);
  sink.cancel(handle);
  EXPECT_EQ(data(handle), PLUMO_FAILED);
  sink.cancel(handle);
  EXPECT_EQ(data(handle), PLUMO_OK);
}

TEST_F(TestSink, ReadsOnlyTheFormatSlot) {
  void* handle = plugin.must_init();
  // Value-initialised, so every field other than those set below is zero or null, including the
  // data pointer.
  plumo_packet_t packet{};
  packet.format = "TEST_DATA";
  packet.data_size = 1000;  // with a null data pointer: must not be touched
  packet.timestamp_unit = 77;
  EXPECT_EQ(sink.data(handle, &log, nullptr, packet), PLUMO_OK);
}

// Index 0 spends the injection on the first call. The two throwing callbacks then make calls 1 and
// 2 fail without replacing the injected record. A normal call afterwards succeeds.
TEST_F(TestSink, ThrowingProgressCallbackFailsQuietly) {
  void* handle = plugin.must_init("{\"produce_error_at_packet\":0}");
  EXPECT_EQ(data(handle), PLUMO_FAILED);  // the injected call records its failure
  for (auto progress :
       {&throwing_callbacks::progress, &throwing_callbacks::non_standard_progress}) {
    EXPECT_EQ(sink.data(handle, &log, progress, test_packet()), PLUMO_FAILED);
  }
  EXPECT_EQ(plugin.last_error(handle), (message_report{"generated error", 100}));
  EXPECT_EQ(data(handle), PLUMO_OK);
}

// release(nullptr) returns OK. The two handles keep separate call counters, so injecting into the
// first does not affect the second.
TEST_F(TestSink, ReleaseAcceptsNullAndInstancesAreIndependent) {
  EXPECT_EQ(sink.release(nullptr), PLUMO_OK);
  void* first = plugin.must_init("{\"produce_error_at_packet\":0}");
  void* second = plugin.must_init();
  EXPECT_NE(first, second);
  EXPECT_EQ(data(second), PLUMO_OK);
  EXPECT_EQ(data(first), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(second), (message_report{"", 0}));
  // Going through the plugin removes `first` from its kept handles, so only `second` is released
  // at teardown.
  plugin.release(first);
  EXPECT_EQ(data(second), PLUMO_OK);
}

}  // namespace
}  // namespace plumo::testing
