#pragma once
// The manager's login window. The user-name tab takes a user type and a user name, asks the
// service which second factor the account uses (pre-login) and then offers the password sheet
// or the two-factor sheet, whose buttons hand over to the application delegate's logins. The
// QR-code tab carries its controls; the language popup switches the interface language.
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/window_controller.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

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

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;

 private:
  enum class PasswordSheet { Password, TwoFactor };
  void showPasswordSheet(PasswordSheet kind);
  void tabChanged(int index);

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
};
