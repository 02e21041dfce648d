// plumo-ascii-file-sink through its loaded .plumo file: records, their bytes in the file, the
// byte totals reported as progress, ignored packets, and the instance exports.
#include <gtest/gtest.h>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

// 1 h + 2 min + 3 s in microseconds, 3723000000.
constexpr int64_t one_two_three_us = 3600000000 + 2 * 60000000 + 3 * 1000000;  // 01:02:03

// A packet to offer, with the payload it borrows kept alive beside it.
struct offered {
  // Unit 1 gives a microsecond prefix and unit 2 a millisecond prefix; every other value, 0
  // included, writes the payload alone.
  int32_t unit;
  int64_t timestamp;
  std::string payload;
  // Only this exact type is written; the other type tests change it.
  const char* packet_type = "ascii";
};

struct record_case {
  const char* name;
  std::vector<offered> packets;
  std::string file;                // the whole file afterwards
  // Running byte totals, not per-record sizes.
  std::vector<uint64_t> progress;  // each progress count, in order
};

class AsciiFileSink : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-ascii-file-sink"};
  // A reference into `plugin`, so it must stay declared after `plugin`.
  const host::sink_exports& sink = plugin.sink();
  temp_dir dir;
  // Not const: InstancesKeepTheirOwnFilesAndCounts points it at a second file before opening
  // another instance.
  std::filesystem::path target = dir / "out.txt";
  callback_log log;

  void* open_sink() { return plugin.must_init(file_sink_config(target.string()).c_str()); }
  // Passes the fixture's log as progress context, so every offer through here is recorded.
  int32_t offer(void* handle, const offered& p) {
    return sink.data(handle, &log, &callback_log::on_progress,
                     text_packet(p.payload, p.unit, p.timestamp, p.packet_type));
  }
  // Also checks that every report names the current target path.
  std::vector<uint64_t> progress_counts() const {
    std::vector<uint64_t> counts;
    for (const auto& report : log.progress) {
      EXPECT_EQ(report.name, target.string());
      counts.push_back(report.count);
    }
    return counts;
  }
};

