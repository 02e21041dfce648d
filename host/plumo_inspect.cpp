// plumo-inspect: what a plug-in file is (family, version, exports, schema), the plug-ins of the
// search path, and a short conformance check.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "conformance_check.hpp"
#include "elf_symbols.hpp"
#include "plugin_search.hpp"
#include "run_plan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plumo::host;

// A name that is not found exits with exit_usage, like a command-line mistake; other failures exit
// with exit_failed.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

struct options {
  std::string plugin;
  std::vector<fs::path> plugin_dirs;
  bool schema_only = false;
  bool list = false;
  bool check = false;
};

// Any slash makes a path: "./x.plumo" is opened as given, while "x.plumo" is a name.
bool is_path(const std::string& argument) { return argument.find('/') != std::string::npos; }

// "gain.plumo" gives "gain"; "gain" and "gain.so" stay as they are.
std::string plugin_name(const std::string& argument) {
  const fs::path path(argument);
  return path.extension() == plugin_extension ? path.stem().string() : argument;
}

// A path when it holds a slash, otherwise a name looked up in the search path.
plugin_info locate(const options& opts) {
  // A path is loaded straight into this process. A name goes through find_plugin with the default
  // scan options, so a by-name search may spawn scanners.
  if (is_path(opts.plugin)) return open_plugin(opts.plugin);
  return find_plugin(plugin_name(opts.plugin), process_search_path(opts.plugin_dirs));
}

// The file to check, found without loading it when it is named by its stem: a file that does
// not load is what the check is there to report.
fs::path locate_file(const options& opts) {
  if (is_path(opts.plugin)) return opts.plugin;
  const auto dirs = process_search_path(opts.plugin_dirs);
  // The stem search is done here so that a stem match is never loaded. Only the fallback through
  // find_plugin loads the found file in this process, and a load failure there throws.
  for (const auto& dir : dirs) {
    const fs::path file = dir / (plugin_name(opts.plugin) + plugin_extension);
    std::error_code error;
    if (fs::is_regular_file(file, error)) return file;
  }
  return find_plugin(plugin_name(opts.plugin), dirs).file;
}

std::string pretty_schema(const std::string& schema) {
  if (schema.empty()) return "no schema";
  // Ordered, so the members show in the plug-in's own order.
  const auto document = nlohmann::ordered_json::parse(schema, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse is shown raw with a marker rather than failing the description.
  return document.is_discarded() ? schema + "\n(not valid JSON)" : document.dump(2);
}

void describe_plugin(const plugin_info& plugin) {
  fmt::print("file     {}\nname     {}\nfamily   {}\nversion  {}\n", plugin.file.string(),
             plugin.name, family_name(plugin.library->family()), version_text(plugin.version));
  const auto symbols = exported_symbols_of(plugin.file);
  for (size_t i = 0; i < symbols.size(); ++i) {
    // The label shows on the first export only. {:<9} pads it, or the empty string, to nine
    // columns, so later exports line up under the first.
    fmt::print("{:<9}{}\n", i == 0 ? "exports" : "", symbol_text(symbols[i]));
  }
  fmt::print("schema   {}\n", pretty_schema(plugin.schema));
}

int check(const fs::path& file) {
  int failed = 0;
  const auto results = check_conformance(file);
  for (const auto& result : results) {
    fmt::print("{}  {}{}\n", result.passed ? "ok  " : "FAIL", result.rule,
               result.passed ? "" : ": " + result.detail);
    failed += result.passed ? 0 : 1;
  }
  fmt::print("{}: {} checks, {} failed\n", file.string(), results.size(), failed);
  // Zero results count as passed, giving exit_ok.
  return failed == 0 ? exit_ok : exit_failed;
}

int list(const options& opts) {
  // Each file is loaded in this process, not through the scanner. An exception is caught per file,
  // so a file that cannot load is listed by its stem and the rest still are.
  for (const auto& file : plugin_files(process_search_path(opts.plugin_dirs))) {
    try {
      const plugin_info plugin = open_plugin(file);
      fmt::print("{:<28} {:<6} {:<8} {}\n", plugin.name, family_name(plugin.library->family()),
                 version_text(plugin.version), plugin.file.string());
    } catch (const std::exception& e) {
      fmt::print("{:<28} cannot be loaded: {}\n", file.stem().string(), e.what());
    }
  }
  return exit_ok;
}

int inspect(const options& opts) {
  // Order of precedence: --list, then --check, then a single plug-in; the option rules in describe
  // keep these flags apart anyway.
  if (opts.list) return list(opts);
  if (opts.check) return check(locate_file(opts));
  const plugin_info plugin = locate(opts);
  if (opts.schema_only) {
    fmt::print("{}", plugin.schema);
    return exit_ok;
  }
  describe_plugin(plugin);
  return exit_ok;
}

void describe(CLI::App& app, options& opts) {
  app.description("Shows what a plumo plug-in file is, lists the plug-ins found, or checks one.");
  auto* plugin = app.add_option("plugin", opts.plugin, "plug-in file (a path with a /) or name");
  app.add_option("--plugin-dir", opts.plugin_dirs, "folder searched first for plug-ins by name")
      ->type_name("DIR")
      ->allow_extra_args(false);  // one folder per option, so a positional may follow
  auto* schema = app.add_flag("--schema", opts.schema_only, "print the raw schema text alone");
  auto* check =
      app.add_flag("--check", opts.check, "run the conformance check; exit 1 on a failure");
  auto* list = app.add_flag("--list", opts.list, "list every plug-in of the search path");
  // --schema and --check each need a plugin and exclude each other; --list excludes all three.
  schema->needs(plugin)->excludes(check);
  check->needs(plugin);
  list->excludes(plugin)->excludes(schema)->excludes(check);
  app.set_version_flag(
      "--version", fmt::format("plumo-inspect {} (plug-in interface {}.{}.{})", PLUMO_HOST_VERSION,
                               PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR, PLUMO_VERSION_PATCH));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", "plumo-inspect"};
  options opts;
  describe(app, opts);
  try {
    app.parse(argc, argv);
    // A plugin is required unless --list is given. It is thrown here so that it takes the same
    // usage-error path as CLI11's own errors.
    if (!opts.list && opts.plugin.empty()) throw CLI::RequiredError("plugin (or --list)");
  } catch (const CLI::Success& e) {
    // --help and --version end parsing with CLI::Success; app.exit prints them and returns 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the error; its return value is dropped in favour of exit_usage.
    app.exit(e);
    return exit_usage;
  }
  try {
    return inspect(opts);
  } catch (const plugin_not_found& e) {
    fmt::print(stderr, "plumo-inspect: {}\n", e.what());
    return exit_usage;
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-inspect: {}\n", e.what());
    return exit_failed;
  }
}
