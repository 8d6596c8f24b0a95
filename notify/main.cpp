// QeltManagerNotify: shows the messages that the manager and the token post as
// "QeltTokenNotify" (user notifications, the waiting window, the single-sign-on web window).
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <cstdio>
#include <cstdlib>

#include "notify/app_delegate.h"
#include "notify/user_notifications.h"
#include "platform/foundation/workspace.h"

int main(int argc, char** argv) {
  // The web view's renderer sandbox cannot start as root; it is switched off only then.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("QeltManagerNotify"));
  app.setQuitOnLastWindowClosed(false);

  notify::UserNotificationCenter notifications([] { return QDBusConnection::sessionBus(); });
  notify::AppDelegate delegate(notifications);
  // Listen before the name appears: senders that just started us wait for the name and post
  // at once. Messages are handled only once the event loop runs.
  delegate.applicationDidFinishLaunching();

  // One instance per session: the bundle identifier is our name on the session bus.
  if (!foundation::workspace::claimBusName("com.velmora.QeltManagerNotify")) {
    std::fprintf(stderr, "QeltManagerNotify: already running or no session bus\n");
    return 1;
  }
  return app.exec();
}
