// Test fixture: a private qeltkit-rssp-sim on 127.0.0.1 with a fresh state directory.
//
//   qelt::testing::SimulatedService sim;          // started; stopped (SIGTERM) by the destructor
//   setenv("QELTKIT_DEPLOYMENT", sim.deploymentFile().c_str(), 1);
//   ... run the client ...
//   std::string otp = sim.lastOtp("demo-rsa-otp-sms");
//   auto log = sim.requestLog();                   // requests as received, headers in order
//
// The state directory starts as a copy of the one made once per build, so keys are not generated
// again for every test. The demo fixture's account and credentials are in tools/rssp-sim/README.md.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "https_client.h"

namespace qelt::testing {

// The built-in demo fixture (tools/rssp-sim/README.md has the full table).
namespace demo {
constexpr const char* kUserType = "USERNAME";
constexpr const char* kUser = "demo";
constexpr const char* kPassword = "Demo#2026";
constexpr const char* kOwnerName = "Nguyen Van An";
constexpr const char* kEmail =
    "an.nguyen@example.test";                   // also every credential's authorisation e-mail
constexpr const char* kPhone = "+84900000001";  // also every credential's authorisation phone
constexpr int kExpiresIn = 3600;
constexpr int kCredentialCount = 10;
// PIN credentials and their PINs.
constexpr const char* kRsaPin = "demo-rsa-pin";        // PIN 111111
constexpr const char* kRsaCarvex = "demo-rsa-carvex";  // PIN 444444
constexpr const char* kP256Pin = "demo-p256-pin";      // PIN 222222
constexpr const char* kP384Pin = "demo-p384-pin";      // PIN 333333
// One-time-password credentials.
constexpr const char* kRsaOtpSms = "demo-rsa-otp-sms";
constexpr const char* kP256OtpEmail = "demo-p256-otp-email";
constexpr const char* kP384OtpSms = "demo-p384-otp-sms";
// Mobile-app credentials.
constexpr const char* kRsaZeq = "demo-rsa-zeq";
constexpr const char* kP256Bip = "demo-p256-bip";
constexpr const char* kP384Zeq = "demo-p384-zeq";
}  // namespace demo

// The demo fixture's second account: the password, then the confirmation in the mobile app.
namespace demo2 {
constexpr const char* kUser = "demo2";
constexpr const char* kPassword = "Demo2#2026";
constexpr const char* kOwnerName = "Tran Thi Binh";
constexpr const char* kRsaPin = "demo2-rsa-pin";  // PIN 555555
}  // namespace demo2

// The demo fixture's single-sign-on accounts: the identity provider's sign-in page takes the
// password; sso2 then confirms the login in the mobile app.
namespace sso1 {
constexpr const char* kUser = "sso1";
constexpr const char* kPassword = "Sso1#2026";
constexpr const char* kOwnerName = "Le Van Cuong";
constexpr const char* kRsaPin = "sso1-rsa-pin";  // PIN 666666
}  // namespace sso1
namespace sso2 {
constexpr const char* kUser = "sso2";
constexpr const char* kPassword = "Sso2#2026";
constexpr const char* kOwnerName = "Pham Thi Dung";
constexpr const char* kRsaPin = "sso2-rsa-pin";  // PIN 777777
}  // namespace sso2

// What the identity provider did (/control/idp): "page" (sign-in page shown; detail the state),
// "wrongPassword", "signedIn" (code issued) or "refused" (detail: why).
struct IdpEvent {
  std::string event, user, detail;
};

// A failure for the next call of one endpoint (path below /rssp/v2/, e.g. "credentials/list").
// Set at most one of httpStatus, error, overrideError, malformedBody, closeConnection,
// oversizeBody; delayMs may go with any of them or stand alone (then the normal answer follows
// the delay).
struct InjectedFailure {
  std::string endpoint;
  int delayMs = 0;
  int httpStatus = 0;                // answer with this status and a text body
  std::optional<int> error;          // HTTP 200 {"error": N, ...fieldsJson} without processing
  std::string fieldsJson;            // e.g. R"({"remainingCounter": 2})"
  std::optional<int> overrideError;  // process normally, answer with this result code (e.g. 1018)
  bool malformedBody = false;        // HTTP 200, JSON content type, body that is not JSON
  bool closeConnection = false;      // close the connection without answering
  // With httpStatus or error: a JSON answer that repeats the request, {"error", "errorDescription":
  // "Request refused: <body>", "received": {"headers": "<name: value\r\n…>", "body": "<body>"}}.
  bool echoRequest = false;
  size_t oversizeBody = 0;  // HTTP 200 {"error":0,"padding":"xx…"} of at least this many bytes
  bool chunked = false;     // the answer sent in chunks, without a Content-Length
};

// Which sent OTP to read (/control/otp); empty members match any value.
struct OtpQuery {
  std::string credentialID;  // a credential's OTPs
  std::string user;          // an account owner's OTPs (owner/changeEmail)
  std::string purpose;       // the endpoint that sent it, e.g. "credentials/resetPassphrase"
  std::string target;        // "old" or "new" for the two OTPs of an e-mail or phone change
};

// An OTP as the service sent it.
struct SentOtp {
  std::string credentialID, user, purpose, target;
  std::string sentTo;  // the e-mail address or phone number it went to
  std::string otp, requestID;
};

// The two OTPs of an e-mail or phone change: to the current and to the new address or number.
struct OtpPair {
  std::string toOld, toNew;
};

// A QR-code login as the service holds it (/control/qr).
struct QrLoginState {
  std::string qrCodeUUID, responseID;
  std::string content;  // the text the QR code encodes
  int width = 0, height = 0;
  std::string state;  // "pending", "confirmed" or "expired"
};

struct LoggedRequest {
  std::string method;
  std::string path;    // as received, e.g. "/rssp/v2/auth/login"
  HeaderList headers;  // received order, repeated headers kept
  std::string body;    // raw text
  int connection = 0;  // number of the TLS connection it came on (1 for the first accepted)
  // Once the answer's writing ended: the bytes that went out, and whether that was all of it
  // (not when the client dropped the connection first).
  std::optional<size_t> answerBytesWritten;
  bool answerWhole = false;
};

class SimulatedService {
 public:
  // Starts the service (default demo fixture, or the given fixture file); throws on failure.
  explicit SimulatedService(const std::string& fixtureFile = std::string());
  ~SimulatedService();
  SimulatedService(const SimulatedService&) = delete;
  SimulatedService& operator=(const SimulatedService&) = delete;

