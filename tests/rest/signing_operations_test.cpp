// The token's requests against a fresh simulated service: wire form, refresh boundary, result
// codes, the globals that link the requests, and signatures that verify.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/rssp_operations.h"
#include "Utils/session_globals.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "platform/foundation/log.h"
#include "service_session.h"

namespace rest_test {
namespace {

using qelt::testing::InjectedFailure;

// Name the simulated service sends back; after an authorisation it is kept and sent again as the
// rssp-entity-name header on signHash.
const char* const kEntityName = "qeltkit-sim-rssp";

// Round-trips the text through the JSON library; equality means the body already had the exact
// form the library writes, key order included, with no extra whitespace.
bool isSortedJsonText(const std::string& text) {
  return web::json::value::parse(text).serialize() == text;
}

// Returns the field as serialised JSON, so strings keep their quotes (a responseID R-1 comes back
// as "\"R-1\""). A missing field gives an empty string, which is how the tests check absence.
std::string bodyField(const qelt::testing::LoggedRequest& request, const std::string& key) {
  const auto body = web::json::value::parse(request.body);
  return body.has_field(key) ? body.at(key).serialize() : std::string();
}

class SigningOperations : public ServiceFixture {
 protected:
  // Each test starts from a saved demo session, with the bill code and entity name cleared
  // (process globals that would otherwise leak between tests). The request log is emptied so the
  // setup's own login and credential calls are not counted.
  void SetUp() override {
    ServiceFixture::SetUp();
    stored = storeDemoSession();
    set_billCode("", "");
    set_rssp_entity_name("");
    sim->clearLog();
  }
  ServiceInfo stored;
};

TEST_F(SigningOperations, UserLoginSendsOneMergedAuthorizationAndASortedBody) {
  sim->clearLog();
  ServiceInfo info;
  ASSERT_EQ(loginUser(info, kDemoUser, kDemoPassword), 0);
  const auto logins = requestsTo(*sim, "auth/login");
  ASSERT_EQ(logins.size(), 1u);
  const auto authorization = headerValues(logins[0], "Authorization");
  ASSERT_EQ(authorization.size(), 1u);
  EXPECT_EQ(authorization[0].rfind("SSL2 ", 0), 0u) << authorization[0];
  // The merged value starts with the relying party's SSL2 part, followed by ", Basic ". For
  // example, "SSL2 abc, Basic …" puts the separator at index 8, which passes the check that it
  // lies past 5.
  const size_t basic = authorization[0].find(", Basic ");
  ASSERT_NE(basic, std::string::npos) << authorization[0];
  EXPECT_GT(basic, 5u) << "the relying-party credential is not empty";
  EXPECT_EQ(headerValues(logins[0], "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(headerValues(logins[0], "User-Agent"), std::vector<std::string>{gen_userAgent_json()});
  // The exact body also fixes the key order, and shows that user and password travel only in the
  // Basic header, never in the body.
  EXPECT_EQ(logins[0].body, R"({"clientInfo":{"macAddr":")" + getMACAddress() +
                                R"("},"lang":"VN","profile":"rssp-119.432-v2.0","relyingParty":")" +
                                info._rest.channel_code + R"(","rememberMe":true})");
}

// The PIN road: authorize with the PIN to get a SAD, then call signHash with it. Both requests are
// checked on the wire.
TEST_F(SigningOperations, PinRoadWireFormAndEntityName) {
  const CertInfo& cert = certOf(stored, "demo-rsa-pin");
  const RsspResponse authorized = authOpt("111111", cert.thumbprint);
  // 1018 is accepted beside 0 because a SAD still comes back with it, as
  // OneThousandEighteenPerOperation shows.
  ASSERT_TRUE(authorized.error == 0 || authorized.error == 1018) << authorized.errorDescription;
  ASSERT_FALSE(authorized.SAD.empty());
  EXPECT_EQ(get_rssp_entity_name(), kEntityName);

  const auto hash = digestOf("pin road", "SHA256");
  const RsspResponse signedAnswer = signOpt(authorized.SAD, cert.thumbprint, hash);
  ASSERT_EQ(signedAnswer.error, 0) << signedAnswer.errorDescription;

  const auto authorize = requestsTo(*sim, "credentials/authorize");
  const auto signHash = requestsTo(*sim, "signatures/signHash");
  ASSERT_EQ(authorize.size(), 1u);
  ASSERT_EQ(signHash.size(), 1u);
  for (const auto* request : {&authorize[0], &signHash[0]}) {
    EXPECT_EQ(headerValues(*request, "Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(headerValues(*request, "Authorization"),
              std::vector<std::string>{"Bearer " + stored._rest.accessToken});
    EXPECT_EQ(headerValues(*request, "User-Agent"), std::vector<std::string>{gen_userAgent_json()});
    EXPECT_TRUE(isSortedJsonText(request->body)) << request->body;
  }
  // The entity name is learned only from the authorize answer, so the authorize request carries no
  // such header and the signHash after it echoes the name.
  EXPECT_TRUE(headerValues(authorize[0], "rssp-entity-name").empty());
  EXPECT_EQ(headerValues(signHash[0], "rssp-entity-name"), std::vector<std::string>{kEntityName});
  // numSignatures comes from the stored MaxAllow and is sent as -1 when MaxAllow is 0.
  EXPECT_EQ(authorize[0].body,
            R"({"authorizeCode":"111111","clientInfo":{"macAddr":")" + getMACAddress() +
                R"("},"credentialID":"demo-rsa-pin","lang":"VN","numSignatures":)" +
                std::to_string(cert.MaxAllow == 0 ? -1 : cert.MaxAllow) +
                R"(,"profile":"rssp-119.432-v2.0"})");
  // hashes holds the base64 of the raw digest bytes passed to signOpt.
  EXPECT_EQ(bodyField(signHash[0], "documentDigests"),
            R"({"hashAlgorithmOID":"2.16.840.1.101.3.4.2.1","hashes":[")" +
                base64_encode(hash.data(), static_cast<unsigned int>(hash.size())) + R"("]})");
  EXPECT_EQ(bodyField(signHash[0], "signAlgo"), R"("1.2.840.113549.1.1.1")");
}

