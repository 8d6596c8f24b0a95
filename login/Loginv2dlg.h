#pragma once
// The manager's login window. The user-name tab takes a user type and a user name, asks the
// service which second factor the account uses (pre-login) and then offers the password sheet
// or the two-factor sheet, whose buttons hand over to the application delegate's logins. The
// QR-code tab shows a one-off code and polls the service until it is confirmed; the language
// popup switches the interface language.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/appkit/window_controller.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
struct RsspRequest;
struct RsspResponse;
struct ServiceInfo;

class Loginv2dlg : public appkit::WindowController {
  Q_OBJECT
 public:
  Loginv2dlg();
  ~Loginv2dlg() override;

  // --- Actions of the controls ---
  void loginClick(QObject* sender = nullptr);
  void cancelClick(QObject* sender = nullptr);
  void selectUserType(QObject* sender = nullptr);
  void selectLang(QObject* sender = nullptr);
  void forgotPw(QObject* sender = nullptr);

  // Modal question of this window: optional first button, then OK; 1000 for the first button.
  int showMsg(const std::string& text, const std::optional<std::string>& firstButton);

  // Asks the service for the account's second factor and shows the matching sheet.
  void process_preLogin(int64_t userTypeIndex, const std::string& user);

  int64_t idxLang() const { return idxLang_; }
  int64_t idxUserType() const { return idxUserType_; }
  const std::string& nsUserName() const { return nsUserName_; }

  bool allowClick() const { return allowClick_; }
  void setAllowClick(bool allow) { allowClick_ = allow; }
  bool polling() const { return polling_; }
  void setPolling(bool polling) { polling_ = polling; }

  // --- QR-code tab (Loginv2dlg_qr.cpp) ---
  // Selecting the QR tab asks for a code and starts polling; any other tab stops the polling.
  void tabViewdidSelectTabViewItem(QTabWidget* tabView, QWidget* item);
  // The reload control: a new, smaller code, only once the last one has expired.
  void qrClick(QObject* sender = nullptr);
  // One poll for the confirmation of the code on show (sent by the poll timer).
  void getQRResponse();
  // The one-shot poll timer (null before the first code); tests fire it without waiting.
  QTimer* qrPollTimer() const { return qrPollTimer_; }

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;
  // Ends the QR polling when the window is closed or hidden.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class PasswordSheet { Password, TwoFactor };
  void showPasswordSheet(PasswordSheet kind);
  void tabChanged(int index);
  // The alert of an error answer of the service (pre-login or QR code).
  void alertForError(const RsspResponse& response);
  // Runs a service exchange; an exception ends it with a log line and an alert.
  void alertingExceptions(const std::function<void()>& exchange);
  void requestQRCode(int side);
  void scheduleQRPoll();
  void stopQRPolls();
  void showQRExpired();

  // Outlets (owned by the window).
  QPointer<QLabel> txtLoginTitle_;
  QPointer<QTabWidget> gbLogin_;
  QPointer<QLabel> txtLanguage_;
  QPointer<QComboBox> cbLanguage_;
  QPointer<QLabel> txtUserType_;
  QPointer<QComboBox> cbUserType_;
  QPointer<QLabel> txtUserName_;
  QPointer<QLineEdit> userName_;
  QPointer<QPushButton> btnLogin_;
  QPointer<QPushButton> btnCancel_;
  QPointer<QLabel> qrView_;
  QPointer<QLabel> qrNotice_;
  QPointer<QLabel> txtReload_;
  QPointer<QPushButton> btnReload_;

  int64_t idxLang_ = 0;
  int64_t idxUserType_ = 0;
  std::string nsUserName_;
  std::string nsUserPw_;
  bool allowClick_ = false;
  bool polling_ = false;
  std::string qrCodeUUID_;
  std::string responseID_;
  // The QR poll chain: one timer, re-armed for each poll, and the number of the code it polls
  // for (a new code starts a new chain; an answer for an older one schedules nothing).
  QTimer* qrPollTimer_ = nullptr;  // child of the controller
  uint64_t qrChain_ = 0;
};
