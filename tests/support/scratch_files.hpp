// Test support: temporary directories, whole-file reads and writes, and a process environment
// (variables and working directory) put back as it was when a test is done with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plumo::testing {

// A fresh directory under `base` (the system's temporary directory unless told otherwise),
// removed with all it holds. Throws std::runtime_error when it cannot be made.
class temp_dir {
 public:
  explicit temp_dir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Changes environment variables and the working directory for one test, and restores every
// variable it touched and the working directory when destroyed.
class scoped_environment {
 public:
  scoped_environment();
  ~scoped_environment();
  scoped_environment(const scoped_environment&) = delete;
  scoped_environment& operator=(const scoped_environment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  void change_directory(const std::filesystem::path& directory);

 private:
  void remember(const std::string& name);

  std::map<std::string, std::optional<std::string>> saved_;
  std::filesystem::path saved_directory_;
};

// A made-up file system for the pure lookups that take a test for a path (is it a directory, a
// file): the test holds for `existing` alone.
std::function<bool(const std::filesystem::path&)> exists_only(std::filesystem::path existing);

// The init text {"file_path": path[, "minimum_fs_capacity": minimum]}, JSON-escaped.
std::string file_sink_config(const std::string& file_path,
                             std::optional<int64_t> minimum_fs_capacity = 0);

}  // namespace plumo::testing
