// Restarts itself once. Usage: qelt_relaunch_probe LOG DELAY [more arguments...]
// Each start appends "start <pid> <monotonic ns> <arguments, tab-separated>" to LOG; the first
// start then appends "relaunch <ns>", asks for a restart after DELAY seconds and, once its event
// loop has ended, "quit <ns>". A later start only records itself.
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <fstream>
#include <string>

#include "platform/appkit/relaunch.h"

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void record(const std::string& log, const std::string& line) {
  std::ofstream(log, std::ios::app) << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string log = argv[1];
  const bool firstStart = !std::ifstream(log).good();
  std::string line = "start " + std::to_string(getpid()) + " " + std::to_string(monotonicNs());
  for (int i = 1; i < argc; ++i) line += std::string(i == 1 ? " " : "\t") + argv[i];
  record(log, line);
  if (!firstStart) return 0;

  QCoreApplication app(argc, argv);
  const double delay = std::stod(argv[2]);
  QTimer::singleShot(0, [&] {
    record(log, "relaunch " + std::to_string(monotonicNs()));
    if (!appkit::relaunchAfterDelay(delay)) QCoreApplication::exit(3);
  });
  const int status = app.exec();
  record(log, "quit " + std::to_string(monotonicNs()));
  return status;
}
