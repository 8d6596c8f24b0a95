// The dashboard's changes of where the service sends the selected credential's one-time
// passwords: its authorisation e-mail address or phone number. The user gives the new value,
// the service sends one code to the old and one to the new address or number, and once both
// codes are confirmed the new value is stored.
#include "dashboard/Dashboarddlg.h"
// Qt (through the window) before cpprest, whose U() macro breaks Qt's templates.
#include "Utils/config_file.h"
#include "Utils/config_lock.h"
#include "Utils/logging.h"
#include "dashboard/credential_bodies.h"
#include "dashboard/credential_operation.h"
#include "platform/foundation/strings.h"

namespace op = credential_operation;

// What tells the e-mail change from the phone change.
struct CertContactKind {
  std::string CertInfo::*stored;        // the stored value, also read from "credentials/info"
  std::string RsspResponse::*answered;  // the value in the "credentials/info" answer
  std::string RsspRequest::*newValue;   // the request member of the new value
  std::string RsspRequest::*path;       // endpoint of both steps
  web::json::value (*step1Body)(const RsspRequest&);
  web::json::value (*step2Body)(const RsspRequest&);
  const char* step1Tag;
  const char* step2Tag;
  const char* titleKey;  // window title of both dialogs, message text of the first
  const char* oldLabelKey;
  const char* newLabelKey;
  const char* emptyNewKey;
  const char* step1OkKey;
  const char* oldOtpLabelKey;
  const char* newOtpLabelKey;
  const char* emptyOtpKey;
  const char* invalidOtpKey;
  const char* step2OkKey;
};

namespace {

const CertContactKind kEmail = {&CertInfo::authorizationEmail,
                                &RsspResponse::authorizationEmail,
                                &RsspRequest::authNewEmail,
                                &RsspRequest::credentialsChangeEmailPath,
                                genChangeAuthEmail_Step1_Body,
                                genChangeAuthEmail_Step2_Body,
                                "genChangeAuthEmail_Step1_Body",
                                "genChangeAuthEmail_Step2_Body",
                                "_CERT_CHANGE_EMAIL_",
                                "_EMAIL_OLDEMAIL_",
                                "_EMAIL_NEWEMAIL_",
                                "_ENTER_NEWEMAIL_",
                                "_SENDOTP_OK_",
                                "_EMAIL_OLDEMAIL_OTP_",
                                "_EMAIL_NEWEMAIL_OTP_",
                                "_ENTER_EMAIL_OTPCODE_",
                                "_INVALID_OTPCODE_",
                                "_CHANGE_AUTH_EMAIL_OK_"};

const CertContactKind kPhone = {&CertInfo::authorizationPhone,
                                &RsspResponse::authorizationPhone,
                                &RsspRequest::authNewPhone,
                                &RsspRequest::credentialsChangePhonePath,
                                genChangeAuthPhone_Step1_Body,
                                genChangeAuthPhone_Step2_Body,
                                "genChangeAuthPhone_Step1_Body",
                                "genChangeAuthPhone_Step2_Body",
                                "_CHANGE_AUTH_PHONE_",
                                "_PHONE_OLDNUM_",
                                "_PHONE_NEWNUM_",
                                "_ENTER_NEWPHONENO_",
                                "_SEND_SMSOTP_OK_",
                                "_PHONE_OLD_SMSOTP_",
                                "_PHONE_NEW_SMSOTP_",
                                "_ENTER_SMSOTP_",
                                "_INVALID_SMSOTP_",
                                "_CHANGE_AUTH_PHONE_OK_"};

std::string L(const std::string& key) { return foundation::localizedString(key); }

// Writes the new value of one credential into the configuration file. The file is read again
// and only that credential's field changes, so that what another writer stored since the
// dashboard loaded its copy (a refreshed access token, a new session) is kept; without a
// readable file the dashboard's copy is written. All of it under the file's lock.
void storeContact(const ServiceInfo& dashboardCopy, const CertContactKind& kind,
                  const std::string& credentialID, const std::string& value) {
  const ConfigFileLock lock(configFilePath());
  ServiceInfo stored;
  if (!loadConfig(stored)) {
    saveConfig(serviceInfoToJson(dashboardCopy).serialize());
    return;
  }
  bool found = false;
  for (CertInfo& cert : stored._certs.certs) {
    if (cert.agreementUUID != credentialID) continue;
    cert.*kind.stored = value;
    found = true;
  }
  if (!found) {
    // The file now holds another session's credentials: they are not the dashboard's to change.
    showErr("saveConfig", "credential " + credentialID + " is no longer stored");
    return;
  }
  saveConfig(serviceInfoToJson(stored).serialize());
}

}  // namespace

