// plumo-run: runs a pipeline file, one source into its sinks, through their loaded .plumo files.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <csignal>
#include <optional>

#include "input_overwrite.hpp"
#include "pipeline.hpp"
#include "pipeline_run.hpp"
#include "run_plan.hpp"
#include "run_report.hpp"
#include "signal_watch.hpp"
#include "standard_streams.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plumo::host;

// Exit codes; exit_usage also covers a pipeline that fails in prepare, and the interrupted codes
// come from interrupted_exit_code instead of a constant here.
constexpr int exit_ok = 0;
constexpr int exit_plugin_failed = 1;
constexpr int exit_usage = 2;

// Filled by the bindings set up in describe while app.parse runs; nothing reads it before parsing
// has succeeded.
struct options {
  fs::path pipeline_file;
  std::vector<fs::path> plugin_dirs;
  bool dry_run = false;
  bool no_validate = false;
  bool status = false;
  run_options run;
};

void print_lines(std::FILE* stream, const std::vector<std::string>& lines) {
  for (const auto& line : lines) fmt::print(stream, "{}\n", line);
}

// Everything up to the first init: read, look up, check, validate, and make sure that no sink
// writes over the source's input. Empty on an error (printed).
std::optional<run_plan> prepare(const options& opts) {
  // pipeline_error is caught before std::exception because its text already names the file; any
  // other exception gets the file name put in front of it. Every failing path prints its message
  // and then falls through to the empty return.
  try {
    const pipeline pipe = load_pipeline(opts.pipeline_file);
    run_plan plan = make_plan(pipe, process_search_path(opts.plugin_dirs));
    // With --no-validate the report is empty, so the validation step always passes.
    const auto report = opts.no_validate ? std::vector<std::string>{} : validation_report(plan);
    if (!report.empty()) {
      fmt::print(stderr, "plumo-run: {}: invalid pipeline\n",
                 pipeline_file_name(opts.pipeline_file));
      print_lines(stderr, report);
      return std::nullopt;
    }
    // An empty optional means no sink writes over the source's input; otherwise it holds the
    // message to print.
    const auto overwrite = sink_overwriting_input(plan);
    if (!overwrite) return plan;
    fmt::print(stderr, "plumo-run: {}: {}\n", pipeline_file_name(opts.pipeline_file), *overwrite);
  } catch (const pipeline_error& e) {
    fmt::print(stderr, "plumo-run: {}\n", e.what());  // already names the file
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-run: {}: {}\n", pipeline_file_name(opts.pipeline_file), e.what());
  }
  return std::nullopt;
}

