// Ratio table printed after the benchmarks ran.
#include "bench_report.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace plumo::bench {

void collecting_reporter::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& run : runs) {
    // Only plain iteration runs count, never aggregate rows such as means or medians, and never a
    // run with no iterations.
    if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
      // Scales from the run's own unit: a run reported in microseconds gets 1e9 / 1e6 = 1000, so
      // 2.5 becomes 2500 ns.
      const double to_ns = benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                           benchmark::GetTimeUnitMultiplier(run.time_unit);
      const times measured{run.GetAdjustedRealTime() * to_ns, run.GetAdjustedCPUTime() * to_ns};
      // A name measured in several rounds keeps its fastest: the one least disturbed.
      const auto [it, added] = ns_.emplace(run.benchmark_name(), measured);
      if (!added) {
        // The real and CPU minima are kept separately, so the two may come from different rounds.
        it->second.real = std::min(it->second.real, measured.real);
        it->second.cpu = std::min(it->second.cpu, measured.cpu);
      }
    }
  }
  // The console output itself is left as the base reporter prints it.
  ConsoleReporter::ReportRuns(runs);
}

double collecting_reporter::ns_per_iteration(const std::string& name, clock_kind clock) const {
  const auto it = ns_.find(name);
  // A negative value means the figure is absent; print_ratios skips any figure whose own value or
  // floor is not positive.
  if (it == ns_.end()) return -1.0;
  return clock == clock_kind::real ? it->second.real : it->second.cpu;
}

void print_ratios(const collecting_reporter& reporter, const std::vector<ratio_target>& targets) {
  fmt::print("\n{:<40} {:>12} {:>16} {:>8} {:>8}  {}\n", "figure", "ns/packet", "packets/s",
             "ratio", "target", "floor");
  for (const auto& target : targets) {
    const double ns = reporter.ns_per_iteration(target.name, target.clock);
    const double floor = reporter.ns_per_iteration(target.floor, target.clock);
    if (ns <= 0 || floor <= 0) continue;  // filtered out of this run
    // For example, 55 ns over a 50 ns floor is 1.10, which meets a 1.10 target. Then 1e9 / 55
    // prints about 18 million packets/s.
    const double ratio = ns / floor;
    fmt::print("{:<40} {:>12.2f} {:>16.0f} {:>8.2f} {:>7.2f}{} {}{}\n", target.name, ns, 1e9 / ns,
               ratio, target.at_most, ratio <= target.at_most ? " " : "!", target.floor,
               target.clock == clock_kind::cpu ? " (CPU time)" : "");
  }
}

}  // namespace plumo::bench
