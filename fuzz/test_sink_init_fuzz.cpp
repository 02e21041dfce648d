// Fuzzes plumo_sink_init of the test sink with arbitrary init texts.
#include "fuzz_support.hpp"

using namespace plumo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(as_view(data, size));
  int marker = 0;
  // The handle is preset to a marker so the checks can see whether init overwrote it.
  void* handle = &marker;
  const int32_t result = plumo_sink_init(&handle, init_record(text.c_str()));
  // This sink reports a failed init as PLUMO_FAILED (100), not PLUMO_INIT_FAILED.
  require(result == PLUMO_OK || result == PLUMO_FAILED, "init returns 0 or 100");
  if (result != PLUMO_OK) {
    require(handle == &marker, "a failed init leaves the handle untouched");
    return 0;
  }
  require(handle != nullptr && handle != &marker, "a successful init writes a handle");
  // A handle from a successful init is released at once, so each input starts with nothing held.
  require(plumo_sink_release(handle) == PLUMO_OK, "release returns 0");
  return 0;
}
