// Test support: loading plug-ins and recording their callbacks.
#include "plugin_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

// Casts an opaque context back to the log. Every on_* callback relies on the plug-in handing back
// the callback_log* it was given as context.
callback_log& as_log(void* context) { return *static_cast<callback_log*>(context); }

}  // namespace

// Joins the build-time directory PLUMO_TEST_PLUGIN_DIR with the name and ".plumo". For example,
// "plumo-test-sink" becomes "<dir>/plumo-test-sink.plumo".
std::string plugin_path(const std::string& name) {
  return std::string(PLUMO_TEST_PLUGIN_DIR) + "/" + name + ".plumo";
}

// Copies the C string into a std::string, so the entry does not depend on the plug-in's buffer
// after the call.
void callback_log::on_schema(void* context, const char* schema) {
  as_log(context).schemas.emplace_back(schema);
}
void callback_log::on_version(void* context, plumo_version_t version) {
  as_log(context).versions.push_back(version);
}
// Keeps message and code together as one report. loaded_plugin::last_error requires exactly one
// such entry per query.
void callback_log::on_last_error(void* context, const char* message, int32_t code) {
  as_log(context).last_errors.push_back({message, code});
}
void callback_log::on_progress(void* context, const char* name, uint64_t count) {
  as_log(context).progress.push_back({name, count});
}
// Stores the instance and context pointers as received, so a test can check which pointers the
// plug-in passed back.
void callback_log::on_log(void* instance, void* context, int32_t level, const char* message) {
  as_log(context).logs.push_back({instance, context, level, message});
}
// Also records the context pointer, so a test can check that it is the error context from
// init_record, which is this log.
void callback_log::on_init_error(void* context, const char* message, int32_t code) {
  as_log(context).init_errors.push_back({message, code});
  as_log(context).error_contexts.push_back(context);
}

// Both the log context and the error context are this object. The log must therefore outlive every
// callback the plug-in makes during init.
plumo_plugin_init_parameters_t callback_log::init_record(const char* init_parameters) {
  return {init_parameters, this, &callback_log::on_log, this, &callback_log::on_init_error};
}

// Each throwing callback bumps the shared static counter before throwing, so a test can tell
// whether the plug-in called it at all.
void throwing_callbacks::version(void*, plumo_version_t) {
  ++calls;
  throw std::runtime_error("host version callback failed");
}
void throwing_callbacks::schema(void*, const char*) {
  ++calls;
  throw std::runtime_error("host schema callback failed");
}
void throwing_callbacks::progress(void*, const char*, uint64_t) {
  ++calls;
  throw std::runtime_error("host progress callback failed");
}
void throwing_callbacks::last_error(void*, const char*, int32_t) {
  ++calls;
  throw std::runtime_error("host last-error callback failed");
}
// Throws an int rather than a std::exception, so only a catch-all handler can catch it.
void throwing_callbacks::non_standard_progress(void*, const char*, uint64_t) {
  ++calls;
  throw 42;
}

// Loads the library found through plugin_path. Whether it is a sink or a source is read later from
// library_.family().
loaded_plugin::loaded_plugin(const std::string& name) : library_(plugin_path(name)) {}

// Releases every handle that a successful init kept and that release() has not already taken out
// of handles_. Each release goes through the export of the loaded family, and its result is
// ignored.
loaded_plugin::~loaded_plugin() {
  for (void* handle : handles_) {
    if (library_.family() == host::plugin_family::sink) {
      library_.sink().release(handle);
    } else {
      library_.source().release(handle);
    }
  }
}

// Sink and source exports are separate structs, so each accessor branches on the family to pick
// the matching field.
plumo_version_export_t loaded_plugin::version_export() const {
  return library_.family() == host::plugin_family::sink ? library_.sink().version
                                                        : library_.source().version;
}

// The schema is published through the family's init_parameters export.
plumo_schema_export_t loaded_plugin::schema_export() const {
  return library_.family() == host::plugin_family::sink ? library_.sink().init_parameters
                                                        : library_.source().init_parameters;
}

