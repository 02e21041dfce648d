// plumo-run: runs a pipeline, from a file or written on the command line, one source into its
// sinks, through their loaded .plumo files.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "command_line.hpp"
#include "inline_pipeline.hpp"
#include "input_overwrite.hpp"
#include "pipeline.hpp"
#include "pipeline_plan.hpp"
#include "pipeline_runner.hpp"
#include "progress_report.hpp"
#include "signal_watch.hpp"
#include "standard_streams.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plumo::host;

// Filled by describe's bindings during parsing; file_form is set only afterwards, by main.
struct options {
  // The pipeline option is required, so it holds at least one word once parsing has succeeded.
  std::vector<std::string> pipeline_words;  // one pipeline file, or an inline pipeline
  bool file_form = false;
  std::vector<fs::path> plugin_dirs;
  bool dry_run = false;
  bool no_validate = false;
  bool status = false;
  runner_options runner;
};

void print_lines(std::FILE* stream, const std::vector<std::string>& lines) {
  for (const auto& line : lines) fmt::print(stream, "{}\n", line);
}

// lstat is used, so a dangling symbolic link still counts as existing. main passes this function
// to is_pipeline_file_form.
bool exists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

// How messages name the pipeline: its file, or the command line.
std::string pipeline_name(const options& opts) {
  // Index 0 is valid only in the file form, which is one word; the inline form is named by
  // command_line_name instead.
  return opts.file_form ? pipeline_file_name(opts.pipeline_words[0]) : command_line_name;
}

// Throws pipeline_error, whose text names the file or the command line.
pipeline read_pipeline(const options& opts) {
  // file_form must already be set. In the file form the single word is the path, or "-".
  if (opts.file_form) return load_pipeline(opts.pipeline_words[0]);
  return parse_inline_pipeline(opts.pipeline_words);
}

// Everything up to the first init: read, look up, check, validate, and make sure that no sink
// writes over the source's input. Empty on an error (printed).
std::optional<pipeline_plan> prepare(const options& opts) {
  // pipeline_error is caught first because its text already names the file or the command line;
  // any other exception is prefixed with pipeline_name. Every failing path prints and then returns
  // the empty optional.
  try {
    const pipeline pipe = read_pipeline(opts);
    pipeline_plan plan = make_plan(pipe, process_search_path(opts.plugin_dirs));
    // With --no-validate the report is empty, so this check always passes.
    const auto report = opts.no_validate ? std::vector<std::string>{} : validation_report(plan);
    if (!report.empty()) {
      fmt::print(stderr, "plumo-run: {}: invalid pipeline\n", pipeline_name(opts));
      print_lines(stderr, report);
      return std::nullopt;
    }
    // An empty optional means no sink writes over the source's input; otherwise it holds the
    // message to print.
    const auto overwrite = sink_overwriting_input(plan);
    if (!overwrite) return plan;
    fmt::print(stderr, "plumo-run: {}: {}\n", pipeline_name(opts), *overwrite);
  } catch (const pipeline_error& e) {
    fmt::print(stderr, "plumo-run: {}\n", e.what());  // already names the file
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-run: {}: {}\n", pipeline_name(opts), e.what());
  }
  return std::nullopt;
}

