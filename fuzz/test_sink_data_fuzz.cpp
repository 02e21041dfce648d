// Fuzzes the test sink's data call: the first line is the init text, every further line the
// format of one data call. Results are checked against a model of the sink.
#include <cstring>

#include "fuzz_support.hpp"
#include "packets.hpp"

using namespace plumo::fuzz;

namespace {

struct last_error {
  std::string message;
  int32_t code = -1;
};

void read_last_error(void* context, const char* message, int32_t code) {
  *static_cast<last_error*>(context) = {message, code};
}

void count_progress(void* context, const char* name, uint64_t count) {
  require(std::strcmp(name, "TEST_DATA") == 0 && count == 1, "progress is TEST_DATA, 1");
  ++*static_cast<uint64_t*>(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [init_text, rest] = split_first(as_view(data, size));
  void* handle = nullptr;
  if (plumo_sink_init(&handle, init_record(init_text.c_str())) != PLUMO_OK) return 0;
  uint64_t progress_calls = 0;
  bool injected = false;
  const auto formats = split_all(rest);
  for (const auto& format : formats) {
    const plumo_packet_t packet = plumo::testing::make_packet(nullptr, format.c_str(), {});
    const int32_t result = plumo_sink_data(handle, &progress_calls, count_progress, packet);
    last_error error;
    plumo_sink_get_last_error(handle, &error, read_last_error);
    const bool failed_now = !injected && error.code == PLUMO_FAILED;
    injected = injected || failed_now;
    // Only the injected call may fail a packet of the right format.
    if (!failed_now)
      require(result == (std::strcmp(format.c_str(), "TEST_DATA") == 0 ? 0 : 100),
              "format decides");
    if (failed_now)
      require(result == PLUMO_FAILED && error.message == "generated error", "injection");
    require(error.code == (injected ? 100 : 0), "last error set only by the injection");
  }
  require(progress_calls == formats.size(), "one progress call per data call");
  plumo_sink_release(handle);
  return 0;
}
