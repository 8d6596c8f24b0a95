// The delegate's password reset: the relying party logs in, the service sends the user a
// one-time code, and the reset-password dialog takes the code and the new password until the
// service accepts them, blocks, or the user cancels. Every message goes to the notification
// application; every end but an exception opens a new login window.
#include <QLineEdit>

#include "login/ChangePWdlg.h"
#include "session/AppDelegate.h"
// Qt before cpprest, whose U() macro breaks Qt's templates.

#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "platform/foundation/strings.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"
#include "session/password_reset_requests.h"

void AppDelegate::resetPW(long userType, const std::string& user) {
  // Texts from the service or an exception go out as one line.
  auto notify = [this](const std::string& text) { showNotification(oneLine(text)); };

  loadConfig(cfgInfo);
  PasswordResetRequests reset(cfgInfo, userType, user, notify);

  const PasswordResetAnswer login = reset.loginRelyingParty();
  if (login.exception) return;
  if (login.response && login.response->error != 0) {
    notify(loggedErrorDescription(login.response->errorDescription));
  }
  if (!login.response || login.response->error != 0) {
    loginQelt(nullptr);
    return;
  }

  const PasswordResetAnswer step1 = reset.requestCode();
  if (step1.exception) return;
  if (step1.response && step1.response->error != 0) notify(resetRefusalText(*step1.response));
  if (!step1.response || step1.response->error != 0) {
    loginQelt(nullptr);
    return;
  }
  showNotification(foundation::localizedString("_SENDOTP_OK_"));

  ChangePWdlg dialog;
  for (;;) {
    // The fields exist once the window is loaded by the first run.
    if (dialog.isWindowLoaded()) {
      dialog.tfOTPCode()->clear();
      dialog.tfNewPw()->clear();
      dialog.tfConfirmNewPw()->clear();
    }
    if (dialog.runModal() == 0) {
      loginQelt(nullptr);
      return;
    }
    const PasswordResetAnswer step2 = reset.confirm(dialog.tfOTPCode()->text().toStdString(),
                                                    dialog.tfNewPw()->text().toStdString());
    if (step2.exception) return;
    if (!step2.response) {
      loginQelt(nullptr);
      return;
    }
    const RsspResponse& answer = *step2.response;
    notify(answer.error == 0 ? foundation::localizedString("_CHANGEPW_OK_")
                             : confirmRefusalText(answer));
    if (answer.error == 0 || isTemporaryBlock(answer.error)) {
      loginQelt(nullptr);
      return;
    }
    // Another attempt with the same token and request identifier.
  }
}
