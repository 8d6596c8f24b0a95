/*
 * Queues work onto the application's event loop and manages a lazily loaded window: window() calls
 * loadWindow and, when that returns a window, windowDidLoad once; showing and closing go through
 * it.
 */
#include "platform/appkit/window_controller.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace appkit {

void queueOnMain(std::function<void()> operation) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object the operation is dropped and never runs.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, [op = std::move(operation)] { op(); }, Qt::QueuedConnection);
}

WindowController::WindowController(QObject* parent) : QObject(parent) {}

WindowController::~WindowController() = default;

QWidget* WindowController::window() {
  if (!window_) {
    // When loadWindow returns null, the next call tries again and windowDidLoad is not called.
    window_ = loadWindow();
    if (window_) windowDidLoad();
  }
  return window_.get();
}

bool WindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

void WindowController::close() {
  if (isWindowVisible()) window_->close();
}

void WindowController::makeKeyAndOrderFront() {
  QWidget* w = window();
  if (w == nullptr) return;
  w->show();
  w->raise();
  w->activateWindow();
}

}  // namespace appkit
