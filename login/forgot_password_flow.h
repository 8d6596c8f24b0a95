#pragma once
// The forgot-password flow of the login windows: the relying party logs in on its own, asks the
// service to send the user a one-time code, and the user types that code with a new password
// twice into the reset dialog until the service takes it, blocks or the user cancels. Nothing of
// the user's own login (tokens, configuration) is touched.
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace login {

// What the flow takes from its login window.
struct ForgotPasswordWindow {
  std::string userName;  // text of the window's userName field
  long idxUserType = 0;
  QWidget* window = nullptr;  // parent of the sheets
  std::function<int(const std::string&, const std::optional<std::string>&)> showMsg;
};

void forgotPassword(const ForgotPasswordWindow& from);

// The checks of a reset dialog's fields (one-time code, new password, confirmation), in order:
// the string-table key of the first that fails, nullptr when all pass. Exact, case-sensitive.
const char* resetFieldsRefusal(const std::string& code, const std::string& newPassword,
                               const std::string& confirmation);

}  // namespace login
