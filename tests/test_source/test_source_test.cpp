// plumo-test-source through its loaded .plumo file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "plugin_harness.hpp"

namespace plumo::testing {
namespace {

// Timestamps of the default list, in the order a start sends them when no item count is given.
const std::vector<int64_t> default_timestamps = {96920102142, 97877609222, 98417892608,
                                                 98778825622};

// Collects the packets a start hands over; optionally stops the source at a chosen packet.
struct packet_collector {
  // Needed to call stop on the same source from inside the data callback.
  const host::source_exports* source = nullptr;
  std::vector<received_packet> packets;
  // Zero-based index of the packet after which stop is called. SIZE_MAX is never reached, so stop
  // is never called.
  size_t stop_at = SIZE_MAX;

  // Copies every pointed-to field into owned storage, so a record can be checked after the
  // callback returns. A null metadata pointer is stored as "" with has_metadata false.
  static void on_packet(void* source_handle, void* context, plumo_packet_t packet) {
    auto& self = *static_cast<packet_collector*>(context);
    received_packet copy{source_handle,
                         packet,
                         {},
                         packet.format,
                         packet.packet_type,
                         packet.metadata != nullptr ? packet.metadata : "",
                         packet.metadata != nullptr};
    // Copies exactly data_size bytes from the data pointer.
    copy.payload.assign(packet.data, packet.data + packet.data_size);
    self.packets.push_back(std::move(copy));
    // The packet is stored before stop is called. With stop_at 1, stop follows the second packet.
    if (self.packets.size() - 1 == self.stop_at) self.source->stop(source_handle);
  }

  // Packets accumulate across starts, so this lists every timestamp received since the last clear.
  std::vector<int64_t> timestamps() const {
    std::vector<int64_t> result;
    for (const auto& p : packets) result.push_back(p.packet.timestamp);
    return result;
  }
};

class TestSource : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-test-source"};
  const host::source_exports& source = plugin.source();
  // `source` is declared before the collector, so the pointer refers to an already bound
  // reference.
  packet_collector collector{&source, {}, SIZE_MAX};

  // The collector is passed as context, so on_packet can find it.
  int32_t start(void* handle) {
    return source.start(handle, &collector, &packet_collector::on_packet);
  }
};

TEST_F(TestSource, PublishesEmptySchemaAndVersion) { expect_schema_and_version(plugin, ""); }

// Non-object texts fall back to the default list. The first start sends its four packets. The
// second start returns OK, sends nothing and leaves the count at 4, because the list is exhausted.
TEST_F(TestSource, DefaultListSendsFourPacketsThenIsExhausted) {
  for (const char* text :
       {static_cast<const char*>(nullptr), "", "[3]", "12", "\"s\"", "null", "{\"other\":1}"}) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    collector.packets.clear();
    void* handle = plugin.must_init(text);
    EXPECT_EQ(start(handle), PLUMO_OK);
    EXPECT_EQ(collector.timestamps(), default_timestamps);
    EXPECT_EQ(start(handle), PLUMO_OK);
    EXPECT_EQ(collector.packets.size(), 4u);
    EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
  }
}

// Each default packet names its handle as the source and carries the one-byte payload {1}. Padding
// and reserved fields are zero and details is null. Its metadata data_size, 4, equals the list
// length.
TEST_F(TestSource, EveryPacketHasTheTestLayout) {
  void* handle = plugin.must_init();
  ASSERT_EQ(start(handle), PLUMO_OK);
  ASSERT_EQ(collector.packets.size(), 4u);
  for (const auto& p : collector.packets) {
    EXPECT_EQ(p.source, handle);
    EXPECT_EQ(p.payload, std::vector<uint8_t>{1});
    EXPECT_EQ(p.packet.data_size, 1u);
    EXPECT_EQ(p.packet.pad0, 0u);
    EXPECT_EQ(p.format, "TEST_DATA");
    EXPECT_EQ(p.packet_type, "json");
    EXPECT_EQ(p.packet.timestamp_unit, 1);
    EXPECT_EQ(p.packet.pad1, 0u);
    EXPECT_TRUE(p.has_metadata);
    EXPECT_EQ(p.metadata, "{\"data_size\":4}");
    EXPECT_EQ(p.packet.reserved, 0u);
    EXPECT_EQ(p.packet.details, nullptr);
  }
}

struct count_case {
  const char* init_text;
  std::vector<int64_t> timestamps;
  const char* metadata;
};

