// The conformance rules, each run against a loaded plug-in through its exports or its file.
#include "conformance_check.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>

#include "elf_symbols.hpp"
#include "entry_validation.hpp"

namespace plumo::host {
namespace {

// What a callback received. The callbacks write to the active record rather than through the
// context, so a plug-in that hands back a wrong context is caught instead of followed.
struct callback_record {
  // The count of callback invocations, shared by the schema and the version callbacks.
  int calls = 0;
  // Once any call passes a context other than the active record, this stays false.
  bool context_kept = true;
  std::string schema;
  plumo_version_t version{};
};
// The active record is set just before an export call and cleared just after it, so the callbacks
// may only run while that call is in progress.
callback_record* active_record = nullptr;

void record_schema(void* context, const char* schema) {
  ++active_record->calls;
  active_record->context_kept = active_record->context_kept && context == active_record;
  // A null schema is stored as empty, which schema_text then accepts as no schema.
  active_record->schema = schema != nullptr ? schema : "";
}

void record_version(void* context, plumo_version_t version) {
  ++active_record->calls;
  active_record->context_kept = active_record->context_kept && context == active_record;
  active_record->version = version;
}

// The names, comma-separated; past `most` of them, only how many more there are.
std::string joined(const std::set<std::string>& names, size_t most = 10) {
  std::string text;
  size_t shown = 0;
  for (const auto& name : names) {
    // shown is compared before it is incremented, so with 12 names and most = 10, ten names are
    // appended, and the eleventh pass returns the text plus " and 2 more".
    if (shown++ == most) return text + fmt::format(" and {} more", names.size() - most);
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// The rule passes only when the exported names and the family's expected names are the same set;
// names listed twice collapse into one.
check_result export_set(plugin_family family, const std::vector<exported_symbol>& found) {
  std::set<std::string> expected;
  for (const char* name : export_names(family)) expected.insert(name);
  std::set<std::string> actual;
  for (const auto& symbol : found) actual.insert(symbol.name);
  std::set<std::string> missing, extra;
  for (const auto& name : expected)
    if (!actual.count(name)) missing.insert(name);
  for (const auto& name : actual)
    if (!expected.count(name)) extra.insert(name);
  std::string detail;
  if (!missing.empty()) detail += "missing: " + joined(missing);
  // The detail lists missing names first, then extra ones, separated by "; " when both exist.
  if (!extra.empty()) detail += (detail.empty() ? "" : "; ") + ("also exported: " + joined(extra));
  return {fmt::format("exports exactly the seven {} functions", family_name(family)),
          detail.empty(), detail};
}

check_result version_node(const std::vector<exported_symbol>& found) {
  std::set<std::string> wrong;
  for (const auto& symbol : found) {
    // A symbol fails if its version is not PLUMO_SYMBOL_VERSION or if that version is not its
    // default one.
    if (symbol.version != PLUMO_SYMBOL_VERSION || !symbol.default_version) {
      wrong.insert(symbol_text(symbol));
    }
  }
  return {"every export carries the version node PLUMO", wrong.empty(), joined(wrong)};
}

// The release export is taken from whichever family the library loaded as.
check_result null_release(const plugin_library& library) {
  const auto release =
      library.family() == plugin_family::sink ? library.sink().release : library.source().release;
  const int32_t result = release(nullptr);
  return {"release of a null handle returns 0", result == PLUMO_OK,
          fmt::format("returned {}", result)};
}

std::string call_detail(int32_t result, const callback_record& record) {
  return fmt::format("returned {}, callback called {} time(s){}", result, record.calls,
                     record.context_kept ? "" : ", with another context");
}

// Passing requires a return of 0, exactly one callback call, and the host's context on every call.
bool called_once(int32_t result, const callback_record& record) {
  return result == PLUMO_OK && record.calls == 1 && record.context_kept;
}

check_result schema_call(const plugin_library& library, callback_record& record) {
  const auto query = library.family() == plugin_family::sink ? library.sink().init_parameters
                                                             : library.source().init_parameters;
  // The record is set active only around the export call, so a callback made later finds no
  // record.
  active_record = &record;
  const int32_t result = query(&record, record_schema);
  active_record = nullptr;
  return {"the schema export calls its callback once with the host's context and returns 0",
          called_once(result, record), call_detail(result, record)};
}

// Empty, or a JSON Schema document of draft 2020-12 that the validator can read.
check_result schema_text(const std::string& schema) {
  const char* rule = "the schema is empty or a draft 2020-12 JSON Schema";
  // An empty schema passes without any parsing.
  if (schema.empty()) return {rule, true, ""};
  // The parse does not throw: malformed text yields a discarded value, which is reported as not a
  // JSON object.
  const auto document = nlohmann::json::parse(schema, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return {rule, false, "not a JSON object"};
  // A missing "$schema" member reads as "" and so fails this comparison.
  if (document.value("$schema", "") != draft_2020_12) {
    return {rule, false, "$schema does not name draft 2020-12"};
  }
  try {
    // Building the entry schema is the readability test; the object itself is discarded.
    const entry_schema readable(schema);
  } catch (const schema_error& e) {
    return {rule, false, e.what()};
  }
  return {rule, true, ""};
}

check_result version_call(const plugin_library& library) {
  const auto query =
      library.family() == plugin_family::sink ? library.sink().version : library.source().version;
  callback_record record;
  active_record = &record;
  const int32_t result = query(&record, record_version);
  active_record = nullptr;
  const plumo_version_t& v = record.version;
  // Only the major and minor numbers must match the host's; the patch number is reported but not
  // compared.
  const bool same_interface = v.major == PLUMO_VERSION_MAJOR && v.minor == PLUMO_VERSION_MINOR;
  return {
      fmt::format("the version export calls its callback once and reports {}.{}.x",
                  PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR),
      called_once(result, record) && same_interface,
      call_detail(result, record) + fmt::format(", version {}.{}.{}", v.major, v.minor, v.patch)};
}

bool is_plugin_export(const exported_symbol& symbol) {
  // rfind with position 0 only matches at the start, so this is a prefix test.
  return symbol.name.rfind("plumo_sink_", 0) == 0 || symbol.name.rfind("plumo_source_", 0) == 0;
}

// The family a file means to be, from its symbols, for a file that cannot be loaded.
plugin_family intended_family(const std::vector<exported_symbol>& symbols) {
  // Any symbol with the plumo_source_ prefix makes the file a source; otherwise it is treated as a
  // sink, even with no plumo exports.
  for (const auto& symbol : symbols) {
    if (symbol.name.rfind("plumo_source_", 0) == 0) return plugin_family::source;
  }
  return plugin_family::sink;
}

// The loaded library's family is preferred; the family is guessed from symbol names only when
// loading failed, and a symbol table that cannot be read gives one failing result in place of the
// two.
std::vector<check_result> symbol_checks(const std::filesystem::path& file,
                                        const plugin_library* library) {
  try {
    const auto symbols = exported_symbols_of(file);
    const plugin_family family = library != nullptr ? library->family() : intended_family(symbols);
    return {export_set(family, symbols), version_node(symbols)};
  } catch (const std::exception& e) {
    return {{"the dynamic symbol table can be read", false, e.what()}};
  }
}

}  // namespace

std::vector<check_result> check_conformance(const std::filesystem::path& file) {
  // A library that is no plug-in is neither loaded (its own load-time code has no business
  // here) nor held to the plug-in rules one by one.
  try {
    // This first read only decides whether the file is a plug-in at all; a file with no plugin
    // export gets a single result and is never loaded.
    const auto symbols = exported_symbols_of(file);
    if (std::none_of(symbols.begin(), symbols.end(), is_plugin_export)) {
      return {{plugin_rule, false, not_a_plugin_text}};
    }
  } catch (const std::exception&) {
    // Reported below, beside the loader's view of the file.
  }
  std::unique_ptr<plugin_library> library;
  check_result loads{"the file loads and its exports resolve under PLUMO", true, ""};
  try {
    // A load failure is recorded in the result rather than thrown, so the symbol checks still run.
    library = std::make_unique<plugin_library>(file.string());
  } catch (const std::exception& e) {
    loads.passed = false;
    loads.detail = e.what();
  }
  std::vector<check_result> results{loads};
  for (auto& result : symbol_checks(file, library.get())) results.push_back(std::move(result));
  // The remaining checks call exports, so they need a loaded library.
  if (!library) return results;
  results.push_back(null_release(*library));
  // The record outlives schema_call so schema_text can read the text the callback stored.
  callback_record schema_record;
  results.push_back(schema_call(*library, schema_record));
  results.push_back(schema_text(schema_record.schema));
  results.push_back(version_call(*library));
  return results;
}

}  // namespace plumo::host
