// QeltManager, the status-bar application: one instance per session, its application delegate
// runs the launch sequence; every orderly end (the Quit item, SIGTERM, SIGINT, the desktop ending
// the session) goes through the delegate's termination, which removes the token.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "platform/foundation/workspace.h"
#include "session/AppDelegate.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the application through its event loop, as a quit does.
void installTerminationSignals(AppDelegate& delegate) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &delegate);
  QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate, notifier] {
    char byte;
    [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[0], &byte, 1);
    notifier->setEnabled(false);
    delegate.terminate();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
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
  return app.exec();
}