TEST_F(SigningOperations, SignHashWithoutEarlierAuthorisationSendsAnEmptyEntityName) {
  const CertInfo& cert = certOf(stored, "demo-rsa-pin");
  signOpt("no-such-sad", cert.thumbprint, digestOf("x", "SHA256"));
  const auto signHash = requestsTo(*sim, "signatures/signHash");
  ASSERT_EQ(signHash.size(), 1u);
  // With the entity name emptied in SetUp, signHash still sends the header, with an empty value,
  // rather than leaving it out.
  EXPECT_EQ(headerValues(signHash[0], "rssp-entity-name"), std::vector<std::string>{""});
}

// One parameter row: a demo credential, the PIN that authorises it, and the digest its signatures
// are checked with.
struct KeyCase {
  const char* credentialID;
  const char* pin;
  const char* digest;
};

// Lets gtest print a row by its credential ID instead of as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.credentialID; }

class SignaturesVerify : public SigningOperations, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SignaturesVerify, EverySignatureVerifiesWithTheCredentialsCertificate) {
  const KeyCase& c = GetParam();
  const CertInfo& cert = certOf(stored, c.credentialID);
  const auto hash = digestOf(std::string("document for ") + c.credentialID, c.digest);
  const RsspResponse authorized = authOpt(c.pin, cert.thumbprint);
  ASSERT_TRUE(authorized.error == 0 || authorized.error == 1018) << authorized.errorDescription;
  const RsspResponse answer = signOpt(authorized.SAD, cert.thumbprint, hash);
  ASSERT_EQ(answer.error, 0) << answer.errorDescription;
  ASSERT_FALSE(answer.signatures.empty());
  for (const std::string& signature : answer.signatures) {
    EXPECT_TRUE(verifiesWithCertificate(cert.derEncode, hash, c.digest, signature));
  }
  // A signature must fail against the digest of a different message, which shows
  // verifiesWithCertificate does not pass trivially.
  const auto tampered = digestOf("another document", c.digest);
  EXPECT_FALSE(verifiesWithCertificate(cert.derEncode, tampered, c.digest, answer.signatures[0]));
}

