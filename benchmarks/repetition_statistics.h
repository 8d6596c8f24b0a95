#pragma once
// How the manager benchmarks repeat: 15 repetitions of one measured run each (the run times itself
// and reports it as manual time, in milliseconds), reported as Google Benchmark's mean, median and
// spread plus the smallest and largest repetition (these machines are noisy; quote medians).
// Benchmarks that take many samples inside one repetition report their medians (median below).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace qelt_bench {

// The middle value, or the mean of the two middle values of an even count; 0 without values.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
