// The manager's start, each measurement a fresh process (exec, dynamic loading, Qt's start-up
// included), offscreen, in an isolated session (own XDG directories, private session bus, a
// deployment file) with no stored configuration, so the launch decision opens the login window.
//
// - BM_ManagerStartToLoginWindow: from just before the spawn of qelt_manager_start_probe
//   (QeltManager's start, linked as QeltManager is) to the login window shown; the counters split
//   that time at the probe's moments (main entered, application object, bus name, delegate, launch
//   sequence) and add the window's first paint.
// - BM_QeltManagerStartToBusName: the real QeltManager from just before its spawn to its name on
//   the session bus (seen by polling the bus every 0.5 ms), as a cross-check of the probe.
//
// qelt_manager_start_benchmark [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "isolated_session.h"
#include "repetition_statistics.h"
#include "start_to_bus_name.h"

extern char** environ;

namespace {

const char kManagerBusName[] = "com.velmora.QeltManager";
// Nothing listens there: the start contacts no service.
const char kDeployment[] = R"({"service_url": "https://127.0.0.1:9/rssp/v2/"})";

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One probe start: the moments it reported (see manager_start_probe.cpp) with the spawn moment in
// front; empty when it reported nothing.
std::vector<long long> probeStart() {
  int report[2];
  if (::pipe(report) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, report[0]);
  posix_spawn_file_actions_adddup2(&actions, report[1], 3);
  std::string program = QELTKIT_START_PROBE;
  std::string fd = "3";
  char* argv[] = {program.data(), fd.data(), nullptr};
  pid_t pid = -1;
  const long long spawned = monotonicNs();
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  std::string line;
  char buffer[256];
  ssize_t got;
  while (failed == 0 && (got = ::read(report[0], buffer, sizeof buffer)) > 0)
    line.append(buffer, got);
  ::close(report[0]);
  if (failed != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  qelt_bench::waitForBusNameGone(kManagerBusName);
  std::vector<long long> moments{spawned};
  std::istringstream in(line);
  for (long long moment; in >> moment;) moments.push_back(moment);
  return moments;
}

void BM_ManagerStartToLoginWindow(benchmark::State& state) {
  enum { kSpawn, kMain, kApplication, kBusName, kDelegate, kLaunched, kShown, kPainted };
  std::vector<long long> moments;
  for (auto _ : state) {
    moments = probeStart();
    if (moments.size() != 8 || moments[kShown] == 0 || moments[kPainted] == 0) {
      state.SkipWithError("the probe did not show the login window");
      return;
    }
    state.SetIterationTime(static_cast<double>(moments[kShown] - moments[kSpawn]) / 1e9);
  }
  auto ms = [&](int moment) {
    return static_cast<double>(moments[moment] - moments[kSpawn]) / 1e6;
  };
  state.counters["main_ms"] = ms(kMain);
  state.counters["qapp_ms"] = ms(kApplication);
  state.counters["busname_ms"] = ms(kBusName);
  state.counters["delegate_ms"] = ms(kDelegate);
  state.counters["launched_ms"] = ms(kLaunched);
  state.counters["shown_ms"] = ms(kShown);
  state.counters["painted_ms"] = ms(kPainted);
}
BENCHMARK(BM_ManagerStartToLoginWindow)->Apply(qelt_bench::manualRepetitions);

void BM_QeltManagerStartToBusName(benchmark::State& state) {
  for (auto _ : state) {
    const qelt_bench::BusNameStart run =
        qelt_bench::startToBusName({QELTKIT_MANAGER_PROGRAM}, kManagerBusName);
    if (!run.started) {
      state.SkipWithError("cannot start QeltManager");
      return;
    }
    if (!run.named) {
      state.SkipWithError("QeltManager did not take its bus name");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_QeltManagerStartToBusName)->Apply(qelt_bench::manualRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qelt_bench::IsolatedSession session(kDeployment);
  // The probe finds the string tables and images in the build tree's bundle, as QeltManager does
  // beside them.
  ::setenv("QELTKIT_BUNDLE_DIR", QELTKIT_BUILD_BUNDLE_DIR, 1);
  // One start not counted: the first writes the login items and fills the page cache.
  if (probeStart().size() != 8) std::fprintf(stderr, "the warm-up start reported nothing\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