// Two descriptors are taken as the same terminal only when both are terminals and their device
// numbers (st_rdev) match. Because of short-circuiting, fstat runs only when both isatty checks
// pass.
bool same_terminal(int a, int b) {
  struct stat first {
  }, second{};
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

// On a terminal, unless standard output goes to the same one: a sink printing there would
// write into the middle of the status line. --status asks for it anyway.
bool wants_status_line(const options& opts) {
  // With --quiet, or when standard error is not a terminal, there is no status line at all,
  // whatever --status says.
  if (opts.run.quiet || !isatty(STDERR_FILENO)) return false;
  return opts.status || !same_terminal(STDOUT_FILENO, STDERR_FILENO);
}

// False, after saying so, when a write to standard output failed.
bool output_went_well(output_check& output, console& out) {
  // final_error yields text only when a write to standard output failed.
  const auto error = output.final_error();
  if (error) out.line(std::string("plumo-run: ") + standard_output_text + *error);
  return !error;
}

void print_summary(const pipeline_run& pipeline, console& out) {
  for (const auto& line : summary_lines(pipeline.stats().packets.load(), pipeline.elapsed(),
                                        snapshots(pipeline.stats()))) {
    out.line(line);
  }
}

// Order matters here. The stop gate wraps the source's stop function, and signal_watch routes
// signals to it before init, so a signal during init already stops the source. A failed init
// returns the interrupted code when a signal arrived, and 1 otherwise.
int run(const options& opts, const run_plan& plan) {
  console out(stderr);
  stop_gate gate(plan.source.plugin.library->source().stop);
  const signal_watch signals(gate, out);
  pipeline_run pipeline(plan, opts.run, out, gate);
  if (!pipeline.init()) {
    return signals.received() != 0 ? interrupted_exit_code(signals.received()) : exit_plugin_failed;
  }
  bool started_well = true;
  {
    // The status display lives only inside this block, so its thread is joined and its line
    // cleared before release prints anything and before the summary.
    std::optional<status_display> status;
    if (wants_status_line(opts)) status.emplace(pipeline.stats(), out);
    started_well = pipeline.run();
  }
  // Release runs even when run failed, and its outcome is kept separately.
  const bool released_well = pipeline.release();
  // What the sinks printed comes before the summary, also when standard output is a pipe.
  const bool output_well = output_went_well(pipeline.output(), out);
  if (!opts.run.quiet) print_summary(pipeline, out);
  // A received signal decides the exit code ahead of any plug-in or output failure.
  if (signals.received() != 0) return interrupted_exit_code(signals.received());
  const bool failed = !started_well || !released_well || !output_well || pipeline.any_sink_failed();
  return failed ? exit_plugin_failed : exit_ok;
}

// The plan goes to standard output. An output_check made after that is asked whether writing
// failed, so a closed pipe yields exit 1.
int dry_run(const run_plan& plan) {
  print_lines(stdout, plan_lines(plan));
  console out(stderr);
  output_check output;
  return output_went_well(output, out) ? exit_ok : exit_plugin_failed;
}

void describe(CLI::App& app, options& opts) {
  app.description(
      "Runs a pipeline: one source plug-in feeding every packet to its sink plug-ins in order.");
  app.add_option("pipeline", opts.pipeline_file,
                 "pipeline file (JSON: source, sinks); - reads it from standard input")
      ->required()
      ->type_name("FILE");
  app.add_option("--plugin-dir", opts.plugin_dirs, "folder searched first for plug-ins by name")
      ->type_name("DIR")
      ->allow_extra_args(false);  // one folder per option, so a positional may follow
  app.add_flag("--dry-run", opts.dry_run, "load, check and validate, print the plan, init nothing");
  app.add_flag("--no-validate", opts.no_validate, "skip validating entries against the schemas");
  app.add_flag("--fail-fast", opts.run.fail_fast, "stop the source at the first sink failure");
  // PositiveNumber rejects 0 and negative counts during parsing.
  app.add_option("-c,--count", opts.run.count, "stop the source after N packets")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_flag("-l,--line-buffered", opts.run.line_buffered,
               "flush standard output after every packet");
  app.add_flag("-q,--quiet", opts.run.quiet,
               "no status line, no summary and no information lines of the plug-ins");
  app.add_flag("--status", opts.status,
               "the status line also when standard output is the same terminal");
  app.add_flag("-v,--verbose", opts.run.verbose, "print every init, start and release");
  app.set_version_flag("--version",
                       fmt::format("plumo-run {} (plug-in interface {}.{}.{})", PLUMO_HOST_VERSION,
                                   PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR, PLUMO_VERSION_PATCH));
  app.footer(
      "Plug-ins named without a path are looked for in the --plugin-dir folders, then in\n"
      "PLUMO_PLUGIN_PATH (colon-separated), ~/.local/lib/plumo/plugins and the program's own\n"
      "plug-in folder. Exit codes: 0 all went well, 1 a plug-in failed or standard output\n"
      "could not be written, 2 usage or pipeline error, 130 interrupted (SIGINT), 143\n"
      "terminated (SIGTERM), 129 hung up (SIGHUP).");
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_descriptors();
  CLI::App app{"", "plumo-run"};
  options opts;
  describe(app, opts);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the parse error, but its return value is replaced by exit_usage (2).
    app.exit(e);
    return exit_usage;
  }
  const std::optional<run_plan> plan = prepare(opts);
  // A pipeline that cannot be read, found, validated or run safely exits with 2, as the footer
  // promises.
  if (!plan) return exit_usage;
  try {
    // An exception escaping run or dry_run counts as a plug-in failure (1), not a usage error.
    return opts.dry_run ? dry_run(*plan) : run(opts, *plan);
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-run: {}\n", e.what());
    return exit_plugin_failed;
  }
}
