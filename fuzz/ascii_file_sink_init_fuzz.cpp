// Fuzzes the ASCII file sink's full init. It runs only on inputs whose target stays inside the
// fuzzer's own scratch folder (the working directory it moves into): a plain relative file_path
// with no ".." and no environment reference. Anything else is left to the configuration fuzzer.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/init_text.hpp"
#include "fuzz_support.hpp"

using namespace plumo::fuzz;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch_folder() {
  static const fs::path folder = [] {
    char name[] = "/tmp/plumo-fuzz-ascii-XXXXXX";
    require(mkdtemp(name) != nullptr, "scratch folder");
    require(chdir(name) == 0, "into the scratch folder");
    return fs::path(name);
  }();
  return folder;
}

bool stays_in_scratch(const std::string& text) {
  try {
    const auto document = plumo::common::parse_init_text(text.c_str());
    const auto* value = plumo::common::find_key(document, "file_path");
    if (value == nullptr || !value->is_string()) return true;  // fails before any file access
    const fs::path path(value->get<std::string>());
    if (path.has_root_directory() || path.native().rfind('$', 0) == 0) return false;
    for (const auto& part : path) {
      if (part == "..") return false;
    }
    return true;
  } catch (const std::exception&) {
    return true;  // a parse failure touches nothing
  }
}

int error_calls = 0;
void count_error(void*, const char*, int32_t code) {
  require(code == 1, "init errors carry code 1");
  ++error_calls;
}
int log_calls = 0;
void count_log(void* instance, void*, int32_t level, const char*) {
  require(instance == nullptr && level == 2, "log line: null first argument, level 2");
  ++log_calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& scratch = scratch_folder();
  const std::string text(as_view(data, size));
  if (!stays_in_scratch(text)) return 0;
  error_calls = log_calls = 0;
  int marker = 0;
  void* handle = &marker;
  const plumo_plugin_init_parameters_t record{text.c_str(), nullptr, count_log, nullptr,
                                              count_error};
  const int32_t result = plumo_sink_init(&handle, record);
  if (result == PLUMO_OK) {
    require(error_calls == 0 && log_calls == 1 && handle != &marker, "success: one log line");
    plumo_sink_release(handle);
  } else {
    require(result == PLUMO_INIT_FAILED && error_calls == 1 && log_calls == 0 && handle == &marker,
            "failure: one error call, no log line, handle untouched");
  }
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(scratch, ignored)) fs::remove_all(entry, ignored);
  return 0;
}
