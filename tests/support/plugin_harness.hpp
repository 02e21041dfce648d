// Test support: load a built .plumo like a host and record what it hands back through callbacks.
#pragma once

#include <plumo/plumo.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "packets.hpp"
#include "plugin_library.hpp"

namespace plumo::testing {

// Path of a built plug-in, e.g. plugin_path("plumo-test-sink").
std::string plugin_path(const std::string& name);

struct message_report {
  std::string message;
  int32_t code;
  bool operator==(const message_report& other) const {
    return message == other.message && code == other.code;
  }
};

struct progress_report {
  std::string name;
  uint64_t count;
  bool operator==(const progress_report& other) const {
    return name == other.name && count == other.count;
  }
};

inline void PrintTo(const message_report& report, std::ostream* out) {
  *out << "{\"" << report.message << "\", " << report.code << "}";
}
inline void PrintTo(const progress_report& report, std::ostream* out) {
  *out << "{\"" << report.name << "\", " << report.count << "}";
}

struct log_report {
  void* instance;
  void* context;
  int32_t level;
  std::string message;
};

// Every callback takes a callback_log* as its context and appends what it received.
struct callback_log {
  std::vector<std::string> schemas;
  std::vector<plumo_version_t> versions;
  std::vector<message_report> last_errors;
  std::vector<progress_report> progress;
  std::vector<log_report> logs;
  std::vector<message_report> init_errors;
  std::vector<void*> error_contexts;

  static void on_schema(void* context, const char* schema);
  static void on_version(void* context, plumo_version_t version);
  static void on_last_error(void* context, const char* message, int32_t code);
  static void on_progress(void* context, const char* name, uint64_t count);
  static void on_log(void* instance, void* context, int32_t level, const char* message);
  static void on_init_error(void* context, const char* message, int32_t code);

  // An init record whose log and error contexts are this log.
  plumo_plugin_init_parameters_t init_record(const char* init_parameters);
};

// Host callbacks that throw, the way a C++ host's faulty callback would. Each counts its calls.
struct throwing_callbacks {
  static inline int calls = 0;
  static void version(void*, plumo_version_t);
  static void schema(void*, const char*);
  static void progress(void*, const char*, uint64_t);
  static void last_error(void*, const char*, int32_t);
  static void non_standard_progress(void*, const char*, uint64_t);
};

// The record a source hands over, copied out of a data callback.
struct received_packet {
  void* source;
  plumo_packet_t packet;
  std::vector<uint8_t> payload;
  std::string format;
  std::string packet_type;
  std::string metadata;
  bool has_metadata;
};

// A loaded plug-in with helpers over its exports. Handles it created are released at the end.
class loaded_plugin {
 public:
  explicit loaded_plugin(const std::string& name);
  ~loaded_plugin();
  loaded_plugin(const loaded_plugin&) = delete;
  loaded_plugin& operator=(const loaded_plugin&) = delete;

  const host::sink_exports& sink() const { return library_.sink(); }
  const host::source_exports& source() const { return library_.source(); }
  // The family's version and schema exports.
  plumo_version_export_t version_export() const;
  plumo_schema_export_t schema_export() const;

  // Init through the export; returns the result. On success the handle is kept for release.
  int32_t init(const char* init_parameters, void** handle);
  int32_t init(const char* init_parameters, void** handle, callback_log& log);
  // Init that must succeed; fails the current test otherwise (throws).
  void* must_init(const char* init_parameters = nullptr);
  message_report last_error(void* handle) const;
  // Releases a handle now instead of at the end; returns the release export's result.
  int32_t release(void* handle);

 private:
  host::plugin_library library_;
  std::vector<void*> handles_;
};

// Checks the schema and version exports: each calls its callback once, with `schema` (which is
// empty or a JSON document) and with the interface version 0.14.1, and returns 0 (GoogleTest
// expectations).
void expect_schema_and_version(const loaded_plugin& plugin, const std::string& schema);

// The content of a golden file: tests/<folder>/golden/<name>. Throws std::runtime_error when
// it cannot be read.
std::string golden(const std::string& folder, const std::string& name);

// The schema a plug-in publishes, from its golden file tests/<folder>/golden/schema.json: the
// file lays the document out on lines, the published text is the same without the line breaks.
std::string published_schema(const std::string& folder);

}  // namespace plumo::testing