// Each progress count is the total bytes written so far. "[01:02:03.004005] hello\n" is an 18-byte
// prefix plus 6, giving 24. A 15-byte millisecond prefix plus 6 gives 21, then 21 + 24 = 45.
// Negative stamps sign each field separately, and unitless records add only their payload.
TEST_F(AsciiFileSink, RecordsAreThePrefixAndThePayloadWithRunningTotals) {
  using namespace std::string_literals;
  const std::string big(10000, 'b');
  const std::vector<record_case> cases = {
      {"unit 1", {{1, one_two_three_us + 4005, "hello\n"}}, "[01:02:03.004005] hello\n", {24}},
      {"unit 2 then unit 1",
       {{2, (one_two_three_us + 4000) / 1000, "hello\n"}, {1, one_two_three_us + 4005, "hello\n"}},
       "[01:02:03.004] hello\n[01:02:03.004005] hello\n",
       {21, 45}},
      {"past a day",
       {{1, 90061000001, ""}, {1, 360000000000, ""}},
       "[25:01:01.000001] [100:00:00.000000] ",
       {18, 37}},
      {"around a day in ms",
       {{2, 86399999, "x"}, {2, 86400000, "y"}},
       "[23:59:59.999] x[24:00:00.000] y",
       {16, 32}},
      {"negative",
       {{1, -1, ""}, {1, -(one_two_three_us + 4005), ""}, {2, -1500, ""}},
       "[00:00:00.-00001] [-1:-2:-3.-04005] [00:00:-1.-500] ",
       {18, 36, 52}},
      {"empty payloads", {{1, 0, ""}, {2, 0, ""}}, "[00:00:00.000000] [00:00:00.000] ", {18, 33}},
      {"no unit",
       {{0, one_two_three_us, "a"}, {3, 5, "b"}, {-1, 5, "c"}, {1 << 30, 5, "d"}},
       "abcd",
       {1, 2, 3, 4}},
      {"nothing to write", {{0, 0, ""}, {0, 0, "z"}, {0, 0, ""}}, "z", {0, 1, 1}},
      {"bytes unchanged",
       {{0, 0, "a\0b\r\n\xff"s}, {2, 0, "\0"s}},
       "a\0b\r\n\xff[00:00:00.000] \0"s,
       {6, 22}},
      {"long records",
       {{1, 0, big}, {0, 0, big}},
       "[00:00:00.000000] " + big + big,
       {10018, 20018}},
      {"around the gather limit",
       {{2, 0, std::string(4081, 'g')}, {2, 0, std::string(4082, 'h')}},
       "[00:00:00.000] " + std::string(4081, 'g') + "[00:00:00.000] " + std::string(4082, 'h'),
       {4096, 8193}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // open_sink truncates the target and a fresh instance starts its total at zero, so each case
    // stands alone.
    log = {};
    void* handle = open_sink();
    for (const auto& packet : c.packets) EXPECT_EQ(offer(handle, packet), PLUMO_OK);
    EXPECT_EQ(read_file(target), c.file);
    EXPECT_EQ(progress_counts(), c.progress);
    // After successful writes the instance's last error stays empty with code 0.
    EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
    plugin.release(handle);
  }
}

// Near-miss type names still return PLUMO_OK but write nothing and report no progress; only "kept"
// counts (4).
TEST_F(AsciiFileSink, OtherPacketTypesAreIgnoredEntirely) {
  void* handle = open_sink();
  ASSERT_EQ(offer(handle, {0, 0, "kept"}), PLUMO_OK);
  for (const char* type : {"ASCII", "ascii ", "asci", "json", "", "ascii\nx"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(offer(handle, {1, 0, "dropped", type}), PLUMO_OK);
  }
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(progress_counts(), std::vector<uint64_t>{4});
  EXPECT_EQ(plugin.last_error(handle), (message_report{"", 0}));
}

// Reads the file from inside the progress callback.
struct file_watch {
  std::filesystem::path path;
  std::vector<std::string> seen;
  // Reads the whole file at the moment progress is reported, to show what is already on disk.
  static void on_progress(void* context, const char*, uint64_t) {
    auto& watch = *static_cast<file_watch*>(context);
    watch.seen.push_back(read_file(watch.path));
  }
};

// Each snapshot taken inside the callback already holds that record, so the write completes before
// progress is reported. Here i * 1000 ms is i whole seconds.
TEST_F(AsciiFileSink, EachRecordIsInTheFileBeforeProgressAndBeforeTheCallReturns) {
  void* handle = open_sink();
  file_watch watch{target, {}};
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    const std::string payload = "line " + std::to_string(i) + "\n";
    const plumo_packet_t packet = text_packet(payload, 2, i * 1000);
    ASSERT_EQ(sink.data(handle, &watch, &file_watch::on_progress, packet), PLUMO_OK);
    expected += "[00:00:0" + std::to_string(i) + ".000] " + payload;
    EXPECT_EQ(read_file(target), expected);  // after the call, before release
    ASSERT_EQ(watch.seen.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(watch.seen.back(), expected);
  }
}

// With no callback the record is still written and counted: the later report is 15 + 1 + 1 = 17.
TEST_F(AsciiFileSink, NullProgressCallbackWritesTheSameRecords) {
  void* handle = open_sink();
  EXPECT_EQ(sink.data(handle, &log, nullptr, text_packet("a", 2, 0)), PLUMO_OK);
  EXPECT_EQ(offer(handle, {0, 0, "b"}), PLUMO_OK);
  EXPECT_EQ(read_file(target), "[00:00:00.000] ab");
  EXPECT_EQ(progress_counts(), std::vector<uint64_t>{17});  // the first record still counted
}

// A null pointer with size 0 gives a prefix only (15 bytes). With unit 0 nothing is written, yet a
// report still goes out with the unchanged total.
TEST_F(AsciiFileSink, NullPayloadWithZeroSizeIsAnEmptyPayload) {
  void* handle = open_sink();
  plumo_packet_t packet = text_packet("", 2, 0);
  packet.data = nullptr;
  EXPECT_EQ(sink.data(handle, &log, &callback_log::on_progress, packet), PLUMO_OK);
  packet.timestamp_unit = 0;
  EXPECT_EQ(sink.data(handle, &log, &callback_log::on_progress, packet), PLUMO_OK);
  EXPECT_EQ(read_file(target), "[00:00:00.000] ");
  EXPECT_EQ(progress_counts(), (std::vector<uint64_t>{15, 15}));
}

// Release accepts null, and cancel neither stops later writes nor resets the count.
TEST_F(AsciiFileSink, CancelChangesNothingAndReleaseClosesOrIgnoresNull) {
  EXPECT_EQ(sink.release(nullptr), PLUMO_OK);
  void* handle = open_sink();
  EXPECT_EQ(offer(handle, {0, 0, "a"}), PLUMO_OK);
  sink.cancel(handle);
  EXPECT_EQ(offer(handle, {0, 0, "b"}), PLUMO_OK);
  EXPECT_EQ(progress_counts(), (std::vector<uint64_t>{1, 2}));
  plugin.release(handle);
  EXPECT_EQ(read_file(target), "ab");
}

// Only the offer call passes a progress callback, so there is one report, carrying the first
// file's total of 3 ("11" + "1").
TEST_F(AsciiFileSink, InstancesKeepTheirOwnFilesAndCounts) {
  void* first = open_sink();
  const std::filesystem::path first_target = target;
  target = dir / "second.txt";
  void* second = open_sink();
  EXPECT_EQ(sink.data(first, &log, nullptr, text_packet("11")), PLUMO_OK);
  EXPECT_EQ(sink.data(second, &log, nullptr, text_packet("2")), PLUMO_OK);
  EXPECT_EQ(offer(first, {0, 0, "1"}), PLUMO_OK);
  EXPECT_EQ(read_file(first_target), "111");
  EXPECT_EQ(read_file(target), "2");
  ASSERT_EQ(log.progress.size(), 1u);
  EXPECT_EQ(log.progress[0], (progress_report{first_target.string(), 3}));
}

}  // namespace
}  // namespace plumo::testing
