/*
 * Implements the two-tab login window and its user-name login. loadWindow builds the shared frame,
 * tab 0 with the user type and name, and tab 1 with the QR image, notice and a reload row. It
 * connects each control and installs this controller as the window's event filter. Login sends
 * process_preLogin, which reads the service settings and posts the pre-login request. An error
 * answer goes to alertForError; method "NONE" opens the password sheet with an extra use-ZEQ
 * button, "ZEQ" opens the two-factor sheet, and any other method is refused with a message. The
 * sheet's buttons hand over to the application delegate's logins.
 */
#include "login/Loginv2dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>
#include <vector>

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/request_bodies.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"
#include "login/language_switch.h"
#include "login/window_parts.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/image.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"
#include "session/flow_support.h"

namespace {

using login::dialogButton;
using login::fieldLabel;
using login::named;
using login::qtext;

// A localized string as std::string, for the message calls below.
std::string text(const char* key) { return foundation::localizedString(key); }

// Side of the QR image: the code asked for on selecting the tab (a reloaded one is smaller).
constexpr int kQRViewSide = 300;

// The password sheets' accessory: rows as wide as the stack, and the stack's height.
constexpr int kSheetRowWidth = 500;
constexpr int kSheetRowHeight = 24;
constexpr int kSheetAccessoryHeight = 60;

}  // namespace

Loginv2dlg::Loginv2dlg() = default;

Loginv2dlg::~Loginv2dlg() {
  // Only loadWindow installs the filter, so it is removed only when a window was loaded.
  if (isWindowLoaded()) window()->removeEventFilter(this);
}

std::unique_ptr<QWidget> Loginv2dlg::loadWindow() {
  login::LoginWindowFrame frame = login::loginWindowFrame(
      "Loginv2dlg",
      QStringLiteral("QLabel#qrView { background: #ffffff; border: 1px solid #c9d3de; }"
                     "QLabel#qrNotice, QLabel#txtReload { color: #5b6775; }"));
  auto& window = frame.window;
  auto* root = frame.root;
  txtLoginTitle_ = frame.heading.title;
  txtLanguage_ = frame.heading.languageLabel;
  cbLanguage_ = frame.heading.languagePopup;
  gbLogin_ = frame.tabs;

  // Tab 0: user type and user name.
  const login::UserNameTab userTab = login::userNameTab(*gbLogin_);
  txtUserType_ = userTab.userTypeLabel;
  cbUserType_ = userTab.userTypePopup;
  txtUserName_ = userTab.userNameLabel;
  userName_ = userTab.userNameField;

  // Tab 1: the QR code, its notice and the reload control for an expired code.
  auto* qrTab = named(new QWidget(gbLogin_), "loginWithQRScanner");
  auto* qrColumn = new QVBoxLayout(qrTab);
  qrColumn->setContentsMargins(20, 12, 20, 12);
  qrColumn->setSpacing(8);
  qrView_ = named(new QLabel(qrTab), "qrView");
  qrView_->setFixedSize(kQRViewSide, kQRViewSide);  // the largest code asked for
  qrView_->setAlignment(Qt::AlignCenter);
  qrColumn->addWidget(qrView_, 0, Qt::AlignHCenter);
  qrNotice_ = named(new QLabel(qrTab), "qrNotice");
  qrNotice_->setAlignment(Qt::AlignCenter);
  qrNotice_->setWordWrap(true);
  qrColumn->addWidget(qrNotice_);
  auto* reloadRow = new QHBoxLayout;
  reloadRow->addStretch(1);
  txtReload_ = named(new QLabel(qrTab), "txtReload");
  reloadRow->addWidget(txtReload_);
  btnReload_ = named(new QPushButton(qrTab), "btnReload");
  btnReload_->setIcon(QIcon(appkit::imageNamed("refresh.png")));
  reloadRow->addWidget(btnReload_);
  reloadRow->addStretch(1);
  qrColumn->addLayout(reloadRow);
  qrColumn->addStretch(1);
  // The QR tab is added second and so gets index 1, which windowDidLoad's setTabText(1, ...)
  // relies on.
  gbLogin_->addTab(qrTab, QString());

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnLogin_ = dialogButton(window.get(), "btnLogin", true);
  buttons->addWidget(btnLogin_);
  btnCancel_ = dialogButton(window.get(), "btnCancel", false);
  buttons->addWidget(btnCancel_);
  root->addLayout(buttons);

  QObject::connect(btnLogin_, &QPushButton::clicked, this, [this] { loginClick(); });
  QObject::connect(btnCancel_, &QPushButton::clicked, this, [this] { cancelClick(); });
  QObject::connect(cbUserType_, &QComboBox::activated, this, [this] { selectUserType(); });
  QObject::connect(cbLanguage_, &QComboBox::activated, this, [this] { selectLang(); });
  // Reload goes to qrClick, and every tab change goes through tabChanged to the tab-view handler,
  // which starts or stops the QR polling.
  QObject::connect(btnReload_, &QPushButton::clicked, this, [this] { qrClick(); });
  QObject::connect(gbLogin_, &QTabWidget::currentChanged, this,
                   [this](int index) { tabChanged(index); });

  window->installEventFilter(this);  // the QR polling ends with the window
  window->setFixedSize(520, 530);
  return std::move(frame.window);
}

