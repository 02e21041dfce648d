// Collects benchmark results so that ratios to a floor measured in the same run can be printed.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace plumo::bench {

enum class clock_kind { real, cpu };

// A console reporter that also keeps each run's time per iteration (ns), by benchmark name.
class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // ns per iteration of the named benchmark on the given clock (its fastest run when it ran
  // several times), or a negative value when it did not run.
  double ns_per_iteration(const std::string& name, clock_kind clock = clock_kind::real) const;

 private:
  struct times {
    double real;
    double cpu;
  };
  std::map<std::string, times> ns_;
};

struct ratio_target {
  std::string name;   // benchmark measured
  std::string floor;  // benchmark it is divided by
  double at_most;     // target ratio
  // The thread's CPU time instead of wall time: for figures dominated by system calls, which a
  // busy machine stretches in wall time by whatever else it runs meanwhile.
  clock_kind clock = clock_kind::real;
};

// Prints each figure, its rate, its ratio to its floor and whether the target holds.
void print_ratios(const collecting_reporter& reporter, const std::vector<ratio_target>& targets);

}  // namespace plumo::bench
