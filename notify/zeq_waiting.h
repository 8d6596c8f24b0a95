#pragma once
// The waiting window: the six texts of a mobile-app confirmation (the verification code among
// them) under a spinner that runs for the length of the confirmation and then hides itself.
#include <QPointer>
#include <chrono>
#include <optional>
#include <string>

#include "platform/appkit/progress_overlay.h"
#include "platform/appkit/window_controller.h"

class QLabel;
class QPushButton;

namespace notify {

class ZEQWaiting : public appkit::WindowController {
  Q_OBJECT
 public:
  explicit ZEQWaiting(QObject* parent = nullptr);
  ~ZEQWaiting() override;

  // The texts to show; set before the window loads. A field whose text is unset keeps its
  // default text.
  std::optional<std::string> notiInfo, appName, verificationCode, appNameDetail, vcDetail, oherInfo;

  appkit::ProgressOverlay* HUD() const { return HUD_; }

  // How long the spinner runs (the client's wait for the confirmation); tests shorten it.
  static std::chrono::milliseconds waitDuration();
  static void setWaitDuration(std::chrono::milliseconds duration);

  // The overlay's task: sleeps for waitDuration().
  static void showIn(appkit::TaskControl& control);

 public slots:
  void appStoreClick();
  void googlePlayClick();

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;

 private slots:
  void hudWasHidden(appkit::ProgressOverlay* overlay);

 private:
  QPointer<appkit::ProgressOverlay> HUD_;
  QLabel* txtAppName = nullptr;
  QLabel* txtNoticeInfo = nullptr;
  QLabel* txtVCDetail = nullptr;
  QLabel* txtOtherInfo = nullptr;
  QLabel* txtVerificationCode = nullptr;
  QLabel* txtAppNameDetail = nullptr;
  QPushButton* btnAppStore = nullptr;
  QPushButton* btnGooglePlay = nullptr;
  QWidget* waitingView = nullptr;
};

}  // namespace notify