void Loginv2dlg::windowDidLoad() {
  txtLoginTitle_->setText(qtext("_GBLOGIN_"));
  txtLanguage_->setText(qtext("_TXT_LANG"));
  txtUserType_->setText(qtext("_TXT_USERTYPE"));
  txtUserName_->setText(qtext("_TXT_USERNAME"));
  userName_->setPlaceholderText(qtext("_TXT_USERNAME"));
  qrNotice_->setText(qtext("_QR_MSG_"));
  txtReload_->setText(qtext("_QR_RELOAD_"));
  btnReload_->setText(qtext("_BTN_RELOAD_"));
  btnLogin_->setText(qtext("_BTN_LOGIN_"));
  btnCancel_->setText(qtext("_BTN_CLOSE_"));

  // On each load allowClick_ starts false and the reload row starts hidden.
  allowClick_ = false;
  btnReload_->setHidden(true);
  txtReload_->setHidden(true);  // shown with btnReload once a code has expired

  gbLogin_->setTabText(0, qtext("_USE_USERNAME_"));
  gbLogin_->setTabText(1, qtext("_SCAN_QRCODE_"));

  idxLang_ = login::fillLanguagePopup(*cbLanguage_);
  idxUserType_ = login::fillUserTypePopup(*cbUserType_);

  window()->setWindowTitle(QStringLiteral("Qeltkit"));
  userName_->setText(QString());
}

void Loginv2dlg::loginClick(QObject*) {
  const std::string typed = userName_->text().toStdString();
  // An empty name stops here with a message, and no service call is made.
  if (typed.empty()) {
    AppDelegate::sharedAppDelegate()->showMessage(text("_ENTER_USERNAME_"), window());
    return;
  }
  nsUserName_ = typed;
  // The stored user-type index goes out with the name: the one set by the popup fill, or the
  // user's last choice.
  process_preLogin(idxUserType_, nsUserName_);
}

void Loginv2dlg::cancelClick(QObject*) { close(); }

void Loginv2dlg::selectUserType(QObject*) { idxUserType_ = cbUserType_->currentIndex(); }

void Loginv2dlg::selectLang(QObject*) { login::selectLang(*cbLanguage_, idxLang_, window()); }

int Loginv2dlg::showMsg(const std::string& message, const std::optional<std::string>& firstButton) {
  return AppDelegate::sharedAppDelegate()->showMsg(message, firstButton);
}

void Loginv2dlg::process_preLogin(int64_t userTypeIndex, const std::string& user) {
  ServiceInfo local;
  // The settings are read again into a local ServiceInfo on every pre-login, so a changed config
  // file applies to the next attempt.
  loadConfig(local);  // without a file the defaults stay
  // The whole exchange runs inside alertingExceptions, so a thrown error becomes a log line and a
  // message instead of leaving the action.
  alertingExceptions([&] {
    RsspRequest request = relyingPartyRequest(local);
    request.user = user;
    // getUserType turns the popup index into the user type the request carries.
    request.userType = getUserType(static_cast<intptr_t>(userTypeIndex));

    // The request goes to the pre-login path with headers built from the request itself; a missing
    // answer ends the exchange without an alert.
    const auto answer = postForResponse(local, ssl2Headers(request), request.preLoginPath,
                                        get_preLoginBody(request), "get_preLoginBody");
    if (!answer) return;  // already logged by the call
    const RsspResponse& response = *answer;
    // A non-zero error is checked first, so a sheet opens only for error 0, whatever the method
    // field holds.
    if (response.error != 0) {
      alertForError(response);
      return;
    }
    // Only the exact strings "NONE" and "ZEQ" open a sheet. Any other value, an empty one
    // included, goes to showErr and is refused with a message.
    if (response.twoFactorMethod == "NONE") {
      showPasswordSheet(PasswordSheet::Password);
    } else if (response.twoFactorMethod == "ZEQ") {
      showPasswordSheet(PasswordSheet::TwoFactor);
    } else {
      showErr("OTP", "UNDEFINED");
      showMsg(text("_UNSUPPORT_OTP_"), std::nullopt);
    }
  });
}

