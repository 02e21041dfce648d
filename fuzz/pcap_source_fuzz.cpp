// Fuzzes the pcap source on arbitrary capture files (pcap or pcapng), decoding on: init must
// accept the file or explain why through the error callback, every packet must be well formed
// with details, and start must end in 0 or 100 with a reason.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_support.hpp"

using namespace plumo::fuzz;

namespace {

// Start is given the handle as its own context (see the start call below), so the first argument
// must equal the second, or the source handed back some other pointer.
void on_packet(void* source, void* context, plumo_packet_t packet) {
  require(source == context, "the source's own handle");
  require(packet.data != nullptr || packet.data_size == 0, "payload pointer");
  volatile uint8_t sink = 0;
  // The XOR through a volatile forces every payload byte to be read, so a pointer or size that
  // overruns the buffer faults here instead of passing unnoticed.
  for (uint32_t i = 0; i < packet.data_size; ++i) sink = sink ^ packet.data[i];  // readable
  require(std::strcmp(packet.packet_type, "network") == 0, "network packets");
  // Every packet must report microsecond units, whether it came from pcap or pcapng input.
  require(packet.timestamp_unit == PLUMO_TIMESTAMP_MICROSECONDS, "microsecond timestamps");
  (void)std::strlen(packet.format);
  require(packet.metadata != nullptr && packet.details != nullptr, "metadata and details");
  // Only the first byte is checked here; the strlen calls below walk each text to its terminator.
  require(packet.metadata[0] == '{' && packet.details[0] == '{', "JSON objects");
  (void)std::strlen(packet.metadata);
  (void)std::strlen(packet.details);
  require(packet.pad0 == 0 && packet.pad1 == 0 && packet.reserved == 0, "zeroed slots");
}

// The context is the init_errors counter; the caller later requires exactly one call on a failed
// init and none on success.
void on_init_error(void* context, const char* message, int32_t code) {
  require(code == PLUMO_INIT_FAILED && std::strlen(message) > 0, "an init failure explained");
  ++*static_cast<int*>(context);
}

// The context is the explained flag, which start's caller checks after a failed start.
void on_last_error(void* context, const char* message, int32_t code) {
  require(code == PLUMO_FAILED && std::strlen(message) > 0, "a failed start explained");
  *static_cast<bool*>(context) = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input becomes an in-memory file, which the source opens by path through /proc/self/fd.
  const int fd = memfd_create("capture-input", MFD_CLOEXEC);
  require(fd >= 0, "memfd");
  require(write(fd, data, size) == static_cast<ssize_t>(size), "input written");
  const std::string init =
      "{\"file_path\": \"/proc/self/fd/" + std::to_string(fd) + "\", \"decode\": true}";
  int init_errors = 0;
  plumo_plugin_init_parameters_t record = init_record(init.c_str());
  record.error_context = &init_errors;
  record.error_callback = on_init_error;
  void* handle = nullptr;
  const int32_t initialised = plumo_source_init(&handle, record);
  require(initialised == PLUMO_OK || initialised == PLUMO_INIT_FAILED, "init returns 0 or 1");
  // A failed init must have called the error callback exactly once; a successful one must not have
  // called it at all.
  require(init_errors == (initialised == PLUMO_OK ? 0 : 1), "one explanation per failed init");
  if (initialised == PLUMO_OK) {
    const int32_t result = plumo_source_start(handle, handle, on_packet);
    require(result == PLUMO_OK || result == PLUMO_FAILED, "start returns 0 or 100");
    bool explained = false;
    // The last error is asked for only after a failure, and its callback must fire before the
    // check below.
    if (result == PLUMO_FAILED) plumo_source_get_last_error(handle, &explained, on_last_error);
    require(result == PLUMO_OK || explained, "the last error was handed over");
    require(plumo_source_release(handle) == PLUMO_OK, "release returns 0");
  }
  // The descriptor is closed after release, so the path stays valid for the whole run.
  close(fd);
  return 0;
}