void Dashboarddlg::changeCertEmail(QObject*) { changeCertContact(kEmail); }

void Dashboarddlg::changeCertPhone(QObject*) { changeCertContact(kPhone); }

void Dashboarddlg::changeCertContact(const CertContactKind& kind) {
  const int row = selectedCredentialRow();
  if (row < 0) return;
  const CertInfo cert = cfgInfo._certs.certs[static_cast<size_t>(row)];

  // The current value, asked of the service when none is stored.
  std::string current = cert.*kind.stored;
  if (current.empty()) {
    RsspRequest request = op::credentialRequest(cfgInfo, cert);
    const auto answer = op::post(cfgInfo, request, request.credentialsInfoPath,
                                 genAuthInfoBody(request), "genAuthInfoBody", window());
    if (!answer) return;
    if (answer->error != 0) {
      op::showServiceError(*answer, window());
      return;
    }
    current = (*answer).*kind.answered;
  }

  // The new value; the dialog comes back while it is empty.
  std::string newValue;
  for (;;) {
    const auto texts =
        op::makeInputAlert(kind.titleKey, kind.titleKey,
                           {{kind.oldLabelKey, "txtOldValue", op::FieldKind::Shown, current},
                            {kind.newLabelKey, "txtNewValue", op::FieldKind::Text, {}}})
            .run(window());
    if (!texts) return;
    newValue = (*texts)[1];
    if (!newValue.empty()) break;
    showMsg(L(kind.emptyNewKey), std::nullopt);
  }

  // Step 1: the service sends a code to the old and one to the new value.
  RsspRequest first = op::credentialRequest(cfgInfo, cert);
  first.*kind.newValue = newValue;
  const std::optional<std::string> responseID = op::codesSent(
      *this,
      op::post(cfgInfo, first, first.*kind.path, kind.step1Body(first), kind.step1Tag, window()),
      kind.step1OkKey, false);
  if (!responseID) return;

  // Step 2: both codes, again after a wrong one.
  for (bool again = true; again;) {
    const auto codes =
        op::makeInputAlert(kind.titleKey, "_EMAIL_BOX_VERIFICATION_",
                           {{kind.oldOtpLabelKey, "txtOldOTP", op::FieldKind::Code, {}},
                            {kind.newOtpLabelKey, "txtNewOTP", op::FieldKind::Code, {}}})
            .run(window());
    if (!codes) return;
    if ((*codes)[0].empty() || (*codes)[1].empty()) {
      showMsg(L(kind.emptyOtpKey), std::nullopt);
      continue;
    }
    RsspRequest request = op::credentialRequest(cfgInfo, cert);
    request.requestID = *responseID;
    request.authOtpOld = (*codes)[0];
    request.authOtpNew = (*codes)[1];
    again = op::askAgainAfter(*this,
                              op::post(cfgInfo, request, request.*kind.path,
                                       kind.step2Body(request), kind.step2Tag, window()),
                              kind.step2OkKey, kind.invalidOtpKey, [&] {
                                cfgInfo._certs.certs[static_cast<size_t>(row)].*kind.stored =
                                    newValue;
                                storeContact(cfgInfo, kind, cert.agreementUUID, newValue);
                              });
  }
}
