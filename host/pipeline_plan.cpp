// Resolving, checking and validating the plug-ins of a pipeline.
#include "pipeline_plan.hpp"

#include <fmt/format.h>

#include "entry_validation.hpp"

namespace plumo::host {
namespace {

// An entry with a path loads that file directly, and its name plays no part in finding it; without
// a path, the name is looked up through the finder's directories.
plugin_info locate(const pipeline_entry& entry, plugin_finder& finder) {
  return entry.path ? open_plugin(*entry.path) : finder.find(entry.name);
}

// The family is checked before the version, so a plug-in of the wrong family is reported as that
// even when its version differs too. Only major and minor must equal the host's; the patch is not
// compared, so a plug-in at 1.2.7 passes on a host at 1.2.0.
void check_use(const planned_plugin& planned, plugin_family wanted) {
  const plugin_info& plugin = planned.plugin;
  if (plugin.library->family() != wanted) {
    throw plan_error(fmt::format("{}: {} is a {} plug-in, a {} is needed here",
                                 planned.entry.pointer, plugin.name,
                                 family_name(plugin.library->family()), family_name(wanted)));
  }
  if (plugin.version.major != PLUMO_VERSION_MAJOR || plugin.version.minor != PLUMO_VERSION_MINOR) {
    throw plan_error(
        fmt::format("{}: {} was built for interface {}, this host speaks {}", planned.entry.pointer,
                    plugin.name, version_text(plugin.version),
                    version_text({PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR, PLUMO_VERSION_PATCH})));
  }
}

// An entry that gives both a path and a name names the plug-in in that file: by the name it
// publishes, or by the file's stem as a lookup would.
void check_name(const planned_plugin& planned) {
  const pipeline_entry& entry = planned.entry;
  const plugin_info& plugin = planned.plugin;
  // There is nothing to compare when there is no path (the name found the plug-in) or when only a
  // path was given. With name "csv" and path "/p/csv_writer.plumo", the entry passes if the
  // plug-in publishes "csv", or through the stem "csv_writer".
  if (!entry.path || entry.name.empty()) return;
  if (entry.name == plugin.name || entry.name == plugin.file.stem()) return;
  throw plan_error(
      fmt::format(wrong_name_text, entry.pointer, entry.name, plugin.file.string(), plugin.name));
}

planned_plugin plan_entry(const pipeline_entry& entry, plugin_family wanted,
                          plugin_finder& finder) {
  // validated_entry starts as a copy of the entry as written. Any std::exception from lookup or
  // loading is rethrown as plan_error, so its text starts with the entry's pointer.
  planned_plugin planned{entry, {}, entry.document};
  try {
    planned.plugin = locate(entry, finder);
  } catch (const std::exception& e) {
    throw plan_error(entry.pointer + ": " + e.what());
  }
  // The name is checked before family and version, so a path to the wrong file is reported as a
  // wrong name first.
  check_name(planned);
  const bool named_by_stem = !entry.name.empty() && entry.name == planned.plugin.file.stem();
  // Validation then sees the name the plug-in publishes rather than the stem that was written.
  // entry.document itself stays unchanged.
  if (named_by_stem && published_name(planned.plugin.schema)) {
    planned.validated_entry[member_name] = planned.plugin.name;
  }
  check_use(planned, wanted);
  return planned;
}

void report_entry(const planned_plugin& planned, std::vector<std::string>& lines) {
  const std::string& schema = planned.plugin.schema;
  // A plug-in with an empty schema gets no validation and adds no lines.
  if (schema.empty()) return;
  const std::string heading = fmt::format("{} ({})", planned.entry.pointer, planned.plugin.name);
  try {
    const entry_schema checker(schema);
    const auto violations = checker.validate(planned.validated_entry);
    if (violations.empty()) return;
    lines.push_back(heading + ": the entry does not match the plug-in's schema");
    lines.push_back("  entry: " + planned.validated_entry.dump());
    for (const auto& v : violations) {
      // A violation's pointer is relative to the entry, so it is appended to the entry's pointer:
      // "/sinks/1" and "/path" print as "/sinks/1/path".
      lines.push_back(fmt::format("  at {}{}: {}", planned.entry.pointer, v.pointer, v.reason));
    }
  } catch (const schema_error& e) {
    lines.push_back(heading + ": the plug-in's " + e.what());
  }
}

}  // namespace

pipeline_plan make_plan(const pipeline& pipe, const std::vector<std::filesystem::path>& dirs) {
  plugin_finder finder(dirs, process_scan_options());
  // The source is planned first, then the sinks in file order. The first entry that fails throws,
  // so no partial plan is ever returned.
  pipeline_plan plan{plan_entry(pipe.source, plugin_family::source, finder), {}};
  for (const auto& sink : pipe.sinks)
    plan.sinks.push_back(plan_entry(sink, plugin_family::sink, finder));
  return plan;
}

std::vector<std::string> validation_report(const pipeline_plan& plan) {
  std::vector<std::string> lines;
  report_entry(plan.source, lines);
  for (const auto& sink : plan.sinks) report_entry(sink, lines);
  return lines;
}

std::vector<std::string> plan_lines(const pipeline_plan& plan) {
  std::vector<std::string> lines;
  // "{:<7}" pads the role to seven columns so that "source" and "sink 1" line up. Sinks are
  // numbered from 1.
  auto add = [&lines](const std::string& role, const planned_plugin& p) {
    lines.push_back(fmt::format("{:<7} {}  {}  ({}, version {})", role, p.plugin.name,
                                p.plugin.file.string(), family_name(p.plugin.library->family()),
                                version_text(p.plugin.version)));
  };
  add("source", plan.source);
  for (size_t i = 0; i < plan.sinks.size(); ++i) add(fmt::format("sink {}", i + 1), plan.sinks[i]);
  return lines;
}

}  // namespace plumo::host
