// Fuzzes the replay source: the input's first byte picks the format, the rest is the file it
// reads. Start runs on a thread with a 128 KiB stack, which no nesting may overflow. Every packet
// must be well formed, start must end in 0 or 100, and a failure must name the file and line.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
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

// One thread with a small stack runs every start, handed each input in turn: creating a thread
// per input would cost more than the input itself under ASan.
class small_stack_starter {
 public:
  small_stack_starter() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, start_stack_bytes);
    pthread_t thread;
    require(pthread_create(&thread, &attributes, &small_stack_starter::serve, this) == 0,
            "start thread created");
    pthread_attr_destroy(&attributes);
    pthread_detach(thread);  // it serves until the process ends
  }

  int32_t start(void* handle) {
    std::unique_lock<std::mutex> lock(mutex_);
    handle_ = handle;
    changed_.notify_all();
    changed_.wait(lock, [this] { return handle_ == nullptr; });
    return result_;
  }

 private:
  static void* serve(void* argument) {
    auto& self = *static_cast<small_stack_starter*>(argument);
    std::unique_lock<std::mutex> lock(self.mutex_);
    for (;;) {
      self.changed_.wait(lock, [&self] { return self.handle_ != nullptr; });
      self.result_ = plumo_source_start(self.handle_, self.handle_, on_packet);
      self.handle_ = nullptr;
      self.changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  void* handle_ = nullptr;  // the instance to start, null once started
  int32_t result_ = 0;
};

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
  // Never destroyed: its thread waits on it until the process ends.
  static small_stack_starter& starter = *new small_stack_starter;
  const int32_t result = starter.start(handle);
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
