// Fuzzes the test source: init from the input, then start (stopped after a bounded number of
// packets), checking every packet's layout and the result.
#include <cstring>
#include <string>

#include "fuzz_support.hpp"

using namespace plumo::fuzz;

namespace {

constexpr uint64_t max_packets = 2000;

struct run_state {
  uint64_t packets = 0;
  void* handle = nullptr;
  std::string metadata;
};

void on_packet(void* source, void* context, plumo_packet_t packet) {
  auto& run = *static_cast<run_state*>(context);
  require(source == run.handle, "the source's own handle");
  require(packet.data_size == 1 && packet.data[0] == 1, "payload is the byte 1");
  require(std::strcmp(packet.format, "TEST_DATA") == 0, "format");
  require(std::strcmp(packet.packet_type, "json") == 0, "packet type");
  require(packet.timestamp_unit == 1 && packet.pad0 == 0 && packet.pad1 == 0, "unit, padding");
  require(packet.reserved == 0 && packet.details == nullptr, "reserved and details");
  require(packet.metadata != nullptr && std::strncmp(packet.metadata, "{\"data_size\":", 13) == 0,
          "metadata prefix");
  if (run.packets == 0) run.metadata = packet.metadata;
  require(run.metadata == packet.metadata, "metadata is the same for every packet");
  if (++run.packets % max_packets == 0) plumo_source_stop(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(as_view(data, size));
  run_state run;
  if (plumo_source_init(&run.handle, init_record(text.c_str())) != PLUMO_OK) return 0;
  const int32_t result = plumo_source_start(run.handle, &run, on_packet);
  require(result == PLUMO_OK || result == PLUMO_FAILED, "start returns 0 or 100");
  require(run.packets <= max_packets, "stop ends start after the packet in flight");
  // A second start continues (or fails again at once) and obeys the same rules.
  const uint64_t before = run.packets;
  const int32_t again = plumo_source_start(run.handle, &run, on_packet);
  if (result == PLUMO_FAILED) require(again == PLUMO_FAILED && run.packets == before, "failing");
  require(plumo_source_release(run.handle) == PLUMO_OK, "release returns 0");
  return 0;
}
