// plumo-inspect: what a plug-in file is (family, version, exports, the libraries it needs, schema),
// the plug-ins of the search path, a short conformance check, and the words shell completion
// offers (plug-in names, init parameters).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "conformance_check.hpp"
#include "elf_symbols.hpp"
#include "plugin_names.hpp"
#include "plugin_search.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plumo::host;

constexpr const char* shadowed_text = "  (shadowed by {})";
constexpr const char* none_needed_text = "no library";
constexpr const char* schema_not_json_text = "the schema is not valid JSON: {}";

struct options {
  std::string plugin;
  std::vector<fs::path> plugin_dirs;
  bool schema_only = false;
  bool list = false;
  bool names = false;
  bool keys = false;
  bool check = false;
};

bool is_path(const std::string& argument) { return argument.find('/') != std::string::npos; }

std::string plugin_name(const std::string& argument) {
  const fs::path path(argument);
  return path.extension() == plugin_extension ? path.stem().string() : argument;
}

plugin_finder finder_of(const options& opts) {
  return plugin_finder(process_search_path(opts.plugin_dirs), process_scan_options());
}

// A path when it holds a slash, otherwise a name looked up in the search path. The file is found
// without loading it into this process: a file that does not load is what the check is there to
// report, and the description then shows the libraries it needs.
fs::path locate_file(const options& opts) {
  if (is_path(opts.plugin)) return opts.plugin;
  return finder_of(opts).find_file(plugin_name(opts.plugin));
}

std::string pretty_schema(const std::string& schema) {
  if (schema.empty()) return "no schema";
  // Ordered, so the members show in the plug-in's own order.
  const auto document = nlohmann::ordered_json::parse(schema, nullptr, /*allow_exceptions=*/false);
  return document.is_discarded() ? schema + "\n(not valid JSON)" : document.dump(2);
}

void print_needs(const fs::path& file) {
  const auto needed = needed_libraries_of(file);
  fmt::print("needs    {}\n",
             needed.empty() ? none_needed_text : fmt::to_string(fmt::join(needed, ", ")));
}

// A file that the loader refuses may lack a library it needs: the file and its needs are shown
// before the loader's reason. A file that is not ELF has none to show; the reason says enough.
plugin_info open_described(const fs::path& file) {
  try {
    return open_plugin(file);
  } catch (const load_error&) {
    fmt::print("file     {}\n", fs::absolute(file).lexically_normal().string());
    try {
      print_needs(file);
    } catch (const std::exception&) {
    }
    throw;
  }
}

void describe_plugin(const plugin_info& plugin) {
  fmt::print("file     {}\nname     {}\nfamily   {}\nversion  {}\n", plugin.file.string(),
             plugin.name, family_name(plugin.library->family()), version_text(plugin.version));
  const auto symbols = exported_symbols_of(plugin.file);
  for (size_t i = 0; i < symbols.size(); ++i) {
    fmt::print("{:<9}{}\n", i == 0 ? "exports" : "", symbol_text(symbols[i]));
  }
  print_needs(plugin.file);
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
  fmt::print("{}: {} check{}, {} failed\n", file.string(), results.size(),
             results.size() == 1 ? "" : "s", failed);
  return failed == 0 ? exit_ok : exit_failed;
}

void print_entry(const scan_result& entry, const fs::path& found) {
  const std::string shadowed =
      found == entry.file ? "" : fmt::format(shadowed_text, found.string());
  if (!entry.loaded) {
    fmt::print("{:<28} cannot be loaded: {}{}\n", entry.name, entry.failure, shadowed);
    return;
  }
  fmt::print("{:<28} {:<6} {:<8} {}{}\n", entry.name, family_name(entry.family),
             version_text(entry.version), entry.file.string(), shadowed);
}

// Every file is scanned in a child process, as for a lookup; a file that breaks is listed.
std::vector<scan_result> scanned_files(const options& opts) {
  const scan_options scanning = process_scan_options();
  std::vector<scan_result> listed;
  for (const auto& file : plugin_files(process_search_path(opts.plugin_dirs))) {
    listed.push_back(scan_plugin(file, scanning));
  }
  return listed;
}

int list(const options& opts) {
  const auto listed = scanned_files(opts);
  if (opts.names) {
    for (const auto& name : lookup_names(listed)) fmt::print("{}\n", name);
    return exit_ok;
  }
  for (const auto& entry : listed) print_entry(entry, found_by_name(entry.name, listed));
  return exit_ok;
}

int print_keys(const options& opts) {
  const plugin_info plugin = open_plugin(locate_file(opts));
  const auto keys = init_parameter_keys(plugin.schema);
  if (!keys) throw std::runtime_error(fmt::format(schema_not_json_text, plugin.file.string()));
  for (const auto& key : *keys) fmt::print("{}\n", key);
  return exit_ok;
}

int inspect(const options& opts) {
  if (opts.list) return list(opts);
  if (opts.check) return check(locate_file(opts));
  if (opts.keys) return print_keys(opts);
  if (!opts.schema_only) {
    describe_plugin(open_described(locate_file(opts)));
    return exit_ok;
  }
  const plugin_info plugin = open_plugin(locate_file(opts));
  const bool ends_line = plugin.schema.empty() || plugin.schema.back() == '\n';
  fmt::print("{}{}", plugin.schema, ends_line ? "" : "\n");
  return exit_ok;
}

void describe(CLI::App& app, options& opts) {
  app.description("Shows what a plumo plug-in file is, lists the plug-ins found, or checks one.");
  auto* plugin = app.add_option("plugin", opts.plugin, "plug-in file (a path with a /) or name");
  add_plugin_dir_option(app, opts.plugin_dirs);
  auto* schema = app.add_flag("--schema", opts.schema_only, "print the raw schema text alone");
  auto* check =
      app.add_flag("--check", opts.check, "run the conformance check; exit 1 on a failure");
  auto* list = app.add_flag("--list", opts.list, "list every plug-in of the search path");
  auto* names =
      app.add_flag("--names", opts.names, "with --list: the names a lookup takes, one a line");
  auto* keys = app.add_flag("--keys", opts.keys, "print the plug-in's init parameters, one a line");
  schema->needs(plugin)->excludes(check);
  check->needs(plugin);
  list->excludes(plugin)->excludes(schema)->excludes(check);
  names->needs(list);
  keys->needs(plugin)->excludes(schema)->excludes(check)->excludes(list);
  app.footer(
      "Names without a path are looked up as plumo-run looks them up. --list --names prints\n"
      "every name such a lookup takes: each file's name without .plumo and the name its\n"
      "schema publishes, each once, leaving out names that lead to a file that cannot be\n"
      "loaded. --list --names and --keys serve shell completion.\n"
      "Exit codes: 0 done (every check passed), 1 a check failed or the plug-in cannot be used,\n"
      "2 usage error or no plug-in of that name.\n"
      "\n"
      "See plumo-inspect(1) and plumo-plugins(7).");
  add_version_flag(app);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", "plumo-inspect"};
  options opts;
  describe(app, opts);
  const auto plugin_or_list = [&opts] {
    if (!opts.list && opts.plugin.empty()) throw CLI::RequiredError("plugin (or --list)");
  };
  if (const auto ended = parse_command_line(app, argc, argv, plugin_or_list)) return *ended;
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
