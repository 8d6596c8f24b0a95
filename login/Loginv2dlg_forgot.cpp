// The login window's forgot-password action.
#include "login/Loginv2dlg.h"

void Loginv2dlg::forgotPw(QObject*) {
  // The forgot-password flow is not offered yet; the sheets' button leads nowhere for now.
}