// Both descriptors must be terminals with the same device number (st_rdev). Short-circuiting means
// fstat runs only when both isatty checks pass.
bool same_terminal(int a, int b) {
  struct stat first {
  }, second{};
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

// On a terminal, unless standard output goes to the same one: a sink printing there would
// write into the middle of the status line. --status asks for it anyway.
bool wants_status_line(const options& opts) {
  // With --quiet, or when standard error is not a terminal, there is no status line at all, even
  // with --status.
  if (opts.runner.quiet || !isatty(STDERR_FILENO)) return false;
  return opts.status || !same_terminal(STDOUT_FILENO, STDERR_FILENO);
}

// False, after saying so, when a write to standard output failed.
bool output_went_well(output_check& output, console& out) {
  // final_error yields text only when a write to standard output failed.
  const auto error = output.final_error();
  if (error) out.line(std::string("plumo-run: ") + standard_output_text + *error);
  return !error;
}

void print_summary(const pipeline_runner& pipeline, console& out) {
  for (const auto& line : summary_lines(pipeline.stats().packets.load(), pipeline.elapsed(),
                                        snapshots(pipeline.stats()))) {
    out.line(line);
  }
}

// The stop gate wraps the source's stop function, and signal_watch routes signals to it before
// init, so a signal arriving during init already stops the source. A failed init returns the
// interrupted code when a signal arrived, and exit_failed otherwise.
int run(const options& opts, const pipeline_plan& plan) {
  console out(stderr);
  stop_gate gate(plan.source.plugin.library->source().stop);
  const signal_watch signals(gate, out);
  pipeline_runner pipeline(plan, opts.runner, out, gate);
  if (!pipeline.init()) {
    return signals.received() != 0 ? interrupted_exit_code(signals.received()) : exit_failed;
  }
  bool started_well = true;
  {
    // The status display is scoped to this block, so its thread is joined and its line cleared
    // before release and the summary print anything.
    std::optional<status_display> status;
    if (wants_status_line(opts)) status.emplace(pipeline.stats(), out);
    started_well = pipeline.run();
  }
  // Release runs even when run failed, and its outcome is kept separately.
  const bool released_well = pipeline.release();
  // What the sinks printed comes before the summary, also when standard output is a pipe.
  const bool output_well = output_went_well(pipeline.output(), out);
  if (!opts.runner.quiet) print_summary(pipeline, out);
  // A received signal decides the exit code ahead of any plug-in or output failure.
  if (signals.received() != 0) return interrupted_exit_code(signals.received());
  const bool failed = !started_well || !released_well || !output_well || pipeline.any_sink_failed();
  return failed ? exit_failed : exit_ok;
}

// The plan is printed to standard output. An output_check made afterwards is then asked whether
// writing failed, so an unwritable standard output gives exit_failed.
int dry_run(const pipeline_plan& plan) {
  print_lines(stdout, plan_lines(plan));
  console out(stderr);
  output_check output;
  return output_went_well(output, out) ? exit_ok : exit_failed;
}

void describe(CLI::App& app, options& opts) {
  app.description(
      "Runs a pipeline: one source plug-in feeding every packet to its sink plug-ins in order.");
  app.add_option("pipeline", opts.pipeline_words,
                 "a pipeline file (JSON: source, sinks; - reads it from standard input), or a\n"
                 "pipeline written out: SOURCE [KEY=VALUE...] ! SINK [KEY=VALUE...] [! SINK ...]")
      ->required()
      ->type_name("FILE | WORDS");
  add_plugin_dir_option(app, opts.plugin_dirs);
  app.add_flag("--dry-run", opts.dry_run, "load, check and validate, print the plan, init nothing");
  app.add_flag("--no-validate", opts.no_validate, "skip validating entries against the schemas");
  app.add_flag("--fail-fast", opts.runner.fail_fast, "stop the source at the first sink failure");
  // PositiveNumber rejects 0 and negative counts during parsing.
  app.add_option("-c,--count", opts.runner.count, "stop the source after N packets")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_flag("-l,--line-buffered", opts.runner.line_buffered,
               "flush standard output after every packet");
  app.add_flag("-q,--quiet", opts.runner.quiet,
               "no status line, no summary and no information lines of the plug-ins");
  app.add_flag("--status", opts.status,
               "the status line also when standard output is the same terminal");
  app.add_flag("-v,--verbose", opts.runner.verbose, "print every init, start and release");
  add_version_flag(app);
  app.footer(
      "One word that is \"-\", ends in .json or names an existing file is a pipeline file; any\n"
      "other words, and any words with \"!\", are a pipeline written out. There a plug-in name\n"
      "without the plumo- prefix gets it (a word with a / is a plug-in file), and its KEY=VALUE\n"
      "words are its init parameters: a VALUE that is one JSON value as a whole is taken as\n"
      "that value (96, true, [\"network\"]), any other as text. Options come first; -- ends\n"
      "them. For example:\n"
      "  plumo-run -c 10 pcap-source interface=lo filter='tcp port 8080' ! stdout-sink\n"
      "  plumo-run pcap-source file_path=in.pcap ! pcap-sink file_path=out.pcap\n"
      "\n"
      "Plug-ins named without a path are looked for in the --plugin-dir folders, then in\n"
      "PLUMO_PLUGIN_PATH (colon-separated), ~/.local/lib/plumo/plugins and the program's own\n"
      "plug-in folder. Exit codes: 0 all went well, 1 a plug-in failed or standard output\n"
      "could not be written, 2 usage or pipeline error, 130 interrupted (SIGINT), 143\n"
      "terminated (SIGTERM), 129 hung up (SIGHUP).\n"
      "\n"
      "See plumo-run(1) and plumo-plugins(7).");
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_descriptors();
  CLI::App app{"", "plumo-run"};
  options opts;
  describe(app, opts);
  // A value here means parsing already ended the run (help, version or a parse error), and that
  // value is the exit code.
  if (const auto ended = parse_command_line(app, argc, argv)) return *ended;
  // This must run after parsing and before prepare, since read_pipeline and pipeline_name both
  // depend on file_form.
  opts.file_form = is_pipeline_file_form(opts.pipeline_words, exists);
  const std::optional<pipeline_plan> plan = prepare(opts);
  // Any failure in prepare was already printed, and exits with exit_usage.
  if (!plan) return exit_usage;
  try {
    // An exception escaping run or dry_run becomes exit_failed, not a usage error.
    return opts.dry_run ? dry_run(*plan) : run(opts, *plan);
  } catch (const std::exception& e) {
    fmt::print(stderr, "plumo-run: {}\n", e.what());
    return exit_failed;
  }
}
