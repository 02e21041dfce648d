// plumo-pcap-sink through its loaded .plumo file: the capture files it writes, read back with
// the capture library and with tcpdump; its refusals at init and per packet; flushing, write
// failures and release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <filesystem>

#include "capture_files.hpp"
#include "plugin_harness.hpp"
#include "scratch_files.hpp"
#include "stdout_capture.hpp"

namespace plumo::testing {
namespace {

// Base time stamp in seconds; every microsecond and millisecond time in the cases is built from
// it, so expected record times can be worked out by hand.
constexpr int64_t base_seconds = 1700000000;
// The same instant in microseconds plus a fraction of 123456, so a packet offered in unit 1 with
// this value reads back as base_seconds and 123456 microseconds.
constexpr int64_t base_microseconds = base_seconds * 1000000 + 123456;
// The snap length the file header must carry when the configuration gives none, and the largest
// snaplen init accepts.
constexpr uint32_t default_snaplen = 262144;
// The last error and log text expected whenever a write to /dev/full fails.
constexpr const char* no_space = "cannot write to target file: No space left on device";

// A packet to offer, the result the data call gives and, for a failure, its last error.
struct offered {
  const char* packet_type;
  const char* format;
  int32_t unit;
  int64_t timestamp;
  std::string data;
  // The defaults describe an accepted packet, so only refused() fills the last two members.
  int32_t result = PLUMO_OK;
  std::string error = "";
};

offered network(const char* format, int32_t unit, int64_t timestamp, std::string data) {
  return {"network", format, unit, timestamp, std::move(data)};
}

// Always a network packet in unit 1 at the base time, so only the format decides the refusal.
offered refused(const char* format, std::string data, std::string error) {
  return {"network", format, 1, base_microseconds, std::move(data), PLUMO_FAILED, std::move(error)};
}

// The record a reader should find: the original length is the whole data size while the stored
// bytes are cut to the snap length, so the large frame offered with snaplen 64 keeps its first 64
// bytes but its full size as original length.
captured_record record(int64_t seconds, int64_t microseconds, const std::string& data,
                       uint32_t snaplen = default_snaplen) {
  return {seconds, microseconds, static_cast<uint32_t>(data.size()), data.substr(0, snaplen)};
}

// The path goes in without JSON escaping, so it must hold no quote or backslash.
std::string file_path_member(const std::filesystem::path& path) {
  return "\"file_path\":\"" + path.string() + "\"";
}

// Descriptors of this process open on `path`.
int descriptors_on(const std::filesystem::path& path) {
  // Linux only: each /proc/self/fd entry is a symlink to what that descriptor has open.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error_code overload turns an entry that vanished or cannot be read into an empty path,
    // which never equals the target, so such entries are skipped instead of throwing.
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// Each test loads the plugin anew and writes in its own temporary directory; a test may point
// target elsewhere before open_sink, since config() reads it only when called.
class PcapSink : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-pcap-sink"};
  // Declared after plugin, so the reference is taken from an already loaded plugin.
  const host::sink_exports& sink = plugin.sink();
  temp_dir dir;
  // Uses dir, so dir must stay declared above this member.
  std::filesystem::path target = dir / "out.pcap";
  callback_log log;

  // With members "snaplen":64 this gives {"file_path":"<target>","snaplen":64}; with none, the
  // file_path member alone.
  std::string config(const std::string& members = "") const {
    return "{" + file_path_member(target) + (members.empty() ? "" : "," + members) + "}";
  }
  void* open_sink(const std::string& members = "") {
    void* handle = nullptr;
    // EXPECT rather than ASSERT, so the handle is still returned, null on failure, for the caller
    // to check; the streamed count shows how many init errors were reported.
    EXPECT_EQ(plugin.init(config(members).c_str(), &handle, log), PLUMO_OK)
        << log.init_errors.size();
    return handle;
  }
  // The fixture's log is the context and the progress callback records into it, so offer_all can
  // compare log.progress after the call.
  int32_t offer(void* handle, const offered& p) {
    plumo_packet_t packet = make_packet(p.packet_type, p.format, p.data);
    packet.timestamp_unit = p.unit;
    packet.timestamp = p.timestamp;
    return sink.data(handle, &log, &callback_log::on_progress, packet);
  }
  // Offers every packet, checking each result; a written packet's progress report names the
  // file and counts the bytes the file holds at once.
  void offer_all(void* handle, const std::vector<offered>& packets) {
    for (const offered& p : packets) {
      const size_t reports = log.progress.size();
      // ASSERT ends the loop at the first wrong result; the format is printed through a guard
      // because one refused case offers a null format.
      ASSERT_EQ(offer(handle, p), p.result) << (p.format != nullptr ? p.format : "(null)");
      if (p.result != PLUMO_OK) {
        EXPECT_EQ(plugin.last_error(handle), (message_report{p.error, PLUMO_FAILED}));
      } else if (log.progress.size() > reports) {
        EXPECT_EQ(log.progress.back(),
                  (progress_report{target.string(), std::filesystem::file_size(target)}));
      }
    }
  }
};

struct write_case {
  const char* name;
  std::string members;  // beside file_path
  std::vector<offered> packets;
  std::string link_type;
  int snaplen;
  std::vector<captured_record> records;
};

TEST_F(PcapSink, WritesNetworkPacketsThatTheLibraryAndTcpdumpRead) {
  const std::string small = udp_frame(40000, 9999, "first");
  const std::string large = udp_frame(40001, 9999, std::string(300, 'b'));
  const std::string raw = raw_udp_packet(40002, 9999, "raw");
  // Built with an explicit length because the header bytes hold NULs that would end a C string;
  // the 16-byte header goes in front of the raw packet for the LINUX_SLL case.
  const std::string cooked = std::string("\0\0\3\4\0\6\2\0\0\0\0\1\0\0\x08\0", 16) + raw;
  // The first case also shows format names match in any case ("en10mb") and that 1000001 µs later
  // reads back as base_seconds + 1 and 123457 µs; the skipped case shows any type other than
  // exactly "network" is dropped silently, even with an unknown format, and the first network
  // packet sets the link type; in the millisecond case unit 2 turns base_seconds * 1000 + 999 into
  // 999000 µs while units 0 and 3 write time 0.
  const std::vector<write_case> cases = {
      {"link type from the first packet",
       "",
       {network("EN10MB", 1, base_microseconds, small),
        network("en10mb", 1, base_microseconds + 1000001, large)},
       "EN10MB",
       default_snaplen,
       {record(base_seconds, 123456, small), record(base_seconds + 1, 123457, large)}},
      {"link type given",
       R"("link_type":"linux_sll")",
       {network("LINUX_SLL", 1, base_microseconds, cooked)},
       "LINUX_SLL",
       default_snaplen,
       {record(base_seconds, 123456, cooked)}},
      {"other packet types skipped",
       "",
       {{"ascii", "TEXT", 1, 5, "text"},
        {"tls", "EN10MB", 1, 6, small},
        {"json", "NOT_A_LINK", 1, 7, "{}"},
        network("RAW", 1, base_microseconds, raw),
        {"Network", "EN10MB", 1, 8, small}},
       "RAW",
       default_snaplen,
       {record(base_seconds, 123456, raw)}},
      {"milliseconds and no time stamp",
       "",
       {network("EN10MB", 2, base_seconds * 1000 + 999, small),
        network("EN10MB", 0, base_microseconds, small),
        network("EN10MB", 3, base_microseconds, large)},
       "EN10MB",
       default_snaplen,
       {record(base_seconds, 999000, small), record(0, 0, small), record(0, 0, large)}},
      {"snaplen cuts and keeps the original length",
       R"("snaplen":64)",
       {network("EN10MB", 1, base_microseconds, large),
        network("EN10MB", 1, base_microseconds, small)},
       "EN10MB",
       64,
       {record(base_seconds, 123456, large, 64), record(base_seconds, 123456, small, 64)}},
      {"format other than the first packet's",
       "",
       {network("EN10MB", 1, base_microseconds, small),
        refused("LINUX_SLL", cooked,
                "packet format LINUX_SLL differs from the file's link type EN10MB"),
        network("EN10MB", 1, base_microseconds, large)},
       "EN10MB",
       default_snaplen,
       {record(base_seconds, 123456, small), record(base_seconds, 123456, large)}},
      {"format other than the configured link type",
       R"("link_type":"EN10MB")",
       {refused("RAW", raw, "packet format RAW differs from the file's link type EN10MB")},
       "EN10MB",
       default_snaplen,
       {}},
      {"unknown format, then a known one",
       "",
       {refused("NOT_A_LINK", small, "unknown packet format: NOT_A_LINK"),
        refused(nullptr, small, "unknown packet format: "),
        network("EN10MB", 1, base_microseconds, small)},
       "EN10MB",
       default_snaplen,
       {record(base_seconds, 123456, small)}},
  };
  // Each case writes its own numbered file, so a case never reads what an earlier one wrote.
  for (size_t i = 0; i < cases.size(); ++i) {
    const write_case& c = cases[i];
    SCOPED_TRACE(c.name);
    target = dir / (std::to_string(i) + ".pcap");
    void* handle = open_sink(c.members);
    ASSERT_NE(handle, nullptr);
    offer_all(handle, c.packets);
    // One progress report per written record, so refused and skipped packets add none.
    EXPECT_EQ(log.progress.size(), c.records.size());
    // The log is shared by all cases; clearing keeps the next case's counts and checks to its own
    // packets.
    log.progress.clear();
    EXPECT_EQ(plugin.release(handle), PLUMO_OK);

    // Readers cut a record longer than the snap length themselves: the size tells.
    uintmax_t size = 24;
    // A 24-byte file header plus a 16-byte record header and the stored bytes per record, so one
    // record of 47 bytes gives 87; matching this proves the sink itself cut records to the snap
    // length.
    for (const captured_record& r : c.records) size += 16 + r.bytes.size();
    EXPECT_EQ(std::filesystem::file_size(target), size);
    const capture read = read_capture(target);
    // libpcap names link types in upper case, hence the upper-case names in the table.
    EXPECT_STREQ(pcap_datalink_val_to_name(read.link_type), c.link_type.c_str());
    EXPECT_EQ(read.snaplen, c.snaplen);
    EXPECT_EQ(read.records, c.records);

    const tcpdump_reading dump = tcpdump_read(target);
    EXPECT_EQ(dump.exit_code, 0);
    // The trailing space keeps the link type from matching a longer name that begins with it.
    EXPECT_NE(dump.header.find("link-type " + c.link_type + " "), std::string::npos) << dump.header;
    EXPECT_NE(dump.header.find("snapshot length " + std::to_string(c.snaplen)), std::string::npos);
    std::vector<printed_frame> expected;
    for (const captured_record& r : c.records)
      expected.push_back(printed(r, c.link_type == "EN10MB"));
    std::vector<printed_frame> frames = dump.frames;
    if (c.link_type != "EN10MB") {
      for (printed_frame& frame : frames) frame.length.clear();
    }
    EXPECT_EQ(frames, expected) << dump.text;
  }
}

TEST_F(PcapSink, EmptyAndNullPayloadsAreEmptyRecords) {
  void* handle = open_sink(R"("link_type":"EN10MB")");
  plumo_packet_t packet = make_packet("network", "EN10MB", "");
  packet.data = nullptr;
  // A null pointer with data_size 0 is accepted as an empty record: the first progress count is
  // the 24-byte header plus one 16-byte record header.
  ASSERT_EQ(sink.data(handle, &log, &callback_log::on_progress, packet), PLUMO_OK);
  EXPECT_EQ(log.progress.back().count, 24u + 16u);
  packet.data_size = 5;  // nothing behind the pointer to read: refused, nothing written
  EXPECT_EQ(sink.data(handle, &log, &callback_log::on_progress, packet), PLUMO_FAILED);
  EXPECT_EQ(plugin.last_error(handle),
            (message_report{"packet data is null but data_size is not 0", PLUMO_FAILED}));
  // The refused call added no report, so only the accepted packet's report is there.
  EXPECT_EQ(log.progress.size(), 1u);
  EXPECT_EQ(plugin.release(handle), PLUMO_OK);
  // The record keeps the time make_packet leaves, which reads back as 0 s and 0 µs, and holds no
  // bytes.
  EXPECT_EQ(read_capture(target).records, std::vector<captured_record>{record(0, 0, "")});
}

struct init_failure {
  const char* name;
  std::string text;
  std::string message;
};

TEST_F(PcapSink, RefusesBadParametersBeforeTouchingTheFile) {
  const std::string path = file_path_member(target);
  const std::string snaplen_text = "snaplen must be an integer from 1 to 262144";
  // An empty file_path and an empty configuration text both count as missing; snaplen must be a
  // whole JSON number, so 64.5 and "64" fail just like 0 and 262145.
  const std::vector<init_failure> cases = {
      {"no file_path", R"({"snaplen":64})", "file_path argument missing"},
      {"empty file_path", R"({"file_path":""})", "file_path argument missing"},
      {"no parameters", "", "file_path argument missing"},
      {"file_path not text", R"({"file_path":5})", "file_path must be a string"},
      {"unknown link type", "{" + path + R"(,"link_type":"NO_SUCH_LINK"})",
       "unknown link type: NO_SUCH_LINK"},
      {"link type not text", "{" + path + R"(,"link_type":1})", "link_type must be a string"},
      {"snaplen zero", "{" + path + R"(,"snaplen":0})", snaplen_text},
      {"snaplen too long", "{" + path + R"(,"snaplen":262145})", snaplen_text},
      {"snaplen fraction", "{" + path + R"(,"snaplen":64.5})", snaplen_text},
      {"snaplen text", "{" + path + R"(,"snaplen":"64"})", snaplen_text},
      {"flush not boolean", "{" + path + R"(,"flush":1})", "flush must be a boolean"},
  };
  // Each case has its own log, so the single init error with code 1 comes from that text alone;
  // the file must not exist afterwards, so each check happens before the file is opened.
  for (const init_failure& c : cases) {
    SCOPED_TRACE(c.name);
    callback_log failures;
    void* handle = nullptr;
    EXPECT_EQ(plugin.init(c.text.c_str(), &handle, failures), PLUMO_INIT_FAILED);
    EXPECT_EQ(failures.init_errors, (std::vector<message_report>{{c.message, 1}}));
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST_F(PcapSink, RefusesAPathItCannotWrite) {
  std::filesystem::create_directory(dir / "folder");
  // A path under a directory that does not exist and a path that is itself a directory both fail
  // the open, and the message names the path as given.
  for (const std::filesystem::path& path : {dir / "missing" / "out.pcap", dir / "folder"}) {
    SCOPED_TRACE(path);
    callback_log failures;
    void* handle = nullptr;
    const std::string text = "{" + file_path_member(path) + "}";
    EXPECT_EQ(plugin.init(text.c_str(), &handle, failures), PLUMO_INIT_FAILED);
    EXPECT_EQ(failures.init_errors,
              (std::vector<message_report>{{"unable to open target file: " + path.string(), 1}}));
  }
}

TEST_F(PcapSink, InitTruncatesAndWritesTheHeaderOnlyForAGivenLinkType) {
  // Without a link type init leaves the truncated file empty, the header waiting for the first
  // packet; with RAW it writes the 24-byte header at once.
  for (const auto& [members, size] :
       {std::pair<std::string, uintmax_t>{"", 0}, {R"("link_type":"RAW")", 24}}) {
    SCOPED_TRACE(members);
    write_file(target, "old content that must go");
    void* handle = open_sink(members);
    EXPECT_EQ(std::filesystem::file_size(target), size);
    EXPECT_EQ(plugin.release(handle), PLUMO_OK);
  }
  // Reads the file the second pass left, whose header init alone wrote.
  EXPECT_EQ(read_capture(target).link_type, DLT_RAW);
}

TEST_F(PcapSink, FlushOnHandsEachRecordToTheSystemBeforeTheCallReturns) {
  void* handle = open_sink();
  for (size_t i = 1; i <= 3; ++i) {
    // Flush is on when the configuration leaves it out.
    ASSERT_EQ(offer(handle, network("EN10MB", 1, base_microseconds, udp_frame(1, 2, "x"))), 0);
    EXPECT_EQ(read_capture(target).records.size(), i);  // read while the sink holds the file
  }
}

TEST_F(PcapSink, FlushOffBuffersUntilReleaseClosesTheFile) {
  void* handle = open_sink(R"("flush":false)");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(offer(handle, network("EN10MB", 1, base_microseconds, udp_frame(1, 2, "x"))), 0);
  }
  // With flush off three small records stay in the sink's buffer, so the file is still empty.
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  // The progress count still counts the bytes as written: 24 + 3 × (16 + frame size).
  EXPECT_EQ(log.progress.back().count, 24u + 3 * (16 + udp_frame(1, 2, "x").size()));
  // The sink holds exactly one descriptor on the file until release closes it.
  EXPECT_EQ(descriptors_on(target), 1);
  EXPECT_EQ(plugin.release(handle), PLUMO_OK);
  EXPECT_EQ(descriptors_on(target), 0);
  // Once closed, the file holds every byte the last report counted.
  EXPECT_EQ(std::filesystem::file_size(target), log.progress.back().count);
  EXPECT_EQ(read_capture(target).records.size(), 3u);
}

TEST_F(PcapSink, AFailedWriteFailsThatCallEveryLaterOneAndTheRelease) {
  // Without a link type init writes nothing, so opening /dev/full succeeds and the failure comes
  // with the first packet.
  target = "/dev/full";
  void* handle = open_sink();
  const offered packet = network("EN10MB", 1, base_microseconds, udp_frame(1, 2, "x"));
  // The first failure does not clear: the next call fails with the same error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(offer(handle, packet), PLUMO_FAILED);
    EXPECT_EQ(plugin.last_error(handle), (message_report{no_space, PLUMO_FAILED}));
  }
  EXPECT_TRUE(log.progress.empty());
  // release fails as well and logs the error once, at level 4.
  EXPECT_EQ(plugin.release(handle), PLUMO_FAILED);
  ASSERT_EQ(log.logs.size(), 1u);
  EXPECT_EQ(log.logs[0].level, 4);
  EXPECT_EQ(log.logs[0].message, no_space);
}

TEST_F(PcapSink, AHeaderThatCannotBeWrittenAtInitFailsTheInit) {
  void* handle = nullptr;
  // A given link type makes init write the header, which /dev/full refuses, so init itself fails.
  const std::string text = R"({"file_path":"/dev/full","link_type":"EN10MB"})";
  EXPECT_EQ(plugin.init(text.c_str(), &handle, log), PLUMO_INIT_FAILED);
  EXPECT_EQ(log.init_errors, (std::vector<message_report>{{no_space, 1}}));
}

TEST_F(PcapSink, AWriteThatFailsOnlyAtReleaseFailsTheRelease) {
  target = "/dev/full";
  // With flush off the record only sits in the buffer, so the offer succeeds and the write fails
  // when release flushes it.
  void* handle = open_sink(R"("flush":false)");
  EXPECT_EQ(offer(handle, network("EN10MB", 1, base_microseconds, udp_frame(1, 2, "x"))), 0);
  EXPECT_EQ(plugin.release(handle), PLUMO_FAILED);
  ASSERT_EQ(log.logs.size(), 1u);
  EXPECT_EQ(log.logs[0].message, no_space);
}

TEST_F(PcapSink, DashWritesToStandardOutput) {
  const std::string frame = udp_frame(1, 2, "to stdout");
  const std::string written = capture_stdout([&] {
    // "-" names standard output; everything written between init and release is caught by
    // capture_stdout.
    void* handle = plugin.must_init(R"({"file_path":"-"})");
    offer(handle, network("EN10MB", 1, base_microseconds, frame));
    plugin.release(handle);
  });
  // The caught bytes are stored in a file so read_capture can parse them like any capture.
  write_file(target, written);
  EXPECT_EQ(read_capture(target).records,
            std::vector<captured_record>{record(base_seconds, 123456, frame)});
  // F_GETFD returns -1 on a closed descriptor, so release must not have closed standard output.
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);  // the process's own stream stays open
}

TEST_F(PcapSink, PublishesItsSchemaAndTheInterfaceVersion) {
  expect_schema_and_version(plugin, published_schema("pcap_sink"));
}

}  // namespace
}  // namespace plumo::testing
