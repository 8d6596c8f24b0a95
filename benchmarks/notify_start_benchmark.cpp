// The notification application from its start to its name on the session bus (senders that
// started it wait for that name before they post), and its peak memory by then. Run on a
// session bus of its own: dbus-run-session -- qelt_notify_start_benchmark [PROGRAM]
// (PROGRAM defaults to the build's QeltManagerNotify; another build's can be given to compare).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/foundation/workspace.h"

extern char** environ;

namespace {

const char kBusName[] = "com.velmora.QeltManagerNotify";
std::string program = QELTKIT_NOTIFY_PROGRAM;

void BM_NotifyStartToBusName(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  long peakKiB = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    bool named = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      if ((named = foundation::workspace::isApplicationRunning(kBusName))) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // The name leaves the bus with the process; wait for that before the next start.
    while (foundation::workspace::isApplicationRunning(kBusName))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!named) {
      state.SkipWithError("the program did not take its bus name");
      break;
    }
    state.SetIterationTime(seconds);
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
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
