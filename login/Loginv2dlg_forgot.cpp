// The login window's forgot-password action: the shared flow, fed from this window.
#include <QLineEdit>

#include "login/Loginv2dlg.h"
#include "login/forgot_password_flow.h"

void Loginv2dlg::forgotPw(QObject*) {
  login::ForgotPasswordWindow from;
  from.userName = userName_->text().toStdString();
  from.idxUserType = static_cast<long>(idxUserType_);
  from.window = window();
  from.showMsg = [this](const std::string& message, const std::optional<std::string>& first) {
    return showMsg(message, first);
  };
  login::forgotPassword(from);
}
