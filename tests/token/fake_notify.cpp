// Stands in for QeltManagerNotify in the token tests: owns its bus name and appends every
// "QeltTokenNotify" object to the file named by QELT_FAKE_NOTIFY_LOG, one line each ("<nil>" for a
// nil object, line feeds written as "\n"). Appends its pid to QELT_FAKE_NOTIFY_LOG.pids before it
// takes the name (so the test ends every instance, also one that loses the race for the name or
// starts while the test finishes), holds none of the test's output pipes, and ends on SIGTERM or
// after two minutes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"

int main() {
  const char* logPath = std::getenv("QELT_FAKE_NOTIFY_LOG");
  if (logPath == nullptr) return 2;
  // Started detached by the token: ctest must not wait for this process's end to see the test's
  // output end.
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(devNull, fd);
    if (devNull > STDERR_FILENO) ::close(devNull);
  }
  std::ofstream(std::string(logPath) + ".pids", std::ios::app) << getpid() << '\n';
  std::mutex mutex;
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  center.addObserver("QeltTokenNotify", std::nullopt,
                     [&](const std::string&, const std::optional<std::string>& object) {
                       std::string line = object ? *object : "<nil>";
                       std::string escaped;
                       for (char c : line)
                         escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
                       std::lock_guard<std::mutex> lock(mutex);
                       std::ofstream(logPath, std::ios::app) << escaped << '\n';
                     });
  // Listen first, then take the name: whoever sees the name may post at once.
  if (!foundation::workspace::claimBusName("com.velmora.QeltManagerNotify")) return 3;
  for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
