#include "session/application_thread.h"

#include <QCoreApplication>
#include <QThread>

// Compares the calling thread with the application object's thread; false when no QCoreApplication
// exists.
bool onApplicationThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}