INSTANTIATE_TEST_SUITE_P(Keys, SignaturesVerify,
                         ::testing::Values(KeyCase{"demo-rsa-pin", "111111", "SHA256"},
                                           KeyCase{"demo-p256-pin", "222222", "SHA256"},
                                           KeyCase{"demo-p384-pin", "333333", "SHA384"}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           // Test names may not contain '-', so "demo-rsa-pin" becomes
                           // "demo_rsa_pin".
                           std::string name = info.param.credentialID;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// The OTP road: sendOTP asks the service to send a code and keeps the request's responseID as that
// credential's bill code. The next authorisation with the code sends that id as requestID and
// clears it.
TEST_F(SigningOperations, OtpRoadLinksRequestsAndClearsTheBillCodeAfterUse) {
  const CertInfo& otpCert = certOf(stored, "demo-rsa-otp-sms");
  const auto hash = digestOf("otp road", "SHA256");
  const RsspResponse sent = sendOTP(otpCert.thumbprint, hash);
  ASSERT_EQ(sent.error, 0) << sent.errorDescription;
  ASSERT_FALSE(sent.responseID.empty());
  EXPECT_EQ(get_billCode(otpCert.thumbprint), sent.responseID);
  EXPECT_EQ(get_rssp_entity_name(), kEntityName);
  const auto otpRequests = requestsTo(*sim, "credentials/authorize");
  ASSERT_EQ(otpRequests.size(), 1u);
  // The OTP request is an authorize with neither a code nor client info; bodyField returns empty
  // for absent fields.
  EXPECT_EQ(bodyField(otpRequests[0], "authorizeCode"), "");
  EXPECT_EQ(bodyField(otpRequests[0], "clientInfo"), "");
  // The notification template contains the genDTBS_R value computed from this hash.
  EXPECT_NE(bodyField(otpRequests[0], "notificationTemplate")
                .find(genDTBS_R(hash.data(), static_cast<unsigned int>(hash.size()))),
            std::string::npos);

  const auto otp = sim->lastOtp("demo-rsa-otp-sms");
  ASSERT_TRUE(otp.has_value());
  const RsspResponse authorized = authOpt(*otp, otpCert.thumbprint);
  ASSERT_TRUE(authorized.error == 0 || authorized.error == 1018) << authorized.errorDescription;
  EXPECT_EQ(get_billCode(otpCert.thumbprint), "")
      << "the OTP request's id serves one authorisation only";

  const RsspResponse signedAnswer = signOpt(authorized.SAD, otpCert.thumbprint, hash);
  EXPECT_EQ(signedAnswer.error, 0) << signedAnswer.errorDescription;

  // A later authorisation of another credential carries no requestID.
  authOpt("111111", certOf(stored, "demo-rsa-pin").thumbprint);
  const auto authorizations = requestsTo(*sim, "credentials/authorize");
  // The three authorizations, in order: the OTP request, the code authorisation carrying the
  // stored id, and the PIN authorisation sent after the id was cleared.
  ASSERT_EQ(authorizations.size(), 3u);
  EXPECT_EQ(bodyField(authorizations[1], "requestID"), "\"" + sent.responseID + "\"");
  EXPECT_EQ(bodyField(authorizations[2], "requestID"), "");
}

// 1018 is handled per operation. Authorisation treats it as success and logs no error, signHash
// logs it as an error, and the OTP request treats it as a failure.
TEST_F(SigningOperations, OneThousandEighteenPerOperation) {
  const CertInfo& pin = certOf(stored, "demo-rsa-pin");
  const CertInfo& otpCert = certOf(stored, "demo-rsa-otp-sms");
  const auto hash = digestOf("1018", "SHA256");

  {  // authorisation: success, no error line
    // LogCapture collects the log lines written during this block, so each block checks only its
    // own messages.
    foundation::LogCapture log;
    InjectedFailure failure;
    failure.endpoint = "credentials/authorize";
    failure.overrideError = 1018;
    sim->injectFailure(failure);
    const RsspResponse answer = authOpt("111111", pin.thumbprint);
    EXPECT_EQ(answer.error, 1018);
    EXPECT_FALSE(answer.SAD.empty());
    EXPECT_FALSE(log.contains("Error Message {authorize}"));

    InjectedFailure signFailure;
    signFailure.endpoint = "signatures/signHash";
    signFailure.overrideError = 1018;
    sim->injectFailure(signFailure);
    const RsspResponse signedAnswer = signOpt(answer.SAD, pin.thumbprint, hash);
    EXPECT_EQ(signedAnswer.error, 1018);
    EXPECT_TRUE(log.contains("[QeltToken] - Error Message {signHash}: "));
  }
  {  // OTP request: 1018 is a failure, the bill code stays empty
    // The entity name from the first block's authorisation is still set when this block starts.
    EXPECT_EQ(get_rssp_entity_name(), kEntityName);
    foundation::LogCapture log;
    InjectedFailure failure;
    failure.endpoint = "credentials/authorize";
    failure.error = 1018;
    failure.fieldsJson = R"({"responseID":"R-1018","errorDescription":"done"})";
    sim->injectFailure(failure);
    const RsspResponse answer = sendOTP(otpCert.thumbprint, hash);
    EXPECT_EQ(answer.error, 1018);
    EXPECT_EQ(get_billCode(otpCert.thumbprint), "");
    // The injected answer lacks the entity-name header, so the stored name is overwritten with an
    // empty one.
    EXPECT_EQ(get_rssp_entity_name(), "") << "a 200 answer without the header empties it";
    EXPECT_TRUE(log.contains("[QeltToken] - Error Message {sendOTP}: done"));
  }
}

// A wrong PIN returns the service's answer as it came, including remainingCounter. The log must
// mention the failure but never the typed code.
TEST_F(SigningOperations, WrongCodeReturnsTheAnswerWithItsCounter) {
  foundation::LogCapture log;
  const RsspResponse answer = authOpt("000000", certOf(stored, "demo-rsa-pin").thumbprint);
  EXPECT_EQ(answer.error, 1004);
  EXPECT_GT(answer.remainingCounter, 0);
  EXPECT_TRUE(log.contains("[QeltToken] - Error Message {authorize}: "));
  EXPECT_FALSE(log.contains("000000")) << "a typed code never reaches the log";
}

TEST_F(SigningOperations, UnknownThumbprintSendsNothing) {
  const std::string thumbprint = certOf(stored, "demo-rsa-pin").thumbprint;
  std::string lower = thumbprint;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Guards the test: a thumbprint with no letters would lowercase to itself and still be found.
  ASSERT_NE(lower, thumbprint);
  foundation::LogCapture log;
  // Thumbprint lookup is case-sensitive, so the lowercased value matches no stored certificate and
  // both calls return 3255.
  EXPECT_EQ(signOpt("SAD", lower, digestOf("x", "SHA256")).error, 3255);
  EXPECT_EQ(authOpt("111111", lower).error, 3255);
  EXPECT_TRUE(log.contains("[QeltToken] - {signOpt} certificate not found"));
  EXPECT_TRUE(log.contains("[QeltToken] - {authOpt} certificate not found"));
  // The log was emptied in SetUp, so an empty log proves that neither call reached the service.
  EXPECT_TRUE(sim->requestLog().empty());
}

// One refresh case: how many seconds ago the login is stamped, the stored lifeTime, and whether
// authOpt must refresh first.
struct RefreshCase {
  const char* name;
  long loginedAgo;
  int32_t lifeTime;
  bool refreshes;
};

void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class RefreshBoundary : public SigningOperations,
                        public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshBoundary, RefreshesOnlyWhenTheTokenHasLivedItsLife) {
  const RefreshCase& c = GetParam();
  ServiceInfo aged = stored;
  // Writes loginedTime as local time in the stored format; loginedAgo 3601 stamps a moment one
  // hour and one second back.
  const std::time_t then = std::time(nullptr) - c.loginedAgo;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", std::localtime(&then));
  aged._rest.loginedTime = stamp;
  aged._rest.lifeTime = c.lifeTime;
  // authOpt takes no session argument and reads the saved configuration, so the aged record must
  // be saved before the call.
  ASSERT_TRUE(saveConfig(serviceInfoToJson(aged).serialize()));

  const RsspResponse answer = authOpt("111111", certOf(stored, "demo-rsa-pin").thumbprint);
  ASSERT_TRUE(answer.error == 0 || answer.error == 1018) << answer.errorDescription;

  ServiceInfo after;
  ASSERT_TRUE(loadConfig(after));
  const auto authorize = requestsTo(*sim, "credentials/authorize");
  ASSERT_EQ(authorize.size(), 1u);
  // A refresh is an auth/login with the refresh token as Bearer. It replaces the access token,
  // which the following authorize then uses, and keeps the refresh token.
  if (c.refreshes) {
    EXPECT_EQ(endpointsCalled(*sim),
              (std::vector<std::string>{"auth/login", "credentials/authorize"}));
    const auto refresh = requestsTo(*sim, "auth/login");
    EXPECT_EQ(headerValues(refresh[0], "Authorization"),
              std::vector<std::string>{"Bearer " + stored._rest.refreshToken});
    EXPECT_NE(after._rest.accessToken, stored._rest.accessToken);
    EXPECT_EQ(headerValues(authorize[0], "Authorization"),
              std::vector<std::string>{"Bearer " + after._rest.accessToken});
    EXPECT_GT(after._rest.lifeTime, 0);
    EXPECT_EQ(after._rest.refreshToken, stored._rest.refreshToken);
  } else {
    EXPECT_EQ(endpointsCalled(*sim), std::vector<std::string>{"credentials/authorize"});
    EXPECT_EQ(after._rest.accessToken, stored._rest.accessToken);
    EXPECT_EQ(after._rest.loginedTime, aged._rest.loginedTime);
  }
}

// Rows around the boundary: 3601 s elapsed against a 3600 s life refreshes, against 3610 s it does
// not, and a zero life refreshes even at once.
INSTANTIATE_TEST_SUITE_P(Table, RefreshBoundary,
                         ::testing::Values(RefreshCase{"lived_its_life", 3601, 3600, true},
                                           RefreshCase{"life_left", 3601, 3610, false},
                                           RefreshCase{"zero_life", 0, 0, true}),
                         [](const ::testing::TestParamInfo<RefreshCase>& info) {
                           return std::string(info.param.name);
                         });

// A refused refresh ends sendOTP with the refresh's error code and logs its description; the
// authorize is never sent.
TEST_F(SigningOperations, FailedRefreshStopsBeforeTheAuthorisation) {
  ServiceInfo aged = stored;
  aged._rest.lifeTime = 0;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(aged).serialize()));
  InjectedFailure failure;
  failure.endpoint = "auth/login";
  failure.error = 3005;
  failure.fieldsJson = R"({"errorDescription":"refresh refused"})";
  sim->injectFailure(failure);
  foundation::LogCapture log;
  const RsspResponse answer =
      sendOTP(certOf(stored, "demo-rsa-otp-sms").thumbprint, digestOf("x", "SHA256"));
  EXPECT_EQ(answer.error, 3005);
  EXPECT_TRUE(log.contains("[QeltToken] - Error Message {refreshAccessToken}: refresh refused"));
  EXPECT_EQ(endpointsCalled(*sim), std::vector<std::string>{"auth/login"});
}

