#pragma once
// A window controller: owns one top-level window that it builds on first use, and brings it to
// the front from the event loop's next turn, as the desktop programs open their windows.
#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

namespace appkit {

// Runs `operation` on the main thread on a later turn of its event loop (the main operation queue).
void queueOnMain(std::function<void()> operation);

class WindowController : public QObject {
  Q_OBJECT
 public:
  explicit WindowController(QObject* parent = nullptr);
  ~WindowController() override;

  // The window; builds it and runs windowDidLoad the first time it is asked for.
  QWidget* window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  bool isWindowVisible() const;
  // Hides the window when it is visible; the controller and its window stay.
  void close();
  // Shows the window, raises it and makes it the active (key) window.
  void makeKeyAndOrderFront();

 protected:
  // Builds the window's widgets (the controller owns the returned widget).
  virtual std::unique_ptr<QWidget> loadWindow() = 0;
  // Called once after loadWindow, before the window is first shown.
  virtual void windowDidLoad() {}

 private:
  std::unique_ptr<QWidget> window_;
};

}  // namespace appkit
