#include "login/forgot_password_flow.h"
// Qt before cpprest (through the reset requests), whose U() macro breaks Qt's templates.
#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "platform/appkit/alert.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"
#include "session/OnlyIntegerValueFormatter.h"
#include "session/login_helpers.h"
#include "session/password_reset_requests.h"

namespace login {

namespace {

constexpr int kOk = appkit::kAlertFirstButtonReturn + 1;  // the second button: OK
constexpr int kResetFieldWidth = 300;

std::string text(const char* key) { return foundation::localizedString(key); }

// What the user typed in one attempt of the reset dialog.
struct ResetInput {
  int answer = 0;
  std::string code, newPassword, confirmation;
};

// The reset dialog, built anew (with empty fields) for every attempt: code, new password and
// confirmation under their labels; Tab goes round the three fields only, the code field has the
// keyboard focus first.
ResetInput runResetDialog() {
  auto alert = std::make_shared<appkit::Alert>();
  alert->messageText = text("_RESETPW_TITTLE_");
  alert->style = appkit::Alert::Style::Informational;
  alert->addAccessoryLabel(text("_RESETPW_OTPCODE_"));
  QLineEdit* code = alert->addAccessoryField("otpCode", false);
  code->setValidator(new OnlyIntegerValueFormatter(code));
  alert->addAccessoryLabel(text("_PW_NEWPW_"));
  QLineEdit* newPassword = alert->addAccessoryField("newPassword", true);
  alert->addAccessoryLabel(text("_PW_CONF_NEWPW_"));
  QLineEdit* confirmation = alert->addAccessoryField("confirmPassword", true);
  alert->setInitialFirstResponder(code);
  alert->addButton(text("_BTN_CANCEL_"));
  alert->addButton(text("_BTN_OK_"));

  // Everything in this dialog, its fields and their labels too, is set in the alert's bold font.
  QWidget* stack = alert->accessoryView();
  QFont bold = stack->font();
  bold.setBold(true);
  stack->setFont(bold);
  stack->setFixedWidth(kResetFieldWidth);
  // The buttons answer clicks and Return; Tab stays among the three fields.
  for (QPushButton* button : alert->window()->findChildren<QPushButton*>())
    button->setFocusPolicy(Qt::NoFocus);
  QWidget::setTabOrder(code, newPassword);
  QWidget::setTabOrder(newPassword, confirmation);

  ResetInput input;
  input.answer = alert->runModal();
  input.code = code->text().toStdString();
  input.newPassword = newPassword->text().toStdString();
  input.confirmation = confirmation->text().toStdString();
  return input;
}

// The error of the relying party's login, logged and shown as it came.
void showServiceError(const ForgotPasswordWindow& from, const RsspResponse& response) {
  from.showMsg(loggedErrorDescription(response.errorDescription), std::nullopt);
}

}  // namespace

const char* resetFieldsRefusal(const std::string& code, const std::string& newPassword,
                               const std::string& confirmation) {
  if (code.empty()) return "_ENTER_OTPCODE_";
  if (newPassword.empty()) return "_ENTER_NEWPW_";
  if (confirmation.empty()) return "_ENTER_CONF_NEWPW_";
  if (confirmation != newPassword) return "_PW_NOTMATCH_";
  return nullptr;
}

void forgotPassword(const ForgotPasswordWindow& from) {
  AppDelegate* app = AppDelegate::sharedAppDelegate();
  // The login window may go away while the flow waits; its sheets then have no parent.
  const QPointer<QWidget> window(from.window);
  if (from.userName.empty()) {
    app->showMessage(text("_ENTER_USERNAME_"), window.data());
    return;
  }
  if (from.showMsg(text("_FORGOTPW_MSG_"), text("_BTN_CANCEL_")) != kOk) return;

  ServiceInfo local;
  loadConfig(local);  // without a file the defaults stay
  PasswordResetRequests reset(
      local, from.idxUserType, from.userName,
      [&from](const std::string& what) { from.showMsg(what, std::nullopt); });

  const PasswordResetAnswer login = reset.loginRelyingParty();
  if (!login.response) return;
  if (login.response->error != 0) {
    showServiceError(from, *login.response);
    return;
  }

  const PasswordResetAnswer step1 = reset.requestCode();
  if (!step1.response) return;
  if (step1.response->error != 0) {
    from.showMsg(resetRefusalText(*step1.response), std::nullopt);
    return;
  }
  from.showMsg(text("_SENDOTP_OK_"), std::nullopt);

  for (;;) {
    const ResetInput input = runResetDialog();
    if (input.answer != kOk) return;
    if (const char* refusal =
            resetFieldsRefusal(input.code, input.newPassword, input.confirmation)) {
      from.showMsg(text(refusal), std::nullopt);
      continue;
    }
    const PasswordResetAnswer step2 = reset.confirm(input.code, input.newPassword);
    if (!step2.response) return;
    const RsspResponse& answer = *step2.response;
    if (answer.error == 0) {
      app->showMessage(text("_RESETPP_OK_"), window.data());
      return;
    }
    from.showMsg(confirmRefusalText(answer), std::nullopt);
    if (isTemporaryBlock(answer.error)) return;
    // Another attempt with the same token and request identifier; no new code is sent.
  }
}

}  // namespace login
