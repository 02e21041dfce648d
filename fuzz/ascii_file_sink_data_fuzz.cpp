// Fuzzes the ASCII file sink's data call (records go to /dev/null) and checks every record's
// prefix and the progress totals against the fmt format strings the record format is defined by.
#include <fmt/format.h>

#include <cstring>

#include "fuzz_support.hpp"
#include "packets.hpp"
#include "record_format.hpp"

using namespace plumo::fuzz;
namespace sink = plumo::ascii_file_sink;

namespace {

// Only the exact "ascii" counts as a text packet; the rest are near misses in case, a trailing
// blank, a truncated name or empty, plus other kinds.
const char* const packet_types[] = {"ascii", "ASCII", "ascii ", "json", "", "asci", "binary"};

// Unit 1 counts microseconds: t = 3723000004 gives 1 h, 62 % 60 = 2 min, 3723 % 60 = 3 s and 4,
// printed as "[01:02:03.000004] ". Unit 2 counts milliseconds, and any other unit gives no prefix.
std::string reference_prefix(int32_t unit, int64_t t) {
  if (unit == 1) {
    return fmt::format("[{:02}:{:02}:{:02}.{:06}] ", t / 3600000000, (t / 60000000) % 60,
                       (t / 1000000) % 60, t % 1000000);
  }
  if (unit == 2) {
    return fmt::format("[{:02}:{:02}:{:02}.{:03}] ", t / 3600000, (t / 60000) % 60, (t / 1000) % 60,
                       t % 1000);
  }
  return "";
}

void* sink_handle() {
  // Initialised once, then reused for every input and never released.
  static void* handle = [] {
    void* created = nullptr;
    plumo_plugin_init_parameters_t record{R"({"file_path":"/dev/null","minimum_fs_capacity":0})",
                                          nullptr, [](void*, void*, int32_t, const char*) {},
                                          nullptr, [](void*, const char*, int32_t) {}};
    require(plumo_sink_init(&created, record) == PLUMO_OK, "init on /dev/null");
    return created;
  }();
  return handle;
}

struct progress_state {
  uint64_t calls = 0;
  uint64_t total = 0;
};

void on_progress(void* context, const char* name, uint64_t count) {
  auto& state = *static_cast<progress_state*>(context);
  require(std::strcmp(name, "/dev/null") == 0, "progress names the target");
  ++state.calls;
  // The callback reports a running total, so it is stored rather than added.
  state.total = count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte chooses the type, four hold the unit and eight the timestamp; the bytes after those
  // form the packet text.
  if (size < 13) return 0;
  const char* packet_type = packet_types[data[0] % std::size(packet_types)];
  int32_t unit = 0;
  int64_t timestamp = 0;
  std::memcpy(&unit, data + 1, sizeof unit);
  std::memcpy(&timestamp, data + 5, sizeof timestamp);
  // The remainder keeps the sign, so units range from -3 to 3.
  unit = unit % 4;  // mostly the units that matter, now and then any other value
  sink::prefix_buffer buffer;
  const std::string_view prefix = sink::format_prefix(unit, timestamp, buffer);
  require(prefix == reference_prefix(unit, timestamp), "prefix equals the fmt reference");

  // Static, so calls and totals accumulate across inputs; each input checks only its own
  // difference.
  static progress_state progress;
  const uint64_t before = progress.total;
  const uint64_t calls_before = progress.calls;
  const plumo_packet_t packet =
      plumo::testing::text_packet(as_view(data + 13, size - 13), unit, timestamp, packet_type);
  require(plumo_sink_data(sink_handle(), &progress, on_progress, packet) == PLUMO_OK, "written");
  if (std::strcmp(packet_type, "ascii") == 0) {
    require(progress.calls == calls_before + 1, "one progress call per text packet");
    // For example, an 18-byte millisecond prefix plus 10 bytes of text raises the total by 28.
    require(progress.total == before + prefix.size() + packet.data_size,
            "total grows by the record");
  } else {
    require(progress.calls == calls_before, "other packets are ignored");
  }
  return 0;
}
