#pragma once
// How the manager benchmarks repeat: 15 repetitions of one measured run each (the run times itself
// and reports it as manual time, in milliseconds), reported as Google Benchmark's mean, median and
// spread plus the smallest and largest repetition (these machines are noisy; quote medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace qelt_bench {

// BENCHMARK(...)->Apply(qelt_bench::manualRepetitions)
inline void manualRepetitions(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(15)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics(
          "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      });
}

}  // namespace qelt_bench
