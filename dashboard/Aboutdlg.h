#pragma once
// The about box the status menu opens: a fixed copyright line, the product and version line and
// an OK button that closes it.
#include <memory>

#include "platform/appkit/window_controller.h"

class QLabel;
class QPushButton;

class Aboutdlg : public appkit::WindowController {
  Q_OBJECT
 public:
  explicit Aboutdlg(QObject* parent = nullptr);
  ~Aboutdlg() override;

  void btnOKclick(QObject* sender = nullptr);

  // Outlets (valid once the window is loaded).
  QLabel* copyright = nullptr;
  QLabel* description = nullptr;
  QPushButton* btnOK = nullptr;

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;
};
