// The life of a run's plug-in instances and the packet path between the source and the sinks.
#include "pipeline_runner.hpp"

#include <fmt/format.h>

#include <limits>

#include "progress_report.hpp"

namespace plumo::host {
namespace {

// What the error callback of one init received.
struct init_failure {
  // reported tells an init that called the error callback, even with an empty message, from one
  // that gave no reason at all.
  bool reported = false;
  std::string message;
  int32_t code = 0;
};

// Filled by a get_last_error export through on_last_error. An empty message with code 0 means
// nothing was recorded.
struct last_error_report {
  std::string message;
  int32_t code = 0;
};

void on_log(void*, void* context, int32_t level, const char* message) noexcept {
  // The context is the live_plugin address given in the init record. With quiet, the threshold is
  // PLUMO_LOG_INFO + 1, so information lines and those below it are dropped.
  const auto& plugin = *static_cast<const live_plugin*>(context);
  if (level < plugin.least_log_level) return;
  try {
    plugin.out->line(plugin.name + ": " + (message != nullptr ? message : ""));
  } catch (...) {
    // A log line that cannot be formatted is dropped; the callback must not throw.
  }
}

void on_init_error(void* context, const char* message, int32_t code) noexcept {
  auto& failure = *static_cast<init_failure*>(context);
  try {
    // Several calls during one init are joined: "bad path" then "no access" gives "bad path; no
    // access". The last code wins, and reported is set even when the append ran out of memory.
    if (failure.reported) failure.message += "; ";
    failure.message += message != nullptr ? message : "";
  } catch (...) {
  }
  failure.reported = true;
  failure.code = code;
}

void on_last_error(void* context, const char* message, int32_t code) noexcept {
  auto& report = *static_cast<last_error_report*>(context);
  try {
    // A later call overwrites an earlier one; only the last report is kept.
    report.message = message != nullptr ? message : "";
  } catch (...) {
  }
  report.code = code;
}

void on_progress(void* context, const char* name, uint64_t count) noexcept {
  // The context is the sink's own sink_stats, passed with each data call.
  static_cast<sink_stats*>(context)->note_progress(name, count);
}

// A sink's name, numbered ("name#2") when several sinks of the plan share it.
std::string sink_label(const pipeline_plan& plan, size_t index) {
  const std::string& name = plan.sinks[index].plugin.name;
  size_t same = 0;
  // The suffix is the sink's position in the plan, not its rank among equals: sinks a, b, a are
  // labelled "a#1", "b" and "a#3".
  for (const auto& sink : plan.sinks) same += sink.plugin.name == name ? 1 : 0;
  return same > 1 ? fmt::format("{}#{}", name, index + 1) : name;
}

std::string reason_text(int32_t result, const last_error_report& report) {
  // This keeps a failure whose plug-in recorded nothing apart from one with a real reason.
  if (report.message.empty() && report.code == 0) {
    return fmt::format("(result {}): no last error recorded", result);
  }
  return failure_reason(result, report.message, report.code);
}

}  // namespace

pipeline_runner::pipeline_runner(const pipeline_plan& plan, const runner_options& options,
                                 console& out, stop_gate& gate)
    : plan_(plan),
      options_(options),
      out_(out),
      gate_(gate),
      source_(plan.source.plugin.library->source()),
      packet_limit_(options.count != 0 ? options.count : std::numeric_limits<uint64_t>::max()) {
  // INT32_MIN lets every level through.
  const int32_t least_log_level = options.quiet ? PLUMO_LOG_INFO + 1 : INT32_MIN;
  source_instance_.name = plan.source.plugin.name;
  source_instance_.out = &out;
  source_instance_.least_log_level = least_log_level;
  // The loop pushes exactly plan.sinks.size() sinks, so after this reserve the vector never
  // reallocates.
  sinks_.reserve(plan.sinks.size());  // the addresses are contexts: they must not move
  for (size_t i = 0; i < plan.sinks.size(); ++i) {
    const std::string label = sink_label(plan, i);
    const planned_plugin& planned = plan.sinks[i];
    // The sink_stats live on the heap, so sink.stats stays valid while stats_.sinks grows.
    stats_.sinks.push_back(std::make_unique<sink_stats>(label, progress_unit(planned.plugin.name)));
    live_sink sink;
    sink.name = label;
    sink.out = &out;
    sink.least_log_level = least_log_level;
    // sink() throws load_error for a source plug-in; make_plan's family check has already ruled
    // that out.
    sink.exports = &planned.plugin.library->sink();
    sink.data = sink.exports->data;
    sink.stats = stats_.sinks.back().get();
    sinks_.push_back(std::move(sink));
  }
}

pipeline_runner::~pipeline_runner() { release(); }

void pipeline_runner::say(const std::string& text) {
  if (options_.verbose) out_.line("plumo-run: " + text);
}

// A stop requested meanwhile (SIGINT during a slow init) ends the inits too.
bool pipeline_runner::init_one(live_plugin& plugin, plumo_init_export_t init,
                               const planned_plugin& planned) {
  // begin_init refuses once a stop has been requested, and init then ends without a message.
  if (!gate_.begin_init(plugin.name)) return false;
  say("init " + plugin.name);
  init_failure failure;
  const auto& text = planned.entry.init_parameters;
  // Absent parameters are passed as a null text. failure lives only during this call, while the
  // plug-in's address stays its log context for its whole life.
  const plumo_plugin_init_parameters_t record{text ? text->c_str() : nullptr, &plugin, on_log,
                                              &failure, on_init_error};
  void* handle = nullptr;
  const int32_t result = init(&handle, record);
  // end_init runs whatever init returned, so the gate never stays inside an init.
  gate_.end_init();
  if (result == PLUMO_OK) {
    // The handle is kept only on success, and initialised marks it for release.
    plugin.handle = handle;
    plugin.initialised = true;
    return true;
  }
  out_.line(failure.reported
                ? fmt::format("plumo-run: {}: init failed {}", plugin.name,
                              failure_reason(result, failure.message, failure.code))
                : fmt::format("plumo-run: {}: init failed (result {}), no reason given",
                              plugin.name, result));
  return false;
}

// The source first: a source that cannot open its input fails before any sink has created or
// truncated its file.
bool pipeline_runner::init() {
  bool all = init_one(source_instance_, source_.init, plan_.source);
  // The first failure stops the loop, so later sinks are never initialised; release then undoes
  // only the instances that were.
  for (size_t i = 0; all && i < sinks_.size(); ++i) {
    all = init_one(sinks_[i], sinks_[i].exports->init, plan_.sinks[i]);
  }
  if (!all) release();
  return all;
}

bool pipeline_runner::run() {
  // A stop requested before the start counts as success, not as a failure.
  if (!gate_.begin(source_instance_.handle)) return true;  // stopped before it began
  say("start " + source_instance_.name);
  const auto began = std::chrono::steady_clock::now();
  // Start runs on this thread and delivers packets through on_packet, with this runner as the
  // context. elapsed_ covers the whole start call.
  const int32_t result = source_.start(source_instance_.handle, this, on_packet);
  elapsed_ = std::chrono::steady_clock::now() - began;
  gate_.end();
  if (result == PLUMO_OK) return true;
  last_error_report report;
  source_.get_last_error(source_instance_.handle, &report, on_last_error);
  out_.line(fmt::format("plumo-run: {}: start failed {}", source_instance_.name,
                        reason_text(result, report)));
  return false;
}

void pipeline_runner::on_packet(void* source, void* context, plumo_packet_t packet) noexcept {
  auto& run = *static_cast<pipeline_runner*>(context);
  // With count 10, packet 10 is delivered and stops the source. A packet 11 is dropped, and the
  // counter stays at 10.
  const uint64_t number = run.stats_.packets.load(std::memory_order_relaxed) + 1;
  if (number > run.packet_limit_) return;  // a source that delivers one more after its stop
  run.stats_.packets.store(number, std::memory_order_relaxed);
  // Every sink gets every packet in plan order, even after an earlier sink failed on it. A call is
  // counted before it is made.
  for (live_sink& sink : run.sinks_) {
    count_one(sink.stats->calls);
    const int32_t result = sink.data(sink.handle, sink.stats, on_progress, packet);
    if (result != PLUMO_OK) run.report_sink_failure(sink, result, source);
  }
  run.after_packet(number, source);
}

void pipeline_runner::after_packet(uint64_t packet, void* source) noexcept {
  // The flush goes through output_, which keeps what standard output showed for output().
  if (options_.line_buffered) output_.flush();
  // The counter never passes the limit, so the source is asked to stop once, at exactly the limit
  // packet.
  if (packet == packet_limit_) source_.stop(source);
}

[[gnu::cold]] [[gnu::noinline]] void pipeline_runner::report_sink_failure(live_sink& sink,
                                                                          int32_t result,
                                                                          void* source) noexcept {
  // The failure is counted before anything that could throw. With fail_fast, the stop is
  // requested, but the current packet still goes to the remaining sinks.
  count_one(sink.stats->failures);
  last_error_report report;
  sink.exports->get_last_error(sink.handle, &report, on_last_error);
  if (options_.fail_fast) source_.stop(source);
  try {
    const uint64_t packet = stats_.packets.load(std::memory_order_relaxed);
    // With a limit of 100, failures 1 to 100 are printed, the 101st prints the notice once, and
    // later ones are only counted.
    if (sink.printed_failures < printed_failures_per_sink) {
      out_.line(fmt::format("plumo-run: {}: packet {} failed {}", sink.name, packet,
                            reason_text(result, report)));
    } else if (sink.printed_failures == printed_failures_per_sink) {
      out_.line(fmt::format("plumo-run: {}: further failures are counted, not printed", sink.name));
    }
    ++sink.printed_failures;
  } catch (...) {
    // Printing failed (no memory): the failure is still counted.
  }
}

// Sinks are released from the last to the first, then the source. initialised is cleared before
// the call, so the destructor after an explicit release calls no export twice.
bool pipeline_runner::release() {
  bool all_zero = true;
  auto release_one = [&](live_plugin& plugin, plumo_handle_export_t release) {
    if (!plugin.initialised) return;
    plugin.initialised = false;
    const int32_t result = release(plugin.handle);
    say("released " + plugin.name);
    if (result == PLUMO_OK) return;
    all_zero = false;
    out_.line(fmt::format("plumo-run: {}: release returned {}", plugin.name, result));
  };
  for (auto it = sinks_.rbegin(); it != sinks_.rend(); ++it) release_one(*it, it->exports->release);
  release_one(source_instance_, source_.release);
  return all_zero;
}

bool pipeline_runner::any_sink_failed() const {
  for (const auto& sink : stats_.sinks) {
    if (sink->failures.load(std::memory_order_relaxed) > 0) return true;
  }
  return false;
}

}  // namespace plumo::host
