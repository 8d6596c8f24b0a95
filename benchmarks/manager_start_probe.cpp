// The manager's start as QeltManager's main does it (application object, bus name, delegate,
// launch sequence), linked exactly as QeltManager is, that writes the moments of its start to the
// file descriptor given as its argument and ends once the login window shows. The start
// benchmark runs it as a fresh process for every measurement.
//
// The line written: CLOCK_MONOTONIC nanoseconds at main's entry, after the application object,
// after the bus name, after the delegate, after the launch sequence, when the login window was
// shown, after its first paint.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "login/Loginv2dlg.h"
#include "platform/foundation/workspace.h"
#include "session/AppDelegate.h"

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

enum Moment { kMain, kApplication, kBusName, kDelegate, kLaunched, kShown, kPainted, kMoments };
long long g_moments[kMoments] = {};
int g_reportFd = -1;

// Writes the moments and ends the process at once (the measurement is over).
[[noreturn]] void reportAndExit(int status) {
  std::string line;
  for (long long moment : g_moments) line += std::to_string(moment) + " ";
  line.back() = '\n';
  if (g_reportFd >= 0) [[maybe_unused]]
    const ssize_t written = ::write(g_reportFd, line.data(), line.size());
  std::_Exit(status);
}

// Watches the login window's top-level widget for its show and first paint.
class LoginWindowWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Never builds the window itself (window() would on first use).
    if (!dlgLoginv2 || !dlgLoginv2->isWindowLoaded() || watched != dlgLoginv2->window())
      return false;
    if (event->type() == QEvent::Show && g_moments[kShown] == 0 && dlgLoginv2->isWindowVisible())
      g_moments[kShown] = monotonicNs();
    if (event->type() == QEvent::Paint && g_moments[kShown] != 0 && !paintSeen_) {
      paintSeen_ = true;
      // Once this paint was delivered.
      QTimer::singleShot(0, [] {
        g_moments[kPainted] = monotonicNs();
        reportAndExit(0);
      });
    }
    return false;
  }

 private:
  bool paintSeen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  g_moments[kMain] = monotonicNs();
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("QeltManager"));
  app.setQuitOnLastWindowClosed(false);
  g_moments[kApplication] = monotonicNs();
  if (argc > 1) g_reportFd = std::atoi(argv[1]);
  LoginWindowWatch watch;
  app.installEventFilter(&watch);

  if (!foundation::workspace::claimBusName(kManagerBundleID)) {
    std::fprintf(stderr, "manager start probe: the bus name is taken or there is no bus\n");
    reportAndExit(1);
  }
  g_moments[kBusName] = monotonicNs();

  AppDelegate delegate;
  g_moments[kDelegate] = monotonicNs();
  delegate.applicationDidFinishLaunching();
  g_moments[kLaunched] = monotonicNs();
  // A start that does not end in the login window is reported without its last moments.
  QTimer::singleShot(10000, [] { reportAndExit(2); });
  return app.exec();
}
