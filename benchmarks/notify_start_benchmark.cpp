// The notification application from its start to its name on the session bus (senders that
// started it wait for that name before they post), and its peak memory by then. Run on a
// session bus of its own: dbus-run-session -- qelt_notify_start_benchmark [PROGRAM]
// (PROGRAM defaults to the build's QeltManagerNotify; another build's can be given to compare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "start_to_bus_name.h"

namespace {

const char kBusName[] = "com.velmora.QeltManagerNotify";
std::string program = QELTKIT_NOTIFY_PROGRAM;

void BM_NotifyStartToBusName(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  long peakKiB = 0;
  for (auto _ : state) {
    const qelt_bench::BusNameStart run = qelt_bench::startToBusName(program, kBusName);
    if (!run.started) {
      state.SkipWithError("cannot start the program");
      break;
    }
    if (!run.named) {
      state.SkipWithError("the program did not take its bus name");
      break;
    }
    state.SetIterationTime(run.seconds);
    peakKiB = std::max(peakKiB, run.peakKiB);
  }
  state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}
BENCHMARK(BM_NotifyStartToBusName)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) program = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
