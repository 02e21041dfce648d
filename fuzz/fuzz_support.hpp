// Small helpers shared by the fuzz targets: checks that abort (so libFuzzer keeps the input),
// splitting one input into NUL-terminated texts, and a thread with a small stack.
#pragma once

#include <plumo/plumo.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::fuzz {

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

inline std::string_view as_view(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at the first `separator`: the part before it and the rest (empty if absent).
inline std::pair<std::string, std::string_view> split_first(std::string_view input,
                                                            char separator = '\n') {
  const size_t at = input.find(separator);
  if (at == std::string_view::npos) return {std::string(input), {}};
  return {std::string(input.substr(0, at)), input.substr(at + 1)};
}

// Every piece between separators, each as an owned (NUL-terminated) text.
inline std::vector<std::string> split_all(std::string_view input, char separator = '\n') {
  std::vector<std::string> pieces;
  while (!input.empty()) {
    auto [first, rest] = split_first(input, separator);
    pieces.push_back(std::move(first));
    input = rest;
  }
  return pieces;
}

inline plumo_plugin_init_parameters_t init_record(const char* text) {
  plumo_plugin_init_parameters_t record{};
  record.init_parameters = text;
  return record;
}

// A thread with a stack of `stack_size` bytes that makes the calls handed to it, one at a time:
// starting a thread per input would cost more than the input itself under ASan. Never destroy
// one: its thread serves until the process ends.
class small_stack_thread {
 public:
  explicit small_stack_thread(size_t stack_size) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    require(pthread_create(&thread, &attributes, &small_stack_thread::serve, this) == 0,
            "thread with a small stack");
    pthread_attr_destroy(&attributes);
    pthread_detach(thread);
  }

  // Makes `call` on the thread and returns its result.
  int32_t run(const std::function<int32_t()>& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    call_ = &call;
    changed_.notify_all();
    changed_.wait(lock, [this] { return call_ == nullptr; });
    return result_;
  }

 private:
  static void* serve(void* argument) {
    auto& self = *static_cast<small_stack_thread*>(argument);
    std::unique_lock<std::mutex> lock(self.mutex_);
    for (;;) {
      self.changed_.wait(lock, [&self] { return self.call_ != nullptr; });
      self.result_ = (*self.call_)();
      self.call_ = nullptr;
      self.changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<int32_t()>* call_ = nullptr;  // the call to make, null once made
  int32_t result_ = -1;
};

}  // namespace plumo::fuzz
