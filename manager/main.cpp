// QeltManager, the status-bar application: one instance per session, its application delegate
// runs the launch sequence; every orderly end (the Quit item, SIGTERM, SIGINT, SIGHUP when the
// desktop session ends) goes through the delegate's termination, which removes the token and
// abandons the flow in progress, even one that waits for the service.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "platform/foundation/workspace.h"
#include "session/AppDelegate.h"
#include "session/local_wait.h"
#include "session/manager_rest.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  // Seen at once by the waits that do not turn the event loop (the configuration file's lock);
  // the byte wakes the event loop, whichever loop turns, for the termination itself.
  requestApplicationQuit();
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the application through its event loop, as a quit does (a
// flow's local wait turns it too). Every signal is heard: a later one ends it again.
void installTerminationSignals(AppDelegate& delegate) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &delegate);
  QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
    char byte;
    [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[0], &byte, 1);
    delegate.terminate();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("QeltManager"));
  app.setQuitOnLastWindowClosed(false);

  // One instance per session: the bundle identifier is our name on the session bus.
  if (!foundation::workspace::claimBusName(kManagerBundleID)) {
    std::fprintf(stderr, "QeltManager: already running or no session bus\n");
    return 1;
  }

  AppDelegate delegate;
  installTerminationSignals(delegate);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                   [&delegate] { delegate.terminate(); });
  delegate.applicationDidFinishLaunching();
  // A quit during the launch (its flow waited for the service, an alert or the configuration
  // file's lock) has abandoned that flow; the event loop would not end again. A signal seen only
  // by a wait that did not turn the event loop has not ended the application yet: it ends here.
  int status = 0;
  if (applicationQuitting())
    delegate.terminate();
  else
    status = app.exec();
  if (abandonedRequestsUnderWay()) {
    // The HTTP library cannot be torn down under a request still under way (its exit-time
    // clean-up would hand the request's end to threads already gone). The token is removed and
    // nothing else is written at exit: the process ends here.
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