// The token's own stores from a success code: the refreshed access token and the OTP request's
// id. An answer without them fails the operation, keeps the stored session and sends nothing
// more (no authorisation with an empty Bearer token, no code authorisation without a requestID).
TEST_F(SigningOperations, SuccessAnswersLackingWhatTheTokenStoresFailTheOperation) {
  // Each row injects a success answer (error 0) to one endpoint that lacks, or mistypes, the field
  // that must be stored.
  struct Row {
    const char* what;
    const char* endpoint;
    const char* fields;
    bool refreshDue;
  };
  const std::vector<Row> rows{
      {"refresh without accessToken", "auth/login", R"({"expiresIn": 3600})", true},
      {"refresh with a numeric accessToken", "auth/login",
       R"({"accessToken": 7, "expiresIn": 3600})", true},
      {"OTP request without responseID", "credentials/authorize", "{}", false},
      {"OTP request with an empty responseID", "credentials/authorize", R"({"responseID": ""})",
       false},
  };
  const CertInfo& otpCert = certOf(stored, "demo-rsa-otp-sms");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ServiceInfo session = stored;
    // Only the refresh rows make a refresh due, so that auth/login is the call that receives the
    // faulty answer.
    if (row.refreshDue) session._rest.lifeTime = 0;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(session).serialize()));
    InjectedFailure failure;
    failure.endpoint = row.endpoint;
    failure.error = 0;
    failure.fieldsJson = row.fields;
    sim->injectFailure(failure);
    // Cleared on every pass after the save and the injection, so the log holds only this row's
    // calls.
    sim->clearLog();

    const RsspResponse answer = sendOTP(otpCert.thumbprint, digestOf("x", "SHA256"));

    EXPECT_EQ(answer.error, 3255);
    EXPECT_EQ(get_billCode(otpCert.thumbprint), "");
    // Exactly the faulted endpoint was called: no authorize follows a failed refresh, and nothing
    // follows a failed OTP request.
    EXPECT_EQ(endpointsCalled(*sim), std::vector<std::string>{row.endpoint});
    ServiceInfo after;
    ASSERT_TRUE(loadConfig(after));
    // The saved session keeps its old access token and login time, so a failed answer writes
    // nothing.
    EXPECT_EQ(after._rest.accessToken, stored._rest.accessToken);
    EXPECT_EQ(after._rest.loginedTime, session._rest.loginedTime);
  }
}

}  // namespace
}  // namespace rest_test
