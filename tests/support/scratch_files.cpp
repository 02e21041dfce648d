// Test support: temporary directories, files and a restorable process environment.
#include "scratch_files.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace plumo::testing {

// mkdtemp replaces the trailing XXXXXX in place and creates the directory, for example
// "/tmp/plumo-test-a1B2c3". pattern.data() is writable, so the generated name can be read back
// from `pattern`.
temp_dir::temp_dir(const std::filesystem::path& base) {
  std::string pattern = (base / "plumo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
}

// Uses the error_code overload, so a failed removal cannot throw out of the destructor.
temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Binary mode keeps the bytes unchanged. An empty file yields "".
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checking only at flush also catches a failed open, since write and flush on an unopened stream
  // fail too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The directory is captured once at construction, so any number of change_directory calls still
// restore this one.
scoped_environment::scoped_environment() : saved_directory_(std::filesystem::current_path()) {}

// A variable that was absent before the first change is unset again rather than set to an empty
// value.
scoped_environment::~scoped_environment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // Aborts instead of throwing, because a destructor must not throw.
  if (chdir(saved_directory_.c_str()) != 0) std::abort();  // later tests would run elsewhere
}

void scoped_environment::remember(const std::string& name) {
  // The first saved value wins. Setting a variable twice restores the value from before the first
  // change, not the intermediate one.
  if (saved_.count(name) != 0) return;
  const char* value = std::getenv(name.c_str());
  saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void scoped_environment::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void scoped_environment::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

void scoped_environment::change_directory(const std::filesystem::path& directory) {
  if (chdir(directory.c_str()) != 0) throw std::runtime_error("cannot enter " + directory.string());
}

// Compares paths lexically with ==, without touching the disk or normalising, so "a/b" and "a/./b"
// do not match.
std::function<bool(const std::filesystem::path&)> exists_only(std::filesystem::path existing) {
  return [existing = std::move(existing)](const std::filesystem::path& p) { return p == existing; };
}

// Passing std::nullopt leaves the key out. With the default of 0, file_sink_config("/x") gives
// {"file_path":"/x","minimum_fs_capacity":0}.
std::string file_sink_config(const std::string& file_path,
                             std::optional<int64_t> minimum_fs_capacity) {
  nlohmann::json config = {{"file_path", file_path}};
  if (minimum_fs_capacity) config["minimum_fs_capacity"] = *minimum_fs_capacity;
  return config.dump();
}

}  // namespace plumo::testing
