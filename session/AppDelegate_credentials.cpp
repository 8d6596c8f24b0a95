// The credential list after a login (or at launch with a valid session): every credential's
// certificate fetched and stored, the token configuration registered with one certificate and
// one key item per certificate, then the logged-in menu and the dashboard.
#include "session/AppDelegate.h"
// Qt (through the delegate) before cpprest, whose U() macro breaks Qt's templates.
#include <algorithm>
#include <cstring>

#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/random.h"
#include "platform/foundation/strings.h"
#include "session/flow_support.h"
#include "session/local_wait.h"
#include "session/token_registration.h"

using web::json::value;

namespace {

value credentialsListBody(const RsspRequest& request) {
  value conditions;
  conditions["certificateStatus"] = value::string(request.certificateStatus);
  conditions["certificatePurpose"] = value::string(request.certificatePurpose);
  value body;
  body["searchConditions"] = conditions;
  body["lang"] = value::string(request.lang);
  body["profile"] = value::string(request.profile);
  return body;
}

value credentialsInfoBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  body["certificates"] = value::string(request.certificates);
  body["certInfo"] = value::boolean(request.certInfo);
  body["authInfo"] = value::boolean(true);
  body["profile"] = value::string(request.profile);
  return body;
}

CertInfo certInfoOf(const Credential& credential, const RsspResponse& answer,
                    const std::string& derEncode, const std::string& container) {
  CertInfo cert;
  cert.container = container;
  cert.derEncode = derEncode;
  cert.agreementUUID = credential.credentialID;
  cert.authMode = answer.authMode;
  cert.SAD.clear();
  cert.MaxAllow = answer.multisign;
  cert.NumSig = answer.multisign;
  cert.cacheEnable = true;
  cert.SCAL = answer.SCAL;
  cert.remainingSigningCounter = answer.remainingSigningCounter;
  cert.certProfile = answer.cert.certificateProfile.name;
  cert.certProfileDesc = answer.cert.certificateProfile.description;
  cert.validFrom = answer.cert.validFrom;
  cert.validTo = answer.cert.validTo;
  cert.serialNumber = answer.cert.serialNumber;
  cert.purpose = answer.cert.purpose;
  cert.authorizationEmail = answer.authorizationEmail;
  cert.authorizationPhone = answer.authorizationPhone;
  cert.version = credential.version;
  cert.subjectDN = answer.cert.subjectDN;
  cert.thumbprint = answer.cert.thumbprint;
  return cert;
}

}  // namespace

void AppDelegate::process_list() {
  // Another window (the QR-code login) may have written the session.
  loadConfig(cfgInfo);

  RsspRequest request = sessionRequest(cfgInfo);
  const auto answer = postAndParse(
      cfgInfo, bearerHeaders(request), request.credentialsListPath, credentialsListBody(request),
      "list", [this](const std::string& text) { showMsg(text, std::nullopt); },
      AnswerNeeds::credentialList);
  if (!answer) return;
  const RsspResponse& response = *answer;
  if (response.error != 0) {
    showMsg(loggedErrorDescription(response.errorDescription), std::nullopt);
    return;
  }

  cfgInfo._certs.certs.clear();
  for (const Credential& credential : response.certs) proccess_getCert(credential);
  // A quit during the fetch abandons the list: nothing is stored or registered.
  if (applicationQuitting()) return;
  const std::vector<CertInfo> fetched = cfgInfo._certs.certs;
  updateConfig(cfgInfo, [&](ServiceInfo& latest) { latest._certs.certs = fetched; });
  // Nor after a quit while the save waited for the configuration file's lock.
  if (applicationQuitting()) return;

  // The items are built from the stored list; a configuration that could not be written is not
  // a registration either, so the manager does not show itself logged in.
  const auto registration = token_registration::registerTokenConfiguration(
      cfgInfo._certs.certs,
      [this](const std::optional<std::string>& text) { showNotification(text); });
  if (registration != token_registration::RegistrationResult::registered) {
    showErr("addTokenConfigurationForTokenInstanceID", foundation::localizedString("_QELT_REG_"));
    return;
  }

  if (!logined_) setLogined(true);
  showNotification(std::nullopt);
  dashboardQelt(nullptr);
}

void AppDelegate::proccess_getCert(Credential credential) {
  RsspRequest request = sessionRequest(cfgInfo);
  request.credentialID = credential.credentialID;
  const auto answer = postAndParse(
      cfgInfo, bearerHeaders(request), request.credentialsInfoPath, credentialsInfoBody(request),
      "creInfo", [this](const std::string& text) { showNotification(oneLine(text)); });
  if (!answer) return;
  const RsspResponse& response = *answer;
  if (response.error != 0) {
    showNotification(oneLine(loggedErrorDescription(response.errorDescription)));
    return;
  }
  if (response.cert.certificates.empty()) {
    showErr("creInfo", "CERTIFICATION IS EMPTY");
    return;
  }
  std::string derEncode = response.cert.certificates.front();
  if (derEncode.empty()) {
    showErr("derEncode", "Invalid");
    return;
  }
  derEncode.erase(std::remove(derEncode.begin(), derEncode.end(), '\n'), derEncode.end());

  std::string container;
  regCert(derEncode, &container);
  cfgInfo._certs.certs.push_back(certInfoOf(credential, response, derEncode, container));
}

bool AppDelegate::regCert(std::string /*derText*/, std::string* container) {
  char name[64];
  std::memset(name, 0, sizeof name);
  generate_rand_string(name, 32);
  if (container != nullptr) *container = name;
  return false;
}

void AppDelegate::updateAvailableCertificatesInto(TKTokenKeychainItems& items) {
  token_registration::updateAvailableCertificatesInto(
      items, cfgInfo._certs.certs,
      [this](const std::optional<std::string>& text) { showNotification(text); });
}
