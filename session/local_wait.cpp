#include "session/local_wait.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <vector>

namespace {

std::atomic<bool> quitting{false};  // set on the main thread or in a signal handler, read anywhere
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
std::vector<QEventLoop*> turningLoops;  // main thread only; innermost last

}  // namespace

bool applicationQuitting() { return quitting; }

void requestApplicationQuit() { quitting = true; }

void beginApplicationQuit() {
  quitting = true;
  for (QEventLoop* loop : turningLoops) loop->quit();
  // Alerts and dialogs waiting for an answer turn loops of their own: they end unanswered. An
  // alert takes an answer from its buttons only and ignores reject(): it is ended all the same.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog == nullptr || !dialog->isModal() || !dialog->isVisible()) continue;
    dialog->reject();
    if (dialog->isVisible()) dialog->done(QDialog::Rejected);
  }
}

void resetApplicationQuit() { quitting = false; }

LocalWait::End LocalWait::run(const std::function<bool()>& done,
                              QEventLoop::ProcessEventsFlags flags,
                              std::optional<std::chrono::milliseconds> limit) {
  QEventLoop loop;
  QTimer bound;
  if (limit) {
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the wait 5 % early
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(*limit);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = &loop;
  }
  turningLoops.push_back(&loop);

  End end = End::done;
  while (true) {
    if (quitting) {
      end = End::quitting;
      break;
    }
    if (done()) break;
    if (limit && !bound.isActive()) {
      end = End::timedOut;
      break;
    }
    // A loop that cannot turn any more has seen the application's own exit (a relaunch).
    if (loop.exec(flags) < 0) beginApplicationQuit();
  }

  turningLoops.erase(std::find(turningLoops.begin(), turningLoops.end(), &loop));
  std::lock_guard<std::mutex> lock(mutex_);
  loop_ = nullptr;
  return end;
}

void LocalWait::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loop_ != nullptr) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
}
