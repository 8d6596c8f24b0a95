#pragma once
// The web window of the single-sign-on login: the address above the page it shows.
#include <optional>
#include <string>

#include "platform/appkit/window_controller.h"

class QLabel;
class QWidget;

namespace notify {

// Only http and https addresses with a host are opened in the web window.
bool isWebAddress(const std::string& text);

class DisplayView : public appkit::WindowController {
  Q_OBJECT
 public:
  explicit DisplayView(QObject* parent = nullptr);
  ~DisplayView() override;

  std::optional<std::string> nsInfo;  // the address; set before the window loads

  // The page view (a QWebEngineView from the web view library).
  QWidget* webView() const { return showView; }

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;

 private:
  QLabel* txtInfo = nullptr;
  QWidget* showView = nullptr;
};

}  // namespace notify