  const std::string& url() const { return url_; }  // https://127.0.0.1:PORT/rssp/v2/
  const std::string& stateDir() const { return stateDir_; }
  std::string deploymentFile() const { return stateDir_ + "/deployment.json"; }
  std::string caFile() const { return stateDir_ + "/ca.pem"; }
  std::string baseUrl() const;  // https://127.0.0.1:PORT

  // Control interface.
  // The last OTP sent for the credential (empty id: for any credential); nullopt when none.
  std::optional<std::string> lastOtp(const std::string& credentialID = std::string());
  std::string lastOtpMessage(
      const std::string& credentialID = std::string());  // text it was sent with
  // The newest OTP sent that fits the query; nullopt when none.
  std::optional<SentOtp> sentOtp(const OtpQuery& query);
  // The OTP of the newest credentials/resetPassphrase request for the credential.
  std::optional<std::string> passphraseResetOtp(const std::string& credentialID);
  // The OTPs of the newest change request of `endpoint` ("credentials/changeEmail",
  // "credentials/changePhone") for the credential.
  std::optional<OtpPair> contactChangeOtps(const std::string& endpoint,
                                           const std::string& credentialID);
  // The OTPs of the newest owner/changeEmail request of the account.
  std::optional<OtpPair> ownerEmailChangeOtps(const std::string& user = demo::kUser);
  // Confirms or declines the newest pending mobile-app request, waiting up to waitMs for one.
  bool confirmMobile(int waitMs = 10000);
  bool declineMobile(int waitMs = 10000);
  // The newest QR-code login (or the one with this qrCodeUUID); nullopt when none.
  std::optional<QrLoginState> qrLogin(const std::string& qrCodeUUID = std::string());
  // Confirms the newest pending QR-code login for the account `user`, or expires it; false when
  // none is pending.
  bool confirmQrLogin(const std::string& user = demo::kUser);
  bool expireQrLogin();
  // What auth/preLogin and auth/getTwoFactorMethod answer as the account's method (nullopt: its
  // login method); the texts may be "" or unknown ones.
  void setAnsweredMethods(const std::string& user, const std::optional<std::string>& preLogin,
                          const std::optional<std::string>& getTwoFactorMethod);
  // The single-sign-on client the account's pre-login answer names.
  void setSsoClient(const std::string& user, const std::string& clientId,
                    const std::string& clientSecret);
  // The identity provider's sign-in pages shown and sign-ins tried, oldest first.
  std::vector<IdpEvent> idpActivity();
  // The sign-in page that is shown (or the next one) types this password and submits itself.
  void armSsoSignIn(const std::string& password);
  void injectFailure(const InjectedFailure& failure);
  std::vector<LoggedRequest> requestLog();
  void clearLog();
  void setPin(const std::string& credentialID, const std::string& pin);
  void expireAccessTokens();

  // A raw control call (path below /control/), for what the helpers above do not cover.
  HttpReply control(const std::string& method, const std::string& path,
                    const std::string& jsonBody = "{}");
  // A request to a service endpoint (path below /rssp/v2/) with exactly these headers.
  HttpReply post(const std::string& endpoint, const HeaderList& headers, const std::string& body);

 private:
  std::string tempDir_, stateDir_, url_;
  pid_t pid_ = -1;
};

}  // namespace qelt::testing