// A count of N gives timestamps 0 to N-1, and its metadata data_size is N. Fractions truncate
// toward zero: 2.7 becomes 2 and -0.9 becomes 0. A count of 0 sends no packets, so its metadata
// string is never compared.
TEST_F(TestSource, CountedListsAreZeroToCountMinusOne) {
  const std::vector<count_case> cases = {
      {"{\"generate_item_count\":3}", {0, 1, 2}, "{\"data_size\":3}"},
      {"{\"generate_item_count\":0}", {}, ""},
      {"{\"generate_item_count\":2.7}", {0, 1}, "{\"data_size\":2}"},
      {"{\"generate_item_count\":-0.9}", {}, ""},
      {"{\"generate_item_count\":1}", {0}, "{\"data_size\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_text);
    collector.packets.clear();
    void* handle = plugin.must_init(c.init_text);
    EXPECT_EQ(start(handle), PLUMO_OK);
    EXPECT_EQ(collector.timestamps(), c.timestamps);
    for (const auto& p : collector.packets) EXPECT_EQ(p.metadata, c.metadata);
  }
}

// The count is the largest 32-bit unsigned value. Stopping at index 2 ends the start after three
// packets, and the metadata still reports the full count.
TEST_F(TestSource, HugeCountNeedsNoMemoryAndCarriesItsSize) {
  void* handle = plugin.must_init("{\"generate_item_count\":4294967295}");
  collector.stop_at = 2;
  EXPECT_EQ(start(handle), PLUMO_OK);
  EXPECT_EQ(collector.timestamps(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(collector.packets[0].metadata, "{\"data_size\":4294967295}");
}

// Adds to the sink's failure list a second document after the first, and counts that are booleans,
// strings, null, arrays, out of range or negative fractions.
TEST_F(TestSource, FailedInitReturns100AndLeavesHandleUntouched) {
  for (const char* text :
       {" ", "{", "{}{}", "{\"a\":1,}", "/*c*/{}", "{\"generate_item_count\":true}",
        "{\"generate_item_count\":\"3\"}", "{\"generate_item_count\":null}",
        "{\"generate_item_count\":[3]}",
        "{\"generate_item_count\":4294967296}",  // above the 32-bit index
        "{\"generate_item_count\":-1}",          // reads as 2^64 - 1
        "{\"generate_item_count\":1e300}", "{\"generate_item_count\":-1.5}",
        "{\"produce_error_at_packet\":\"1\"}", "{\"produce_error_at_packet\":null}",
        "{\"produce_error_at_packet\":1e12}", "{\"produce_init_error\":false}"}) {
    SCOPED_TRACE(text);
    // A fresh log per case keeps each case's callback checks separate.
    callback_log log;
    void* handle = &log;
    EXPECT_EQ(plugin.init(text, &handle, log), PLUMO_FAILED);
    EXPECT_EQ(handle, &log);
    EXPECT_TRUE(log.init_errors.empty());
    EXPECT_TRUE(log.logs.empty());
  }
}

// produce_init_error fails the init even together with blocking_init. The overload without a log
// is used, and the handle stays null.
TEST_F(TestSource, InitErrorFailsBeforeTheBlockingWait) {
  void* handle = nullptr;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(plugin.init("{\"blocking_init\":1,\"produce_init_error\":null}", &handle),
            PLUMO_FAILED);
  // Had it waited, at least 50 ms would have passed.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));
  EXPECT_EQ(handle, nullptr);
}

// blocking_init waits whatever its value, as false and null both show. The handle still starts
// normally afterwards.
TEST_F(TestSource, BlockingInitWaitsFiftyMilliseconds) {
  for (const char* text : {"{\"blocking_init\":false}", "{\"blocking_init\":null}"}) {
    const auto began = std::chrono::steady_clock::now();
    void* handle = plugin.must_init(text);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));
    EXPECT_EQ(start(handle), PLUMO_OK);
  }
}

// Holds an init text, the timestamps delivered before any failure, and the result expected from
// start.
struct error_case {
  const char* init_text;
  std::vector<int64_t> timestamps;
  int32_t result;
};

TEST_F(TestSource, InjectedFailureStopsAtTheChosenPacketForGood) {
  const std::vector<error_case> cases = {
      {"{\"produce_error_at_packet\":2}", {96920102142, 97877609222}, 100},
      {"{\"produce_error_at_packet\":0}", {}, 100},
      {"{\"produce_error_at_packet\":true}", {96920102142}, 100},
      {"{\"produce_error_at_packet\":false}", {}, 100},
      {"{\"produce_error_at_packet\":1.9}", {96920102142}, 100},
      {"{\"produce_error_at_packet\":4}", default_timestamps, 0},
      {"{\"produce_error_at_packet\":-1}", default_timestamps, 0},
      {"{\"produce_error_at_packet\":4294967298}", {96920102142, 97877609222}, 100},
      {"{\"generate_item_count\":5,\"produce_error_at_packet\":3}", {0, 1, 2}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_text);
    collector.packets.clear();
    void* handle = plugin.must_init(c.init_text);
    EXPECT_EQ(start(handle), c.result);
    EXPECT_EQ(collector.timestamps(), c.timestamps);
    // Successful cases must leave the record empty. Failed cases carry "generated error" with code
    // 100.
    const message_report expected =
        c.result == PLUMO_OK ? message_report{"", 0} : message_report{"generated error", 100};
    EXPECT_EQ(plugin.last_error(handle), expected);
    // Another start fails at once (or finds the list exhausted) without sending anything.
    EXPECT_EQ(start(handle), c.result);
    EXPECT_EQ(collector.timestamps(), c.timestamps);
    EXPECT_EQ(plugin.last_error(handle), expected);
  }
}

// With stop_at 1, start returns OK after the second packet. The next start resumes at the third,
// so the total matches the default list.
TEST_F(TestSource, StopFromTheCallbackEndsAfterThatPacketAndStartResumes) {
  void* handle = plugin.must_init();
  collector.stop_at = 1;
  EXPECT_EQ(start(handle), PLUMO_OK);
  EXPECT_EQ(collector.timestamps(), (std::vector<int64_t>{96920102142, 97877609222}));
  EXPECT_EQ(start(handle), PLUMO_OK);
  EXPECT_EQ(collector.timestamps(), default_timestamps);
}

// A stop issued while nothing runs is not remembered, so the following start sends the whole list.
TEST_F(TestSource, StopBeforeStartIsForgotten) {
  void* handle = plugin.must_init();
  EXPECT_EQ(source.stop(handle), PLUMO_OK);
  EXPECT_EQ(start(handle), PLUMO_OK);
  EXPECT_EQ(collector.timestamps(), default_timestamps);
}

// The first lambda throws at the second packet. start fails and records what() with code 100. The
// int throw at the third packet is recorded as "unknown error". The context is null here, since
// neither lambda uses it.
TEST_F(TestSource, ThrowingDataCallbackIsRecordedAndCountsThePacket) {
  void* handle = plugin.must_init();
  // A lambda with no captures converts to a plain function pointer, so it can serve as the data
  // callback.
  auto throwing = [](void*, void*, plumo_packet_t packet) {
    if (packet.timestamp == 97877609222) throw std::runtime_error("host data callback failed");
  };
  EXPECT_EQ(source.start(handle, nullptr, throwing), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"host data callback failed", 100}));
  auto non_standard = [](void*, void*, plumo_packet_t) { throw 7; };
  EXPECT_EQ(source.start(handle, nullptr, non_standard), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle), (message_report{"unknown error", 100}));
  // Entries 1 and 2 counted as sent: the next start continues with the last one.
  EXPECT_EQ(start(handle), PLUMO_OK);
  EXPECT_EQ(collector.timestamps(), (std::vector<int64_t>{98778825622}));
}

// release(nullptr) returns OK. The second handle's injected failure does not affect the first, and
// releasing the first leaves the second's record intact.
TEST_F(TestSource, ReleaseAcceptsNullAndInstancesAreIndependent) {
  EXPECT_EQ(source.release(nullptr), PLUMO_OK);
  void* first = plugin.must_init("{\"generate_item_count\":2}");
  void* second = plugin.must_init("{\"produce_error_at_packet\":0}");
  EXPECT_EQ(start(second), PLUMO_FAILED);
  EXPECT_EQ(start(first), PLUMO_OK);
  EXPECT_EQ(collector.timestamps(), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(plugin.last_error(first), (message_report{"", 0}));
  // Released through the plugin, so teardown releases only `second`.
  plugin.release(first);
  EXPECT_EQ(plugin.last_error(second), (message_report{"generated error", 100}));
}

}  // namespace
}  // namespace plumo::testing
