// A small reader of the dynamic symbol table, its version sections and the dynamic section, enough
// to list exports and needed libraries.
#include "elf_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace plumo::host {
namespace {

// Bits of a .gnu.version entry: the version index, and the flag of a non-default version.
constexpr uint16_t version_index_mask = 0x7fff;
constexpr uint16_t hidden_version_flag = 0x8000;

constexpr const char* not_elf_text = "not an ELF64 little-endian file";
constexpr const char* truncated_text = "ELF tables reach past the end of the file";

// Copies a record out of the image after checking it lies inside.
template <typename Record>
Record read_at(std::string_view image, uint64_t offset) {
  // The offset test comes first, so size - offset cannot wrap below zero when the offset already
  // lies past the end.
  if (offset > image.size() || image.size() - offset < sizeof(Record)) {
    throw std::runtime_error(truncated_text);
  }
  Record record;
  // memcpy, rather than a cast of the pointer, reads the record even when its bytes sit at an
  // unaligned place in the image.
  std::memcpy(&record, image.data() + offset, sizeof(Record));
  return record;
}

// Reads the NUL-terminated string starting at `index` inside string table `table`. The search for
// the terminator is confined to the table, so a string that runs to the table's end without a NUL
// is refused instead of read past it.
std::string string_at(std::string_view image, const Elf64_Shdr& table, uint64_t index) {
  if (index >= table.sh_size || table.sh_offset + table.sh_size > image.size()) {
    throw std::runtime_error(truncated_text);
  }
  const std::string_view strings = image.substr(table.sh_offset, table.sh_size);
  const size_t end = strings.find('\0', index);
  if (end == std::string_view::npos) throw std::runtime_error(truncated_text);
  return std::string(strings.substr(index, end - index));
}

// The pointers refer into `all` and stay null for a section type the file lacks; when a type
// occurs twice, the later header wins. Moving a `sections` keeps them valid because a moved vector
// keeps its storage, but a copy would still point into the original.
struct sections {
  std::vector<Elf64_Shdr> all;
  const Elf64_Shdr* dynsym = nullptr;
  const Elf64_Shdr* versym = nullptr;
  const Elf64_Shdr* verdef = nullptr;
  const Elf64_Shdr* dynamic = nullptr;
};

sections read_sections(std::string_view image) {
  const auto header = read_at<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB) {
    throw std::runtime_error(not_elf_text);
  }
  sections result;
  // The header offset is computed in uint64_t so i * sizeof cannot overflow. With e_shnum 0 the
  // list is empty, every pointer stays null, and the readers return empty results.
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    result.all.push_back(
        read_at<Elf64_Shdr>(image, header.e_shoff + i * uint64_t{sizeof(Elf64_Shdr)}));
  }
  // Pointers are taken only after the vector has stopped growing, since a later push_back could
  // reallocate and leave them dangling.
  for (const auto& section : result.all) {
    if (section.sh_type == SHT_DYNSYM) result.dynsym = &section;
    if (section.sh_type == SHT_GNU_versym) result.versym = &section;
    if (section.sh_type == SHT_GNU_verdef) result.verdef = &section;
    if (section.sh_type == SHT_DYNAMIC) result.dynamic = &section;
  }
  return result;
}

// For the dynamic symbol table, the version definitions and the dynamic section, sh_link names the
// string table their names live in. An index outside the header list counts as a cut-short file.
const Elf64_Shdr& linked(const sections& s, const Elf64_Shdr& section) {
  if (section.sh_link >= s.all.size()) throw std::runtime_error(truncated_text);
  return s.all[section.sh_link];
}

