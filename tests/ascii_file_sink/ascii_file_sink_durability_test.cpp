// plumo-ascii-file-sink under hard conditions: a host killed right after its data calls
// returned, a device that refuses every write, a file system filling up, a log rotator cutting
// the file short, and a record longer than 32 bits can count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

std::string numbered_payload(int i) { return "record " + std::to_string(i) + "\n"; }

// Runs in the forked child: loads the sink, feeds `count` records and tells the parent through
// `ack` once the last data call returned 0; then waits to be killed.
[[noreturn]] void feed_then_wait(const std::string& target, int count, int ack) {
  char verdict = 'k';
  try {
    loaded_plugin plugin("plumo-ascii-file-sink");
    void* handle = plugin.must_init(file_sink_config(target).c_str());
    for (int i = 0; i < count && verdict == 'k'; ++i) {
      const std::string payload = numbered_payload(i);
      if (plugin.sink().data(handle, nullptr, nullptr, text_packet(payload, 1, i)) != 0) {
        verdict = 'f';
      }
    }
  } catch (...) {
    verdict = 'x';
  }
  if (::write(ack, &verdict, 1) != 1) _exit(3);
  for (;;) pause();
}

TEST(AsciiFileSinkDurability, EveryAcknowledgedRecordSurvivesSigkill) {
  constexpr int count = 1000;
  temp_dir dir;
  const std::string target = (dir / "out.txt").string();
  int ack[2];
  ASSERT_EQ(pipe(ack), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ack[0]);
    feed_then_wait(target, count, ack[1]);
  }
  close(ack[1]);
  char verdict = 0;
  const ssize_t got = read(ack[0], &verdict, 1);
  close(ack[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(verdict, 'k');
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::string expected;
  for (int i = 0; i < count; ++i) {
    expected += "[00:00:00." + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i) +
                "] " + numbered_payload(i);
  }
  EXPECT_EQ(read_file(target), expected);
}

TEST(AsciiFileSinkDurability, FullDeviceFailsEveryTextPacketFromTheFirst) {
  loaded_plugin plugin("plumo-ascii-file-sink");
  const auto& sink = plugin.sink();
  callback_log log;
  void* handle = plugin.must_init(file_sink_config("/dev/full", 0).c_str());
  const plumo_packet_t text = text_packet("abc", 2, 0);
  const plumo_packet_t other = text_packet("abc", 2, 0, "json");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(sink.data(handle, &log, &callback_log::on_progress, text), PLUMO_FAILED);
    EXPECT_EQ(plugin.last_error(handle), (message_report{"ostream failure on bad bit", 100}));
    EXPECT_EQ(sink.data(handle, &log, &callback_log::on_progress, other), PLUMO_OK);
    EXPECT_EQ(sink.data(handle, &log, nullptr, text_packet("", 0, 0)), PLUMO_FAILED);
  }
  // Records handed over are counted and reported before the call fails.
  ASSERT_EQ(log.progress.size(), 3u);
  EXPECT_EQ(log.progress.back(), (progress_report{"/dev/full", 54}));
}

// A tmpfs of `size` mounted on a fresh folder, unmounted when done.
class small_tmpfs {
 public:
  explicit small_tmpfs(const std::string& size) {
    const std::string options = "size=" + size;
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) failure_ = std::strerror(errno);
  }
  ~small_tmpfs() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  temp_dir dir_;
  bool mounted_ = false;
  std::string failure_;
};

struct filling_case {
  const char* name;
  int32_t unit;
  size_t payload_size;
};

// 64 KiB hold 21 records of 3008 or 3000 bytes, or 6 of 10015: the next one is cut short by
// the file system in each case, and the part of it already written must go again.
TEST(AsciiFileSinkDurability, FileSystemFillingUpLeavesOnlyWholeRecords) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const std::vector<filling_case> cases = {
      {"prefix and payload in one write", 1, 2990},
      {"payload alone", 0, 3000},
      {"record longer than a page, in pieces", 2, 10000},
  };
  for (const filling_case& c : cases) {
    SCOPED_TRACE(c.name);
    const small_tmpfs disk("64k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.failure();
    loaded_plugin plugin("plumo-ascii-file-sink");
    const std::string target = disk.file("out.txt");
    void* handle = plugin.must_init(file_sink_config(target).c_str());
    std::string whole;  // the file after the last record that went in
    int32_t result = PLUMO_OK;
    for (int i = 0; i < 100 && result == PLUMO_OK; ++i) {
      const std::string payload(c.payload_size, static_cast<char>('a' + i % 26));
      result = plugin.sink().data(handle, nullptr, nullptr, text_packet(payload, c.unit, i));
      if (result == PLUMO_OK) whole = read_file(target);
    }
    EXPECT_EQ(result, PLUMO_FAILED);
    EXPECT_EQ(plugin.last_error(handle), (message_report{"ostream failure on bad bit", 100}));
    EXPECT_EQ(plugin.sink().data(handle, nullptr, nullptr, text_packet("z", c.unit, 0)),
              PLUMO_FAILED);
    EXPECT_GT(whole.size(), 50000u);
    EXPECT_EQ(read_file(target).size(), whole.size());
    EXPECT_TRUE(read_file(target) == whole);
    plugin.release(handle);
  }
}

