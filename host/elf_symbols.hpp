// What a shared library's file says about its linking: the symbols it defines for others, with
// their versions, and the libraries it needs at run time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::host {

struct exported_symbol {
  std::string name;
  std::string version;   // "" for an unversioned symbol
  bool default_version;  // name@@version (true) or name@version (false)
  bool operator==(const exported_symbol& other) const {
    return name == other.name && version == other.version &&
           default_version == other.default_version;
  }
};

// The defined global and weak symbols of an ELF64 little-endian file's dynamic symbol table,
// in table order. The symbols that only name a version node are left out. Throws
// std::runtime_error for a file that is not such an ELF file or whose tables are cut short.
std::vector<exported_symbol> exported_symbols(std::string_view image);

// Reads the file and lists its exported symbols. Throws std::runtime_error.
std::vector<exported_symbol> exported_symbols_of(const std::filesystem::path& file);

// The libraries an ELF64 little-endian file needs (its DT_NEEDED entries), in the order of its
// dynamic section: the names the loader looks for, such as "libc.so.6". Empty for a file without
// a dynamic section. Throws std::runtime_error as exported_symbols does.
std::vector<std::string> needed_libraries(std::string_view image);

// Reads the file and lists the libraries it needs. Throws std::runtime_error.
std::vector<std::string> needed_libraries_of(const std::filesystem::path& file);

// "name@@VERSION", "name@VERSION" or "name".
std::string symbol_text(const exported_symbol& symbol);

}  // namespace plumo::host