// Version index -> version name, from the version definitions.
std::map<uint16_t, std::string> version_names(std::string_view image, const sections& s) {
  std::map<uint16_t, std::string> names;
  if (s.verdef == nullptr) return names;
  const Elf64_Shdr& strings = linked(s, *s.verdef);
  uint64_t offset = s.verdef->sh_offset;
  // sh_info counts the definitions. Each record's vd_next is the byte step to the next record, and
  // vd_aux is the offset of its first name, relative to the record.
  for (uint64_t i = 0; i < s.verdef->sh_info; ++i) {
    const auto definition = read_at<Elf64_Verdef>(image, offset);
    const auto first_name = read_at<Elf64_Verdaux>(image, offset + definition.vd_aux);
    // The base definition names the file itself rather than a version node. A symbol whose index
    // points at it is therefore not found in the map and stays unversioned.
    if ((definition.vd_flags & VER_FLG_BASE) == 0) {
      names[definition.vd_ndx] = string_at(image, strings, first_name.vda_name);
    }
    // A zero step ends the chain even if sh_info promised more records, so the same record is
    // never read twice.
    if (definition.vd_next == 0) break;
    offset += definition.vd_next;
  }
  return names;
}

std::string read_image(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<exported_symbol> exported_symbols(std::string_view image) {
  const sections s = read_sections(image);
  std::vector<exported_symbol> symbols;
  if (s.dynsym == nullptr) return symbols;
  const Elf64_Shdr& strings = linked(s, *s.dynsym);
  const auto versions = version_names(image, s);
  // The integer division ignores a trailing partial entry.
  const uint64_t count = s.dynsym->sh_size / sizeof(Elf64_Sym);
  // Entry 0 is the reserved null symbol. The .gnu.version array runs in step with the symbol
  // table, so both are indexed by i.
  for (uint64_t i = 1; i < count; ++i) {
    const auto symbol = read_at<Elf64_Sym>(image, s.dynsym->sh_offset + i * sizeof(Elf64_Sym));
    const unsigned bind = ELF64_ST_BIND(symbol.st_info);
    // Undefined symbols are imports, and local bindings are not visible to other objects, so both
    // are skipped.
    if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
    exported_symbol entry{string_at(image, strings, symbol.st_name), "", true};
    // Without a .gnu.version section every symbol keeps version "" and default_version true.
    if (s.versym != nullptr) {
      const auto index =
          read_at<Elf64_Versym>(image, s.versym->sh_offset + i * sizeof(Elf64_Versym));
      // For example, a versym of 0x8002 looks up index 2 and, because the hidden flag is set,
      // gives name@VERSION rather than name@@VERSION.
      const auto it = versions.find(index & version_index_mask);
      if (it != versions.end()) entry.version = it->second;
      entry.default_version = (index & hidden_version_flag) == 0;
    }
    // The absolute symbol a version script adds for each version node names only the node.
    if (symbol.st_shndx == SHN_ABS && entry.name == entry.version) continue;
    symbols.push_back(std::move(entry));
  }
  return symbols;
}

std::vector<exported_symbol> exported_symbols_of(const std::filesystem::path& file) {
  return exported_symbols(read_image(file));
}

std::vector<std::string> needed_libraries(std::string_view image) {
  const sections s = read_sections(image);
  std::vector<std::string> needed;
  if (s.dynamic == nullptr) return needed;
  const Elf64_Shdr& strings = linked(s, *s.dynamic);
  // Whole Elf64_Dyn entries only; the loop is bounded by the section size even when no DT_NULL
  // appears.
  const uint64_t count = s.dynamic->sh_size / sizeof(Elf64_Dyn);
  for (uint64_t i = 0; i < count; ++i) {
    const auto entry = read_at<Elf64_Dyn>(image, s.dynamic->sh_offset + i * sizeof(Elf64_Dyn));
    // DT_NULL ends the dynamic array; entries after it are padding and are not read.
    if (entry.d_tag == DT_NULL) break;
    // For DT_NEEDED, d_val is an offset into the linked string table.
    if (entry.d_tag == DT_NEEDED) needed.push_back(string_at(image, strings, entry.d_un.d_val));
  }
  return needed;
}

std::vector<std::string> needed_libraries_of(const std::filesystem::path& file) {
  return needed_libraries(read_image(file));
}

std::string symbol_text(const exported_symbol& symbol) {
  // An empty version gives the bare name whatever default_version holds; {"open", "V1", true}
  // gives "open@@V1".
  if (symbol.version.empty()) return symbol.name;
  return symbol.name + (symbol.default_version ? "@@" : "@") + symbol.version;
}

}  // namespace plumo::host