// Builds the init record from `log`, so callbacks made during init land in the caller's log. The
// handle is kept for release only on PLUMO_OK. A failed init therefore adds nothing to handles_.
int32_t loaded_plugin::init(const char* init_parameters, void** handle, callback_log& log) {
  const auto init = library_.family() == host::plugin_family::sink ? library_.sink().init
                                                                   : library_.source().init;
  const int32_t result = init(handle, log.init_record(init_parameters));
  if (result == PLUMO_OK) handles_.push_back(*handle);
  return result;
}

// Callbacks made during this init go to a local log that is discarded when the call returns.
int32_t loaded_plugin::init(const char* init_parameters, void** handle) {
  callback_log log;
  return init(init_parameters, handle, log);
}

// Succeeds only when the result is PLUMO_OK and the handle is non-null. Otherwise it throws with
// the result code and the init text, or "(null)" when there is none.
void* loaded_plugin::must_init(const char* init_parameters) {
  void* handle = nullptr;
  callback_log log;
  const int32_t result = init(init_parameters, &handle, log);
  if (result != PLUMO_OK || handle == nullptr) {
    throw std::runtime_error("init failed with " + std::to_string(result) + " for " +
                             (init_parameters != nullptr ? init_parameters : "(null)"));
  }
  return handle;
}

// Queries the record through a local log used as context. The tests expect {"", 0} from a handle
// with no recorded failure.
message_report loaded_plugin::last_error(void* handle) const {
  callback_log log;
  const auto get = library_.family() == host::plugin_family::sink
                       ? library_.sink().get_last_error
                       : library_.source().get_last_error;
  get(handle, &log, &callback_log::on_last_error);
  // Zero calls and repeated calls both fail here, so the front() call below is only ever reached
  // with exactly one report.
  if (log.last_errors.size() != 1) throw std::runtime_error("last-error callback not called once");
  return log.last_errors.front();
}

// Drops every copy of the handle from handles_ first, so the destructor will not release it again.
// The export is still called for handles never kept, such as nullptr.
int32_t loaded_plugin::release(void* handle) {
  handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
  const auto release = library_.family() == host::plugin_family::sink ? library_.sink().release
                                                                      : library_.source().release;
  return release(handle);
}

void expect_schema_and_version(const loaded_plugin& plugin, const std::string& schema) {
  callback_log log;
  // Both exports write into the same log. Comparing against a one-element vector fails on zero
  // calls as well as on several.
  EXPECT_EQ(plugin.schema_export()(&log, &callback_log::on_schema), PLUMO_OK);
  EXPECT_EQ(log.schemas, std::vector<std::string>{schema});
  // An empty schema is exempt, because "" is not a JSON document.
  EXPECT_TRUE(schema.empty() || nlohmann::json::accept(schema)) << "not JSON: " << schema;
  EXPECT_EQ(plugin.version_export()(&log, &callback_log::on_version), PLUMO_OK);
  // ASSERT leaves the function here, so versions[0] below is never read from an empty vector.
  ASSERT_EQ(log.versions.size(), 1u);
  EXPECT_EQ(log.versions[0].major, 0u);
  EXPECT_EQ(log.versions[0].minor, 14u);
  EXPECT_EQ(log.versions[0].patch, 1u);
}

// The path is built from PLUMO_TEST_SOURCE_DIR, so it does not depend on the current working
// directory.
std::string golden(const std::string& folder, const std::string& name) {
  return read_file(std::filesystem::path(PLUMO_TEST_SOURCE_DIR) / folder / "golden" / name);
}

std::string published_schema(const std::string& folder) {
  std::string text = golden(folder, "schema.json");
  // Only '\n' characters are removed, including any inside string values. Spaces and '\r' stay, so
  // "{\n\"a\":1\n}" becomes "{\"a\":1}".
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

}  // namespace plumo::testing
