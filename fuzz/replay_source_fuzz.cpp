// Fuzzes the replay source: the input's first byte picks the format, the rest is the file it
// reads. Start runs on a thread with a 128 KiB stack, which no nesting may overflow. Every packet
// must be well formed, start must end in 0 or 100, and a failure must name the file and line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_support.hpp"

using namespace plumo::fuzz;

namespace {

constexpr size_t start_stack_bytes = 128 * 1024;

void on_packet(void* source, void* context, plumo_packet_t packet) {
  require(source == context, "the source's own handle");
  require(packet.data != nullptr || packet.data_size == 0, "payload pointer");
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < packet.data_size; ++i) sink = sink ^ packet.data[i];  // readable
  require(packet.format != nullptr && packet.packet_type != nullptr, "format and type");
  (void)std::strlen(packet.format);
  (void)std::strlen(packet.packet_type);
  if (packet.metadata != nullptr) (void)std::strlen(packet.metadata);
  if (packet.details != nullptr) (void)std::strlen(packet.details);
  require(packet.pad0 == 0 && packet.pad1 == 0 && packet.reserved == 0, "zeroed slots");
}

void on_error(void*, const char*, int32_t) {}

struct failure_report {
  std::string input_prefix;  // "<file_path>:"
  bool reported = false;
};

void on_last_error(void* context, const char* message, int32_t code) {
  auto& report = *static_cast<failure_report*>(context);
  require(code == PLUMO_FAILED, "a failed start records 100");
  require(std::strncmp(message, report.input_prefix.c_str(), report.input_prefix.size()) == 0,
          "the reason names the file and the line");
  report.reported = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int fd = memfd_create("replay-input", MFD_CLOEXEC);
  require(fd >= 0, "memfd");
  require(write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1), "input written");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::string init = "{\"file_path\": \"" + path + "\", \"format\": \"" +
                           (data[0] & 1 ? "lines" : "jsonl") + "\"}";
  plumo_plugin_init_parameters_t record = init_record(init.c_str());
  record.error_callback = on_error;
  void* handle = nullptr;
  require(plumo_source_init(&handle, record) == PLUMO_OK, "init on a readable file");
  static small_stack_thread& starter = *new small_stack_thread(start_stack_bytes);
  const int32_t result = starter.run([&] { return plumo_source_start(handle, handle, on_packet); });
  require(result == PLUMO_OK || result == PLUMO_FAILED, "start returns 0 or 100");
  if (result == PLUMO_FAILED) {
    failure_report report{path + ":"};
    plumo_source_get_last_error(handle, &report, on_last_error);
    require(report.reported, "the last error was handed over");
  }
  require(plumo_source_release(handle) == PLUMO_OK, "release returns 0");
  close(fd);
  return 0;
}
