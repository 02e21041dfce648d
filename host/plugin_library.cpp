// Loading plug-in files and resolving their versioned exports.
#include "plugin_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <utility>

namespace plumo::host {
namespace {

template <typename Fn>
Fn as_function(void* symbol) {
  // dlvsym returns an object pointer; it is cast to the export's function type from plumo.h.
  return reinterpret_cast<Fn>(symbol);
}

// A null schema becomes an empty string, which report_entry treats as having no schema.
void schema_into_string(void* context, const char* schema) {
  *static_cast<std::string*>(context) = schema != nullptr ? schema : "";
}

void version_into_record(void* context, plumo_version_t version) {
  *static_cast<plumo_version_t*>(context) = version;
}

}  // namespace

// The order follows the fields of sink_exports and source_exports: schema, init, data or start,
// cancel or stop, release, version, last error.
const std::array<const char*, 7>& export_names(plugin_family family) {
  static constexpr std::array<const char*, 7> sink = {
      "plumo_sink_init_parameters", "plumo_sink_init",    "plumo_sink_data",
      "plumo_sink_cancel",          "plumo_sink_release", "plumo_sink_version",
      "plumo_sink_get_last_error"};
  static constexpr std::array<const char*, 7> source = {
      "plumo_source_init_parameters", "plumo_source_init",
      "plumo_source_start",           "plumo_source_stop",
      "plumo_source_release",         "plumo_source_version",
      "plumo_source_get_last_error"};
  // Every family other than sink gets the source names.
  return family == plugin_family::sink ? sink : source;
}

const char* family_name(plugin_family family) {
  return family == plugin_family::sink ? "sink" : "source";
}

std::string version_text(const plumo_version_t& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

plugin_library::plugin_library(const std::string& path) : path_(path) {
  // RTLD_NOW resolves all undefined symbols now, so a missing dependency fails here and not at a
  // later call. RTLD_LOCAL keeps each plug-in's symbols out of the global scope, so plug-ins with
  // the same export names do not clash.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw load_error(reason != nullptr ? reason : path + ": cannot be loaded");
  }
  try {
    // Any earlier loader error is cleared before the lookups.
    dlerror();
    // A file without the versioned source init is taken as a sink and must provide all seven sink
    // exports; otherwise resolve names the first one missing.
    if (dlvsym(handle_, "plumo_source_init", PLUMO_SYMBOL_VERSION) != nullptr) {
      family_ = plugin_family::source;
      resolve_source();
    } else {
      resolve_sink();
    }
  } catch (...) {
    // A constructor that throws runs no destructor, so the library is closed here before the error
    // goes on.
    dlclose(handle_);
    throw;
  }
}

plugin_library::plugin_library(plugin_library&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      family_(other.family_),
      sink_(other.sink_),
      source_(other.source_) {}

plugin_library& plugin_library::operator=(plugin_library&& other) noexcept {
  if (this != &other) {
    // The library held until now is closed before the other's is taken over.
    if (handle_ != nullptr) dlclose(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    family_ = other.family_;
    sink_ = other.sink_;
    source_ = other.source_;
  }
  return *this;
}

plugin_library::~plugin_library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* plugin_library::resolve(const char* symbol) const {
  dlerror();
  void* address = dlvsym(handle_, symbol, PLUMO_SYMBOL_VERSION);
  if (address == nullptr) {
    // The message is built here, naming symbol@version, rather than read from dlerror.
    throw load_error(path_ + ": missing export " + symbol + "@" + PLUMO_SYMBOL_VERSION);
  }
  return address;
}

void plugin_library::resolve_sink() {
  // Exports are resolved in interface order, which is how "the first missing" is decided.
  sink_.init_parameters = as_function<plumo_schema_export_t>(resolve("plumo_sink_init_parameters"));
  sink_.init = as_function<plumo_init_export_t>(resolve("plumo_sink_init"));
  sink_.data = as_function<plumo_sink_data_export_t>(resolve("plumo_sink_data"));
  sink_.cancel = as_function<plumo_sink_cancel_export_t>(resolve("plumo_sink_cancel"));
  sink_.release = as_function<plumo_handle_export_t>(resolve("plumo_sink_release"));
  sink_.version = as_function<plumo_version_export_t>(resolve("plumo_sink_version"));
  sink_.get_last_error =
      as_function<plumo_last_error_export_t>(resolve("plumo_sink_get_last_error"));
}

void plugin_library::resolve_source() {
  source_.init_parameters =
      as_function<plumo_schema_export_t>(resolve("plumo_source_init_parameters"));
  source_.init = as_function<plumo_init_export_t>(resolve("plumo_source_init"));
  source_.start = as_function<plumo_source_start_export_t>(resolve("plumo_source_start"));
  source_.stop = as_function<plumo_handle_export_t>(resolve("plumo_source_stop"));
  source_.release = as_function<plumo_handle_export_t>(resolve("plumo_source_release"));
  source_.version = as_function<plumo_version_export_t>(resolve("plumo_source_version"));
  source_.get_last_error =
      as_function<plumo_last_error_export_t>(resolve("plumo_source_get_last_error"));
}

const sink_exports& plugin_library::sink() const {
  // The other family's export struct is all null, so the wrong accessor throws rather than return
  // it.
  if (family_ != plugin_family::sink) throw load_error(path_ + ": not a sink plug-in");
  return sink_;
}

const source_exports& plugin_library::source() const {
  if (family_ != plugin_family::source) throw load_error(path_ + ": not a source plug-in");
  return source_;
}

std::string plugin_library::schema() const {
  std::string text;
  // The family chooses the struct, since only that family's exports were resolved.
  auto fn = family_ == plugin_family::sink ? sink_.init_parameters : source_.init_parameters;
  if (fn(&text, schema_into_string) != PLUMO_OK) {
    throw std::runtime_error(path_ + ": schema query failed");
  }
  return text;
}

plumo_version_t plugin_library::version() const {
  // The record is zeroed, so an export that returns 0 without calling the callback yields 0.0.0.
  plumo_version_t version{};
  auto fn = family_ == plugin_family::sink ? sink_.version : source_.version;
  if (fn(&version, version_into_record) != PLUMO_OK) {
    throw std::runtime_error(path_ + ": version query failed");
  }
  return version;
}

}  // namespace plumo::host
