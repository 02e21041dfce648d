// Fuzzes the stdout sink's init with arbitrary init texts.
#include "fuzz_support.hpp"

using namespace plumo::fuzz;

namespace {

// count_error ignores its context, so the count lives in a global that each run resets first.
int error_calls = 0;
void count_error(void*, const char* message, int32_t code) {
  require(code == 1 && message != nullptr && *message != '\0', "init errors: a text, code 1");
  ++error_calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(as_view(data, size));
  error_calls = 0;
  int marker = 0;
  // The handle starts at a local marker, so the checks can tell whether init wrote it: success
  // must replace it, and failure must leave it.
  void* handle = &marker;
  const plumo_plugin_init_parameters_t record{text.c_str(), nullptr, nullptr, nullptr, count_error};
  const int32_t result = plumo_sink_init(&handle, record);
  if (result == PLUMO_OK) {
    require(error_calls == 0 && handle != &marker, "success: a handle, no error call");
    plumo_sink_release(handle);
  } else {
    // This sink fails init with PLUMO_INIT_FAILED and exactly one error call.
    require(result == PLUMO_INIT_FAILED && error_calls == 1 && handle == &marker,
            "failure: 1, one error call, handle untouched");
  }
  return 0;
}
