// The reference for the notification application's start: a minimal Qt D-Bus program that takes
// the same bus name (given as its argument) and then only runs its event loop.
#include <QCoreApplication>
#include <QDBusConnection>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || !QDBusConnection::sessionBus().registerService(QString::fromLocal8Bit(argv[1])))
    return 1;
  return app.exec();
}
