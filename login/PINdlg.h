#pragma once
// The manager's PIN window: a title, a masked PIN field, OK and Cancel. Whoever opens it waits
// for `flag` to leave 0 (1: OK with a PIN typed, 2: cancelled) and then reads the PIN field.
#include <QPointer>
#include <atomic>
#include <memory>

#include "platform/appkit/window_controller.h"

class QLabel;
class QLineEdit;
class QPushButton;

class PINdlg : public appkit::WindowController {
  Q_OBJECT
 public:
  PINdlg();
  ~PINdlg() override;

  // 0 waiting, 1 OK with a PIN typed, 2 cancelled. Written on the main thread by the buttons;
  // may be read from any thread.
  int flag() const { return flag_.load(); }
  void setFlag(int flag) { flag_.store(flag); }

  // Outlets (owned by the window, which they build when it was not built yet).
  QLabel* PIN_nsTitle();
  QLineEdit* PIN_nsPIN();

  // OK: a PIN typed sets flag 1 and closes the window; an empty field shows a message and keeps
  // waiting.
  void OKclk(QObject* sender = nullptr);
  // Cancel: flag 2, the PIN field emptied, the window closed.
  void Cancelclk(QObject* sender = nullptr);

 signals:
  // The window was answered (flag 1 or 2).
  void answered();

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;

 private:
  std::atomic<int> flag_{0};
  QPointer<QLabel> PIN_nsTitle_;
  QPointer<QLineEdit> PIN_nsPIN_;
  QPointer<QPushButton> btnOK_;
  QPointer<QPushButton> btnCancel_;
};