void Loginv2dlg::alertForError(const RsspResponse& response) {
  // Error 3000 puts remainingCounter into the "_INVALID_USER_PW_" text; for example, 2 fills its
  // placeholder with "2". Errors 1005, 3002 and 3011 share the "_TEMPORARILY_BLOCKED_" text with
  // tempLockoutDuration. Every other code shows the service's description through
  // loggedErrorDescription.
  switch (response.error) {
    case 3000:
      showMsg(foundation::formatLocalized(text("_INVALID_USER_PW_"),
                                          {std::to_string(response.remainingCounter)}),
              std::nullopt);
      return;
    case 1005:
    case 3002:
    case 3011:
      showMsg(foundation::formatLocalized(text("_TEMPORARILY_BLOCKED_"),
                                          {std::to_string(response.tempLockoutDuration)}),
              std::nullopt);
      return;
    default:
      showMsg(loggedErrorDescription(response.errorDescription), std::nullopt);
      return;
  }
}

void Loginv2dlg::alertingExceptions(const std::function<void()>& exchange) {
  // Only std::exception and its subclasses are caught, and what() is shown to the user as it is.
  try {
    exchange();
  } catch (const std::exception& e) {
    logFlowException(e);
    showMsg(e.what(), std::nullopt);
  }
}

void Loginv2dlg::showPasswordSheet(PasswordSheet kind) {
  auto alert = std::make_shared<appkit::Alert>();
  alert->windowTitle = "Qeltkit";
  alert->messageText = text("_TITLE_LOGIN_");
  alert->style = appkit::Alert::Style::Informational;
  // The accessory: a 500 x 60 stack, the label over the password field, 24 high each.
  QLabel* label = alert->addAccessoryLabel(text("_TXT_USERPW"));
  label->setFixedWidth(kSheetRowWidth);
  label->setMinimumHeight(kSheetRowHeight);
  // Lets a longer translation take a second line instead of being cut.
  label->setWordWrap(true);  // a longer translation takes a second line instead of being cut
  QPointer<QLineEdit> password = alert->addAccessoryField("userPassword", true);
  password->setFixedSize(kSheetRowWidth, kSheetRowHeight);
  password->setAlignment(Qt::AlignCenter);
  QWidget* accessory = alert->accessoryView();
  accessory->setFixedWidth(kSheetRowWidth);
  accessory->setMinimumHeight(kSheetAccessoryHeight);
  accessory->layout()->setAlignment(Qt::AlignCenter);
  // The password field takes the keyboard focus when the sheet opens.
  alert->setInitialFirstResponder(password);

  // Answers of the buttons in the order added (1000 for the first).
  struct Answers {
    int ok = -1, useZEQ = -1, forgot = -1;
  } answers;
  // Buttons answer in the order they are added. For Password: OK 1000, use ZEQ 1001, Forgot 1002,
  // Cancel 1003. For TwoFactor: OK 1000, Forgot 1001, Cancel 1002, and useZEQ stays -1, so no
  // answer matches it.
  answers.ok = alert->addButton(text("_BTN_OK_"));
  if (kind == PasswordSheet::Password) answers.useZEQ = alert->addButton(text("_BTN_USEZEQ_"));
  answers.forgot = alert->addButton(text("_BTN_FORGOTPW"));
  alert->addButton(text("_BTN_CANCEL_"));

  QPointer<Loginv2dlg> self(this);
  // The callback captures guarded pointers to the controller and the field and checks both before
  // using them; once the controller is gone, the answer is dropped.
  alert->beginSheetModalForWindow(window(), [self, password, answers, kind](int answer) {
    if (!self) return;
    AppDelegate* app = AppDelegate::sharedAppDelegate();
    if (answer == answers.ok) {
      self->nsUserPw_ = password ? password->text().toStdString() : std::string();
      // An empty password shows a message and returns without closing this window.
      if (self->nsUserPw_.empty()) {
        app->showMessage(text("_ENTER_USERPW_"), self->window());
        return;
      }
      // The kind captured when the sheet opened picks the login: the user-name-and-password login,
      // or the two-factor ZEQ login with the password.
      if (kind == PasswordSheet::Password)
        app->process_LoginWithUserPW(self->idxUserType_, self->nsUserName_, self->nsUserPw_);
      else
        app->process_LoginTwoFactorWithZEQ(self->idxUserType_, self->nsUserName_, self->nsUserPw_);
    } else if (answer == answers.useZEQ) {
      // Use ZEQ sends only the user type and name; anything typed into the password field is
      // ignored.
      app->process_LoginWithZEQ(self->idxUserType_, self->nsUserName_);
    } else if (answer == answers.forgot) {
      // Forgot password returns before the close below, so this window stays open for that flow.
      self->forgotPw();
      return;
    } else {
      return;  // Cancel
    }
    // The login may have replaced this window (a fresh one after a wrong password).
    if (self) self->close();
  });
}

void Loginv2dlg::tabChanged(int index) {
  // widget(index) gives the page of the selected tab, or null for index -1.
  tabViewdidSelectTabViewItem(gbLogin_, gbLogin_->widget(index));
}
