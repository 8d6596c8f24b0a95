// The dashboard's passphrase operations on the selected credential: a change with the old
// passphrase as proof, and a reset in two steps (a one-time code sent by the service, then the
// code with the new passphrase). Nothing is stored; the passphrases and the code live only in
// the alert's fields and the request of one pass.
#include "dashboard/Dashboarddlg.h"
// Qt (through the window) before cpprest, whose U() macro breaks Qt's templates.
#include "dashboard/credential_bodies.h"
#include "dashboard/credential_operation.h"
#include "platform/foundation/strings.h"

namespace op = credential_operation;

namespace {

std::string L(const std::string& key) { return foundation::localizedString(key); }

// The three fields of a passphrase dialog, first the old passphrase or the one-time code.
std::optional<std::vector<std::string>> askPassphrases(bool reset, QWidget* parent) {
  const std::vector<op::InputRow> rows = {
      reset ? op::InputRow{"_RESETPP_OTPCODE_", "txtOTPCode", op::FieldKind::Code, {}}
            : op::InputRow{"_CHANGEPP_OLDPP_", "txtOldPP", op::FieldKind::Secure, {}},
      {"_CHANGEPP_NEWPP_", "txtNewPP", op::FieldKind::Secure, {}},
      {"_CHANGEPP_CONF_NEWPP_", "txtConfNewPP", op::FieldKind::Secure, {}}};
  const char* title = reset ? "_RESETPP_TITTLE_" : "_CERT_CHANGEPP_";
  return op::makeInputAlert(title, title, rows).run(parent);
}

// The key of the first check the typed values fail, in the order the user is told; empty when
// they pass. `firstEmptyKey` is the message of an empty first field.
std::string passphraseInputProblem(const std::vector<std::string>& texts,
                                   const std::string& firstEmptyKey) {
  if (texts[0].empty()) return firstEmptyKey;
  if (texts[1].empty()) return "_CHANGEPP_ENTER_NEWPP_";
  if (texts[2].empty()) return "_CHANGEPP_ENTER_CONF_NEWPP_";
  if (texts[2] != texts[1]) return "_CHANGEPP_PP_NOTMATCH_";
  return {};
}

// The dialog of one pass, shown again until its input passes the checks (each failure told);
// nullopt when it was cancelled.
std::optional<std::vector<std::string>> askValidPassphrases(Dashboarddlg& dashboard, bool reset) {
  for (;;) {
    const auto texts = askPassphrases(reset, dashboard.window());
    if (!texts) return std::nullopt;
    const std::string problem =
        passphraseInputProblem(*texts, reset ? "_ENTER_OTPCODE_" : "_CHANGEPP_ENTER_OLDPP_");
    if (problem.empty()) return texts;
    dashboard.showMsg(L(problem), std::nullopt);
  }
}

}  // namespace

int Dashboarddlg::selectedCredentialRow() const {
  const int row = selectedRow();
  const bool stored = row >= 0 && row < static_cast<int>(cfgInfo._certs.certs.size()) &&
                      row < static_cast<int>(certs_.size());
  return stored ? row : -1;
}

bool Dashboarddlg::confirmPassphraseOperation(const std::string& formatKey, int row) {
  const std::string text =
      foundation::formatLocalized(L(formatKey), {certs_[static_cast<size_t>(row)]->issuedto});
  return showMsg(text, L("_BTN_CANCEL_")) == op::kInputOK;
}

void Dashboarddlg::changePP(QObject*) {
  const int row = selectedCredentialRow();
  if (row < 0) return;
  const CertInfo cert = cfgInfo._certs.certs[static_cast<size_t>(row)];
  if (!confirmPassphraseOperation("_CERT_CONF_CHANGEPP_", row)) return;

  // Passes until an answer other than a wrong old passphrase, or Cancel.
  for (bool again = true; again;) {
    const auto texts = askValidPassphrases(*this, false);
    if (!texts) return;
    RsspRequest request = op::credentialRequest(cfgInfo, cert);
    request.oldPassphrase = (*texts)[0];
    request.newPassphrase = (*texts)[1];
    again = op::askAgainAfter(*this,
                              op::post(cfgInfo, request, request.changePassphrasePath,
                                       genChangePPBody(request), "changePP", window()),
                              "_CHANGEPP_OK_", "_CHANGEPP_INVALIDPP_");
  }
}

void Dashboarddlg::forgotPP(QObject*) {
  const int row = selectedCredentialRow();
  if (row < 0) return;
  const CertInfo cert = cfgInfo._certs.certs[static_cast<size_t>(row)];
  if (!confirmPassphraseOperation("_CERT_CONF_RESETPP_", row)) return;

  // Step 1: the service sends a one-time code; its answer's responseID serves every pass below.
  RsspRequest first = op::credentialRequest(cfgInfo, cert);
  const std::optional<std::string> responseID =
      op::codesSent(*this,
                    op::post(cfgInfo, first, first.resetPassphrasePath,
                             genResetPP_Step1_Body(first), "resetPP_Step1", window()),
                    "_SENDOTP_OK_", true);
  if (!responseID) return;

  // Step 2: the code and the new passphrase, again after a wrong code.
  for (bool again = true; again;) {
    const auto texts = askValidPassphrases(*this, true);
    if (!texts) return;
    RsspRequest request = op::credentialRequest(cfgInfo, cert);
    request.authorizeCode = (*texts)[0];
    request.newPassphrase = (*texts)[1];
    request.requestID = *responseID;
    again = op::askAgainAfter(*this,
                              op::post(cfgInfo, request, request.resetPassphrasePath,
                                       genResetPP_Step2_Body(request), "resetPP_Step2", window()),
                              "_RESETPP_OK_", "_INVALID_OTPCODE_");
  }
}
