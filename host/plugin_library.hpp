// Loading a .plumo file the way a host does: dlopen, then the family's seven exports by version.
#pragma once

#include <plumo/plumo.h>

#include <array>
#include <stdexcept>
#include <string>

namespace plumo::host {

enum class plugin_family { sink, source };

// Thrown when a file cannot be loaded or lacks an export; the text names the file (and symbol).
class load_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct sink_exports {
  plumo_schema_export_t init_parameters;
  plumo_init_export_t init;
  plumo_sink_data_export_t data;
  plumo_sink_cancel_export_t cancel;
  plumo_handle_export_t release;
  plumo_version_export_t version;
  plumo_last_error_export_t get_last_error;
};

struct source_exports {
  plumo_schema_export_t init_parameters;
  plumo_init_export_t init;
  plumo_source_start_export_t start;
  plumo_handle_export_t stop;
  plumo_handle_export_t release;
  plumo_version_export_t version;
  plumo_last_error_export_t get_last_error;
};

// A loaded plug-in file. Opened with RTLD_NOW | RTLD_LOCAL; the family is told by which init
// export the file defines. Move-only; closes the library when destroyed.
class plugin_library {
 public:
  // Throws load_error with the loader's own text, or naming the first missing export.
  explicit plugin_library(const std::string& path);
  plugin_library(plugin_library&& other) noexcept;
  plugin_library& operator=(plugin_library&& other) noexcept;
  plugin_library(const plugin_library&) = delete;
  plugin_library& operator=(const plugin_library&) = delete;
  ~plugin_library();

  const std::string& path() const { return path_; }
  plugin_family family() const { return family_; }
  // Throws load_error when the file is of the other family.
  const sink_exports& sink() const;
  const source_exports& source() const;

  // Queries through the family's exports; both throw std::runtime_error on a result other than 0.
  std::string schema() const;
  plumo_version_t version() const;

 private:
  void* resolve(const char* symbol) const;
  void resolve_sink();
  void resolve_source();

  std::string path_;
  void* handle_ = nullptr;
  plugin_family family_ = plugin_family::sink;
  sink_exports sink_{};
  source_exports source_{};
};

const char* family_name(plugin_family family);

// "major.minor.patch".
std::string version_text(const plumo_version_t& version);

// The seven export names of a family, in the interface's order.
const std::array<const char*, 7>& export_names(plugin_family family);

}  // namespace plumo::host