// A rotator copies the file away and truncates it while the sink holds it open: the next
// records go to the new end, not to the old offset behind a run of NUL bytes.
TEST(AsciiFileSinkDurability, RecordsGoOnAtTheEndAfterCopyAndTruncate) {
  temp_dir dir;
  const std::filesystem::path target = dir / "out.txt";
  loaded_plugin plugin("plumo-ascii-file-sink");
  callback_log log;
  void* handle = plugin.must_init(file_sink_config(target.string()).c_str());
  const auto offer = [&](const std::string& payload) {
    EXPECT_EQ(plugin.sink().data(handle, &log, &callback_log::on_progress, text_packet(payload)),
              PLUMO_OK);
  };
  offer("one\n");
  offer("two\n");
  write_file(dir / "out.txt.1", read_file(target));
  ASSERT_EQ(truncate(target.c_str(), 0), 0);
  offer("three\n");
  offer("four\n");
  EXPECT_EQ(read_file(dir / "out.txt.1"), "one\ntwo\n");
  EXPECT_EQ(read_file(target), "three\nfour\n");
  ASSERT_FALSE(log.progress.empty());
  EXPECT_EQ(log.progress.back().count, 19u);  // every byte handed over since init
}

// Drains a pipe, keeping its length, its first bytes and its last byte.
struct drained {
  uint64_t size = 0;
  std::string head;
  char last = 0;
};

drained drain(int descriptor) {
  drained result;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = read(descriptor, buffer.data(), buffer.size());
    if (got <= 0) break;
    if (result.head.size() < 32) result.head.append(buffer.data(), std::min<size_t>(got, 32));
    result.size += static_cast<uint64_t>(got);
    result.last = buffer[got - 1];
  }
  return result;
}

TEST(AsciiFileSinkDurability, RecordOfFourGibibytesIsWrittenAndCountedInFull) {
  constexpr uint32_t payload_size = 0xffffffffu;
  void* mapping = mmap(nullptr, payload_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* payload = static_cast<char*>(mapping);  // zero pages, but for the two bytes set here
  payload[0] = 'A';
  payload[payload_size - 1] = 'Z';

  temp_dir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  drained received;
  std::thread reader([&] {
    const int descriptor = open(fifo.c_str(), O_RDONLY);
    received = drain(descriptor);
    close(descriptor);
  });
  loaded_plugin plugin("plumo-ascii-file-sink");
  callback_log log;
  void* handle = plugin.must_init(file_sink_config(fifo).c_str());
  const plumo_packet_t packet = text_packet({payload, payload_size}, 1, 0);
  EXPECT_EQ(plugin.sink().data(handle, &log, &callback_log::on_progress, packet), PLUMO_OK);
  plugin.release(handle);  // closes the pipe: the reader sees its end
  reader.join();
  munmap(mapping, payload_size);

  const uint64_t record_size = 18 + uint64_t{payload_size};
  EXPECT_EQ(received.size, record_size);
  EXPECT_EQ(received.head.substr(0, 19), "[00:00:00.000000] A");
  EXPECT_EQ(received.last, 'Z');
  EXPECT_EQ(log.progress, (std::vector<progress_report>{{fifo, record_size}}));
}

// The reader interrupts the writing thread with a signal before every read of a pipe it drains
// slowly, so the sink's writes are cut short or interrupted, the short records' as well as the
// long ones'. The records must arrive whole and in order all the same.
TEST(AsciiFileSinkDurability, InterruptedAndPartialWritesAreResumed) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the interrupted system call returns to the sink
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  temp_dir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pthread_t writer = pthread_self();
  std::atomic<bool> writing{true};
  std::string received;
  std::thread reader([&] {
    const int descriptor = open(fifo.c_str(), O_RDONLY);
    std::vector<char> buffer(8192);
    for (;;) {
      if (writing) pthread_kill(writer, SIGUSR1);
      const ssize_t got = read(descriptor, buffer.data(), buffer.size());
      if (got > 0) received.append(buffer.data(), static_cast<size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    close(descriptor);
  });
  loaded_plugin plugin("plumo-ascii-file-sink");
  void* handle = plugin.must_init(file_sink_config(fifo).c_str());
  std::string expected;
  for (int i = 0; i < 120; ++i) {
    const std::string payload(i % 2 == 0 ? 3000 : 70000, static_cast<char>('a' + i % 26));
    EXPECT_EQ(plugin.sink().data(handle, nullptr, nullptr, text_packet(payload, 2, i)), PLUMO_OK);
    expected += "[00:00:00." + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i) +
                "] " + payload;
  }
  writing = false;
  plugin.release(handle);
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

}  // namespace
}  // namespace plumo::testing
