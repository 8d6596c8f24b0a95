/*
 * Implements the older login window. loadWindow takes the title, language popup and tab widget
 * from the shared frame and the user-name tab from the shared tab builder, then adds a password
 * row and the Forgot password, Login and Close buttons and connects every control. windowDidLoad
 * sets the localized texts, fills both popups and empties the fields. Login keeps the name and
 * password in the controller and passes them, with the user-type index, to the application
 * delegate's pre-login. Forgot password hands the typed name, user type and this window to the
 * shared forgot-password flow.
 */
#include "login/Logindlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "login/forgot_password_flow.h"
#include "login/language_switch.h"
#include "login/window_parts.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"

// A global guarded pointer to a login controller; it becomes null when that controller is
// destroyed.
QPointer<Logindlg> dlgLogin;

using login::dialogButton;
using login::fieldLabel;
using login::named;
using login::qtext;

Logindlg::Logindlg() = default;

Logindlg::~Logindlg() = default;

std::unique_ptr<QWidget> Logindlg::loadWindow() {
  login::LoginWindowFrame frame = login::loginWindowFrame(
      "Logindlg",
      QStringLiteral("QPushButton#btnForgotPw { border: none; color: #1f5fa8; padding: 5px 0; }"));
  // The outlets are copied from the frame's parts here, before the frame's window is moved out at
  // the end.
  auto& window = frame.window;
  auto* root = frame.root;
  txtLoginTitle_ = frame.heading.title;
  txtLanguage_ = frame.heading.languageLabel;
  cbLanguage_ = frame.heading.languagePopup;
  gbLogin_ = frame.tabs;

  // The one tab: user type, user name and password.
  const login::UserNameTab tab = login::userNameTab(*gbLogin_);
  txtUserType_ = tab.userTypeLabel;
  cbUserType_ = tab.userTypePopup;
  txtUserName_ = tab.userNameLabel;
  userName_ = tab.userNameField;
  txtUserPw_ = fieldLabel(tab.tab, "txtUserPw");
  userPw_ = named(new QLineEdit(tab.tab), "userPw");
  userPw_->setEchoMode(QLineEdit::Password);
  // The password row goes into the tab's own form, below the user-name row.
  tab.form->addRow(txtUserPw_, userPw_);

  auto* buttons = new QHBoxLayout;
  // The style sheet passed to the frame matches this object name and draws the button as a
  // borderless link.
  btnForgotPw_ = dialogButton(window.get(), "btnForgotPw", false);
  btnForgotPw_->setCursor(Qt::PointingHandCursor);
  buttons->addWidget(btnForgotPw_);
  buttons->addStretch(1);
  btnLogin_ = dialogButton(window.get(), "btnLogin", true);
  buttons->addWidget(btnLogin_);
  btnCancel_ = dialogButton(window.get(), "btnCancel", false);
  buttons->addWidget(btnCancel_);
  root->addLayout(buttons);

  QObject::connect(btnLogin_, &QPushButton::clicked, this, [this] { loginClick(); });
  QObject::connect(btnCancel_, &QPushButton::clicked, this, [this] { cancelClick(); });
  QObject::connect(btnForgotPw_, &QPushButton::clicked, this, [this] { forgotPw(); });
  // activated is emitted only when the user chooses an item, so filling the popups in
  // windowDidLoad does not run these actions.
  QObject::connect(cbUserType_, &QComboBox::activated, this, [this] { selectUserType(); });
  QObject::connect(cbLanguage_, &QComboBox::activated, this, [this] { selectLang(); });

  window->setFixedSize(520, 360);
  return std::move(frame.window);
}

void Logindlg::windowDidLoad() {
  txtLoginTitle_->setText(qtext("_TITLE_LOGIN_"));
  txtLanguage_->setText(qtext("_TXT_LANG"));
  txtUserType_->setText(qtext("_TXT_USERTYPE"));
  txtUserName_->setText(qtext("_TXT_USERNAME"));
  txtUserPw_->setText(qtext("_TXT_USERPW"));
  userName_->setPlaceholderText(qtext("_TXT_USERNAME"));
  userPw_->setPlaceholderText(qtext("_TXT_USERPW"));
  btnForgotPw_->setText(qtext("_BTN_FORGOTPW"));
  btnLogin_->setText(qtext("_BTN_LOGIN_"));
  btnCancel_->setText(qtext("_BTN_CLOSE_"));
  gbLogin_->setTabText(0, qtext("_GBLOGIN_"));

  // Each fill helper returns the index it selects, and that index is stored until the user picks
  // another item.
  idxLang_ = login::fillLanguagePopup(*cbLanguage_);
  idxUserType_ = login::fillUserTypePopup(*cbUserType_);

  window()->setWindowTitle(QStringLiteral("Qeltkit"));
  userName_->clear();
  userPw_->clear();
}

void Logindlg::loginClick(QObject*) {
  const std::string typed = userName_->text().toStdString();
  // Only the user name is required here; an empty password is passed on as typed.
  if (typed.empty()) {
    AppDelegate::sharedAppDelegate()->showMessage(foundation::localizedString("_ENTER_USERNAME_"),
                                                  window());
    return;
  }
  nsUserName_ = typed;
  nsUserPw_ = userPw_->text().toStdString();
  // The guarded pointer becomes null if the pre-login deletes this controller, and the check below
  // relies on that.
  QPointer<Logindlg> self(this);
  AppDelegate::sharedAppDelegate()->process_preLogin(idxUserType_, nsUserName_, nsUserPw_);
  // The login may have released this window meanwhile.
  if (self) close();
}

void Logindlg::cancelClick(QObject*) { close(); }

// The popup's row number is used directly as the user-type index, so the popup's item order
// decides the type sent to the delegate.
void Logindlg::selectUserType(QObject*) { idxUserType_ = cbUserType_->currentIndex(); }

void Logindlg::selectLang(QObject*) { login::selectLang(*cbLanguage_, idxLang_, window()); }

void Logindlg::forgotPw(QObject*) {
  login::ForgotPasswordWindow from;
  // The flow gets the name as it is typed now, which can differ from the name kept by the last
  // Login.
  from.userName = userName_->text().toStdString();
  from.idxUserType = static_cast<long>(idxUserType_);
  from.window = window();
  // Questions asked by the flow go through showMsg below, so they are the application delegate's
  // modal messages.
  from.showMsg = [this](const std::string& text, const std::optional<std::string>& firstButton) {
    return showMsg(text, firstButton);
  };
  login::forgotPassword(from);
}

int Logindlg::showMsg(const std::string& text, const std::optional<std::string>& firstButton) {
  return AppDelegate::sharedAppDelegate()->showMsg(text, firstButton);
}

void Logindlg::processLogin() {}

// deleteLater keeps the overlay alive until control returns to the event loop. Resetting HUD in
// every case makes a second call do nothing.
void Logindlg::hudWasHidden(QWidget*) {
  if (HUD) {
    HUD->hide();
    HUD->deleteLater();
  }
  HUD = nullptr;
}
