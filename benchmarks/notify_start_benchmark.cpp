// The notification application from its start to its name on the session bus (senders that
// started it wait for that name before they post), and its peak memory by then, beside the same
// figures of a minimal Qt D-Bus program that takes the same name. The two start in turn (A B A B
// …), so that both see the same machine. Run on a session bus of its own:
//   dbus-run-session -- qelt_notify_start_benchmark [PROGRAM]
// (PROGRAM defaults to the build's QeltManagerNotify; another build's can be given to compare).
//
// Figures of each repetition: manual time = the application's median start over its pairs;
// reference_ms = the reference's median; ratio = the median of the pairs' ratios; peak_MiB and
// reference_peak_MiB = the largest resident sizes seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "repetition_statistics.h"
#include "start_to_bus_name.h"

namespace {

const char kBusName[] = "com.velmora.QeltManagerNotify";
constexpr int kPairs = 10;
std::string program = QELTKIT_NOTIFY_PROGRAM;

void BM_NotifyStartToBusName(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::vector<std::string> reference = {QELTKIT_MINIMAL_QT_DBUS_PROGRAM, kBusName};
  for (auto _ : state) {
    std::vector<double> ours, theirs, ratios;
    long peakKiB = 0, referencePeakKiB = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
      const qelt_bench::BusNameStart a = qelt_bench::startToBusName({program}, kBusName);
      const qelt_bench::BusNameStart b = qelt_bench::startToBusName(reference, kBusName);
      if (!a.started || !b.started) {
        state.SkipWithError("cannot start a program");
        return;
      }
      if (!a.named || !b.named) {
        state.SkipWithError("a program did not take its bus name");
        return;
      }
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      ratios.push_back(a.seconds / b.seconds);
      peakKiB = std::max(peakKiB, a.peakKiB);
      referencePeakKiB = std::max(referencePeakKiB, b.peakKiB);
    }
    state.SetIterationTime(qelt_bench::median(ours));
    state.counters["reference_ms"] = qelt_bench::median(theirs) * 1e3;
    state.counters["ratio"] = qelt_bench::median(ratios);
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["reference_peak_MiB"] = static_cast<double>(referencePeakKiB) / 1024.0;
  }
}
BENCHMARK(BM_NotifyStartToBusName)->Apply(qelt_bench::manualRepetitions)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) program = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
