#pragma once
// The older single-tab login window: user type, user name and password on one tab, the language
// popup, and Login, Close and Forgot password. Login hands the three values to the application
// delegate's pre-login, which finds the account's way of logging in (single sign-on included).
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

class Logindlg : public appkit::WindowController {
  Q_OBJECT
 public:
  Logindlg();
  ~Logindlg() override;

  // --- Actions of the controls ---
  void loginClick(QObject* sender = nullptr);
  void cancelClick(QObject* sender = nullptr);
  void selectUserType(QObject* sender = nullptr);
  void selectLang(QObject* sender = nullptr);
  void forgotPw(QObject* sender = nullptr);

  // Modal question of this window: optional first button, then OK; 1000 for the first button.
  int showMsg(const std::string& text, const std::optional<std::string>& firstButton);
  // Does nothing: the pre-login runs the login.
  void processLogin();
  // The progress overlay's hidden callback: removes `HUD` and drops it.
  void hudWasHidden(QWidget* hud);
  QPointer<QWidget> HUD;

  int64_t idxLang() const { return idxLang_; }
  int64_t idxUserType() const { return idxUserType_; }
  const std::string& nsUserName() const { return nsUserName_; }
  const std::string& nsUserPw() const { return nsUserPw_; }

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;

 private:
  // Outlets (owned by the window).
  QPointer<QLabel> txtLanguage_;
  QPointer<QLabel> txtUserName_;
  QPointer<QLabel> txtUserPw_;
  QPointer<QLineEdit> userName_;
  QPointer<QLineEdit> userPw_;
  QPointer<QPushButton> btnLogin_;
  QPointer<QPushButton> btnCancel_;
  QPointer<QLabel> txtLoginTitle_;
  QPointer<QTabWidget> gbLogin_;
  QPointer<QComboBox> cbLanguage_;
  QPointer<QLabel> txtUserType_;
  QPointer<QComboBox> cbUserType_;
  QPointer<QPushButton> btnForgotPw_;

  int64_t idxLang_ = 0;
  int64_t idxUserType_ = 0;
  std::string nsUserName_;
  std::string nsUserPw_;
};
