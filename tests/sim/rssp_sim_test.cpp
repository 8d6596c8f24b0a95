// The simulated service is right where clients rely on it: the relying-party and user
// credentials, real signatures, the authorisation forms, injected failures and the request log.
#include <gtest/gtest.h>

#include "sim_test_support.h"
#include "simulated_service.h"
#include "support/digest.h"
// After GoogleTest: the REST library's U() macro must not reach its templates.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using qelt::testing::HeaderList;
using qelt::testing::HttpReply;
using qelt::testing::InjectedFailure;
using qelt::testing::SimulatedService;
using web::json::value;
using namespace qelt::testing::simtest;

// Nothing here reads the user's directories; they still point at a private place, as in every test.
class PrivateDirectories : public ::testing::Environment {
 public:
  // Runs once before any test. It makes a private temporary directory, creates one owner-only
  // subdirectory for each XDG variable and points that variable at it. It also points
  // QELTKIT_DEPLOYMENT at a deployment.json inside the same directory; that file is not written
  // here.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / "qelt-rssp-sim-tests-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, which is why dir_ is a mutable std::string
    // and its data() is passed. It returns nullptr on failure, and the ASSERT then stops the
    // set-up.
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"}) {
      // Each variable gets a subdirectory named after itself, for example <dir>/XDG_CONFIG_HOME.
      const std::string sub = dir_ + "/" + name;
      std::filesystem::create_directory(sub);
      // owner_all replaces the mode with read, write and execute for the owner only (0700).
      // setenv's last argument 1 overwrites any value the environment already had.
      std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
      ::setenv(name, sub.c_str(), 1);
    }
    ::setenv("QELTKIT_DEPLOYMENT", (dir_ + "/deployment.json").c_str(), 1);
  }
  // Removes the whole tree, deployment file included, after the last test has run.
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  // Holds the path after mkdtemp has filled in the random suffix, so TearDown removes the
  // directory that was actually created.
  std::string dir_;
};
// Registering during static initialisation puts the environment in place before main runs the
// tests. GoogleTest takes ownership of the object; the pointer is kept only so that the call is
// made.
const auto* const privateDirectories = ::testing::AddGlobalTestEnvironment(new PrivateDirectories);

using qelt_test::digestOf;

// Builds a documentDigests object holding one base64 hash under the given hash OID.
value digests(const std::string& oid, const Bytes& hash) {
  value d = value::object();
  d["hashAlgorithmOID"] = value::string(oid);
  d["hashes"] = value::array();
  // Indexing element 0 of the empty array makes cpprest grow the array to hold it.
  d["hashes"][0] = value::string(b64(hash));
  return d;
}

// Builds the signatures/signHash body for one hash. signAlgo is the same fixed OID for every
// credential, including the EC ones, and the SAD must be one that credentials/authorize returned.
value signHashBody(const std::string& credentialID, const std::string& sad, const std::string& oid,
                   const Bytes& hash) {
  value b = value::object();
  b["credentialID"] = value::string(credentialID);
  b["SAD"] = value::string(sad);
  b["signAlgo"] = value::string("1.2.840.113549.1.1.1");
  b["documentDigests"] = digests(oid, hash);
  b["clientInfo"] = clientInfo();
  return b;
}

// Builds a credentials/authorize body that asks for confirmation on the phone for one SHA-256
// hash. Tests copy it and change validityPeriod or numSignatures to reach the timeout and
// invalid-request answers.
value mobileAuthorization(const std::string& credentialID, const Bytes& hash) {
  value b = value::object();
  b["credentialID"] = value::string(credentialID);
  b["numSignatures"] = value::number(1);
  b["signAlgo"] = value::string("1.2.840.113549.1.1.1");
  b["documentDigests"] = digests("2.16.840.1.101.3.4.2.1", hash);
  b["clientInfo"] = clientInfo();
  b["validityPeriod"] = value::number(30);
  b["operationMode"] = value::string("S");
  b["vcEnabled"] = value::boolean(true);
  // rpName carries a JSON text inside a string; it is not a nested object.
  b["rpName"] = value::string("{\"OS\":\"test\"}");
  b["scaIdentity"] = value::string("rssp_sim_tests");
  b["notificationMessage"] = value::string("Do you wish to authorize?");
  b["messageCaption"] = value::string("Qeltkit");
  b["message"] = value::string("Do you wish to authorize?");
  return b;
}

// The first certificate of credentials/info, as an OpenSSL object.
X509* certificateOf(SimulatedService& sim, const Session& s, const std::string& credentialID) {
  // Asks credentials/info for a single certificate, with certificate and authorisation details
  // included.
  value b = value::object();
  b["credentialID"] = value::string(credentialID);
  b["certificates"] = value::string("single");
  b["certInfo"] = value::boolean(true);
  b["authInfo"] = value::boolean(true);
  value v = json(call(sim, s, "credentials/info", b));
  // EXPECT is used instead of ASSERT because a fatal GoogleTest assertion cannot return from a
  // function that returns a value. If the answer lacks a field, the at() calls below throw
  // instead.
  EXPECT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  Bytes der = unb64(v.at("cert").at("certificates").at(0).as_string());
  // d2i_X509 advances the pointer it is given, so a copy is passed rather than der.data(). It
  // returns nullptr on bad DER, which callers check. The caller owns the certificate and must call
  // X509_free.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // The thumbprint the token pairs keys with: upper-case hex SHA-1 of the DER.
  Bytes sha = digestOf(EVP_sha1(), std::string(der.begin(), der.end()));
  std::string hex;
  // Formats each byte as two upper-case hex digits; buf holds the two digits plus the terminating
  // NUL. For example, byte 0x0a becomes "0A", and the 20-byte SHA-1 gives 40 characters.
  for (unsigned char c : sha) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", c);
    hex += buf;
  }
  EXPECT_EQ(v.at("cert").at("thumbprint").as_string(), hex);
  return cert;
}

// Checks a raw signature against a precomputed hash, not a message, using the certificate's public
// key. For RSA, PKCS#1 v1.5 padding and the digest are set so that the DigestInfo of the hash is
// checked. For EC keys nothing is set, and the signature is checked over the hash bytes directly.
bool verifies(X509* cert, const EVP_MD* md, const Bytes& hash, const Bytes& signature) {
  // The get0 call returns a key owned by the certificate, so it is not freed here.
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
  // Every step is chained with &&, so a failed step skips the rest while the context is still
  // freed below.
  bool ok = EVP_PKEY_verify_init(ctx) == 1;
  if (EVP_PKEY_base_id(pub) == EVP_PKEY_RSA) {
    ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  }
  // EVP_PKEY_verify returns 1 on a match, 0 on a mismatch and a negative value on error; only 1
  // counts as verified.
  ok =
      ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Each test gets its own service, so lockouts, sent OTPs, pending phone requests and the request
// log never carry over between tests.
class RsspSim : public ::testing::Test {
 protected:
  SimulatedService sim;
  // Members are initialised in declaration order, so sim is running and has written its deployment
  // before readDeployment reads it.
  Deployment deployment = readDeployment(sim);
};

TEST_F(RsspSim, WritesTheDeploymentTheClientReads) {
  EXPECT_EQ(deployment.get("service_url"), sim.url());
  EXPECT_EQ(deployment.get("service_ca_file"), sim.caFile());
  // The channel signature is checked only for its decoded length: 256 bytes.
  EXPECT_EQ(unb64(deployment.get("channel_sig")).size(), 256u);
  // The PKCS#12 data must fit on one line, with no newline anywhere in it.
  EXPECT_EQ(deployment.get("channel_p12_data").find('\n'), std::string::npos);
  size_t keys = deployment.v.as_object().size();
  // Exactly eight keys, so an added or dropped key fails. The whole file is printed when it does.
  EXPECT_EQ(keys, 8u) << deployment.v.serialize();
  // rfind with position 0 is a starts-with test: the service listens on loopback over HTTPS.
  EXPECT_EQ(sim.url().rfind("https://127.0.0.1:", 0), 0u);
  // Takes the last nine characters, the length of "/rssp/v2/".
  EXPECT_EQ(sim.url().substr(sim.url().size() - 9), "/rssp/v2/");
}

// One Authorization header carries the SSL2 channel credential and the user's Basic value, joined
// by ", ".
TEST_F(RsspSim, UserLoginWithSsl2AndBasicSucceeds) {
  value v = json(sim.post("auth/login",
                          jsonHeaders("SSL2 " + buildSsl2(deployment, {}) + ", " +
                                      basic("USERNAME", "demo", "Demo#2026")),
                          loginBody(deployment, "VN")));
  // ASSERT stops the test here, so the at() calls below do not throw on an error answer that lacks
  // the token fields.
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  EXPECT_FALSE(v.at("accessToken").as_string().empty());
  EXPECT_FALSE(v.at("refreshToken").as_string().empty());
  EXPECT_EQ(v.at("expiresIn").as_integer(), qelt::testing::demo::kExpiresIn);
  EXPECT_EQ(v.at("ownerInfo").at("fullName").as_string(), qelt::testing::demo::kOwnerName);
}

struct RefusedLogin {
  const char* name;
  int expected;
};

// Each case breaks one part of an otherwise good login. Faults in the SSL2 credential, the header
// layout or the relying party get 1002. Malformed or unexpected body content gets 1001. A wrong
// user password gets 3000. No refused login may carry an accessToken.
TEST_F(RsspSim, TamperedLoginsAreRefused) {
  // A fresh 2048-bit key unknown to the deployment, used to sign one SSL2 credential. It is freed
  // at the end of the test.
  EVP_PKEY* otherKey = EVP_RSA_gen(2048);
  const std::string userBasic = basic("USERNAME", "demo", "Demo#2026");
  const std::string wrongPassword = basic("USERNAME", "demo", "wrong");
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
    int expected;
  };
  // Each Ssl2Parts overrides one input of buildSsl2; an empty {} builds a valid credential.
  Ssl2Parts otherData;
  otherData.signedData = "something else";
  Ssl2Parts oldStamp;
  // A stamp 600 seconds, or ten minutes, in the past.
  oldStamp.stamp = nowStamp(-600);
  Ssl2Parts wrongChannelPassword;
  wrongChannelPassword.password = "guess";
  Ssl2Parts foreignKey;
  foreignKey.otherKey = otherKey;
  // A valid SSL2 credential, reused by the cases that break something in the body instead.
  const std::string good = "SSL2 " + buildSsl2(deployment, {});
  value wrongRp = value::parse(loginBody(deployment));
  wrongRp["relyingParty"] = value::string("OTHER");
  // rememberMe is sent as the string "true" rather than a JSON boolean, and the service answers
  // 1001.
  value stringBool = value::parse(loginBody(deployment));
  stringBool["rememberMe"] = value::string("true");
  value badProfile = value::parse(loginBody(deployment));
  badProfile["profile"] = value::string("rssp-119.432-v1.0");
  // The wrong-password case is the only one that presents a bad user password, so it costs a
  // single attempt and cannot lock the account.
  const std::vector<Case> cases = {
      {"signature over other data",
       jsonHeaders("SSL2 " + buildSsl2(deployment, otherData) + ", " + userBasic),
       loginBody(deployment), 1002},
      {"time stamp ten minutes old",
       jsonHeaders("SSL2 " + buildSsl2(deployment, oldStamp) + ", " + userBasic),
       loginBody(deployment), 1002},
      {"wrong channel password",
       jsonHeaders("SSL2 " + buildSsl2(deployment, wrongChannelPassword) + ", " + userBasic),
       loginBody(deployment), 1002},
      {"signed with another key",
       jsonHeaders("SSL2 " + buildSsl2(deployment, foreignKey) + ", " + userBasic),
       loginBody(deployment), 1002},
      {"empty SSL2 credential", jsonHeaders("SSL2 , " + userBasic), loginBody(deployment), 1002},
      {"two Authorization headers",
       {{"Content-Type", "application/json"},
        {"Authorization", good},
        {"Authorization", userBasic}},
       loginBody(deployment),
       1002},
      {"other relying party", jsonHeaders(good + ", " + userBasic), wrongRp.serialize(), 1002},
      {"rememberMe as a string", jsonHeaders(good + ", " + userBasic), stringBool.serialize(),
       1001},
      {"other profile", jsonHeaders(good + ", " + userBasic), badProfile.serialize(), 1001},
      {"body not JSON", jsonHeaders(good + ", " + userBasic), "{\"lang\":", 1001},
      {"wrong user password", jsonHeaders(good + ", " + wrongPassword), loginBody(deployment),
       3000},
  };
  // The cases run in order against the same service; each prints its name when it fails.
  for (const auto& c : cases) {
    value v = json(sim.post("auth/login", c.headers, c.body));
    EXPECT_EQ(v.at("error").as_integer(), c.expected) << c.name << ": " << v.serialize();
    EXPECT_FALSE(v.has_field("accessToken")) << c.name;
  }
  EVP_PKEY_free(otherKey);
}

// With the demo account's attempt limit, two wrong passwords count remainingCounter down from 2 to
// 1. The third answers 3002 with a positive tempLockoutDuration. After that, even the right
// password gets 3002.
TEST_F(RsspSim, WrongPasswordsCountDownThenLockTheAccount) {
  const std::string ssl2 = "SSL2 " + buildSsl2(deployment, {});
  // All attempts reuse one SSL2 credential, and the first one reaching 3000 rather than 1002 shows
  // the service accepts it again.
  auto attempt = [&](const std::string& password) {
    return json(sim.post("auth/login",
                         jsonHeaders(ssl2 + ", " + basic("USERNAME", "demo", password)),
                         loginBody(deployment)));
  };
  value first = attempt("bad1");
  EXPECT_EQ(first.at("error").as_integer(), 3000);
  EXPECT_EQ(first.at("remainingCounter").as_integer(), 2);
  EXPECT_EQ(attempt("bad2").at("remainingCounter").as_integer(), 1);
  value locked = attempt("bad3");
  EXPECT_EQ(locked.at("error").as_integer(), 3002);
  EXPECT_GT(locked.at("tempLockoutDuration").as_integer(), 0);
  EXPECT_EQ(attempt("Demo#2026").at("error").as_integer(), 3002);
}

// After expireAccessTokens, the old access token gets 1003. The refresh token sent as Bearer to
// auth/login returns a new access token valid for 3600 seconds.
TEST_F(RsspSim, RefreshTokenRenewsAnExpiredAccessToken) {
  Session s = login(sim);
  value list = value::object();
  list["searchConditions"] = value::object();
  list["searchConditions"]["certificateStatus"] = value::string("GOOD");
  list["searchConditions"]["certificatePurpose"] = value::string("SIGNATURE");
  EXPECT_EQ(resultCode(call(sim, s, "credentials/list", list)), 0);
  // A hook on the simulated service that expires the access tokens already issued.
  sim.expireAccessTokens();
  EXPECT_EQ(resultCode(call(sim, s, "credentials/list", list)), 1003);

  value refreshed =
      json(sim.post("auth/login", jsonHeaders("Bearer " + s.refreshToken), loginBody(deployment)));
  ASSERT_EQ(refreshed.at("error").as_integer(), 0) << refreshed.serialize();
  EXPECT_EQ(refreshed.at("expiresIn").as_integer(), 3600);
  // Session takes the access token first, then the refresh token; the refresh token stays the
  // same.
  Session renewed{refreshed.at("accessToken").as_string(), s.refreshToken};
  value answer = json(call(sim, renewed, "credentials/list", list));
  ASSERT_EQ(answer.at("error").as_integer(), 0);
  EXPECT_EQ(answer.at("certs").as_array().size(),
            static_cast<size_t>(qelt::testing::demo::kCredentialCount));

  // An access token presented as a refresh token is refused with 3003.
  EXPECT_EQ(resultCode(sim.post("auth/login", jsonHeaders("Bearer " + s.accessToken),
                                loginBody(deployment))),
            3003);
}

// One signing case: md is a function such as EVP_sha256, called at each use, and oid must name the
// same digest.
struct SigningCase {
  const char* credentialID;
  const char* pin;
  const EVP_MD* (*md)();
  const char* oid;
};

// For each credential type, the test authorises with the PIN and takes the SAD and the
// rssp-entity-name header. Signing without that header fails with 1001, and signing with it
// succeeds. The signature is then verified locally against the credential's certificate. A second
// signing with the same SAD gets 1008.
TEST_F(RsspSim, SignaturesVerifyWithTheCredentialCertificate) {
  Session s = login(sim);
  const std::vector<SigningCase> cases = {
      {"demo-rsa-pin", "111111", EVP_sha256, "2.16.840.1.101.3.4.2.1"},
      {"demo-rsa-carvex", "444444", EVP_sha1, "1.3.14.3.2.26"},
      {"demo-p256-pin", "222222", EVP_sha256, "2.16.840.1.101.3.4.2.1"},
      {"demo-p384-pin", "333333", EVP_sha384, "2.16.840.1.101.3.4.2.2"},
  };
  for (const auto& c : cases) {
    // Labels every failure inside this iteration with the credential id.
    SCOPED_TRACE(c.credentialID);
    X509* cert = certificateOf(sim, s, c.credentialID);
    ASSERT_NE(cert, nullptr);
    HttpReply auth =
        call(sim, s, "credentials/authorize", codeAuthorization(c.credentialID, c.pin));
    value a = json(auth);
    ASSERT_EQ(a.at("error").as_integer(), 0) << a.serialize();
    // The service returns this header with the authorisation, and signHash must send it back.
    const std::string entity = auth.header("rssp-entity-name");
    ASSERT_FALSE(entity.empty());

    // The hash is computed locally, and only the hash is sent; the service never sees the document
    // text.
    Bytes hash = digestOf(c.md(), std::string("document of ") + c.credentialID);
    const std::string sad = a.at("SAD").as_string();
    // Without the entity header the service refuses to sign.
    EXPECT_EQ(resultCode(call(sim, s, "signatures/signHash",
                              signHashBody(c.credentialID, sad, c.oid, hash))),
              1001);
    value signature =
        json(call(sim, s, "signatures/signHash", signHashBody(c.credentialID, sad, c.oid, hash),
                  {{"rssp-entity-name", entity}}));
    ASSERT_EQ(signature.at("error").as_integer(), 0) << signature.serialize();
    ASSERT_EQ(signature.at("signatures").as_array().size(), 1u);
    Bytes sig = unb64(signature.at("signatures").at(0).as_string());
    EXPECT_TRUE(verifies(cert, c.md(), hash, sig));
    // A hash of other text must fail, which shows verifies does more than return true.
    Bytes otherHash = digestOf(c.md(), "another document");
    EXPECT_FALSE(verifies(cert, c.md(), otherHash, sig));
    // One SAD, one signature.
    EXPECT_EQ(resultCode(call(sim, s, "signatures/signHash",
                              signHashBody(c.credentialID, sad, c.oid, hash),
                              {{"rssp-entity-name", entity}})),
              1008);
    X509_free(cert);
  }
}

// Two wrong PINs count remainingCounter down from 2 to 1. The third answers 1005 with a lockout
// time. The right PIN 222222 is then refused too, until setPin replaces it.
TEST_F(RsspSim, WrongPinsCountDownThenBlockTheCredential) {
  Session s = login(sim);
  value first =
      json(call(sim, s, "credentials/authorize", codeAuthorization("demo-p256-pin", "000000")));
  EXPECT_EQ(first.at("error").as_integer(), 1004);
  EXPECT_EQ(first.at("remainingCounter").as_integer(), 2);
  EXPECT_EQ(
      json(call(sim, s, "credentials/authorize", codeAuthorization("demo-p256-pin", "000001")))
          .at("remainingCounter")
          .as_integer(),
      1);
  value blocked =
      json(call(sim, s, "credentials/authorize", codeAuthorization("demo-p256-pin", "000002")));
  EXPECT_EQ(blocked.at("error").as_integer(), 1005);
  EXPECT_GT(blocked.at("tempLockoutDuration").as_integer(), 0);
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize",
                            codeAuthorization("demo-p256-pin", "222222"))),
            1005);
  // Setting the PIN through the control interface lifts the block.
  sim.setPin("demo-p256-pin", "909090");
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize",
                            codeAuthorization("demo-p256-pin", "909090"))),
            0);
}

// An authorisation with a credentialID and no code asks for an OTP, and the answer's responseID
// must go with the code. Any other pairing gets 1009. A wrong code with the right id gets 1004,
// and a used code gets 1009.
TEST_F(RsspSim, OtpRequestThenCodeWithItsRequestId) {
  Session s = login(sim);
  value request = value::object();
  request["credentialID"] = value::string("demo-rsa-otp-sms");
  request["notificationSubject"] = value::string("Signing code");
  request["notificationTemplate"] = value::string("Your code for ABCD-1234");
  HttpReply sent = call(sim, s, "credentials/authorize", request);
  value answer = json(sent);
  ASSERT_EQ(answer.at("error").as_integer(), 0) << answer.serialize();
  EXPECT_FALSE(sent.header("rssp-entity-name").empty());
  const std::string requestID = answer.at("responseID").as_string();
  // Reads the last OTP the service sent for this credential; it is empty if none was sent.
  auto otp = sim.lastOtp("demo-rsa-otp-sms");
  ASSERT_TRUE(otp.has_value());
  EXPECT_EQ(sim.lastOtpMessage("demo-rsa-otp-sms"), "Your code for ABCD-1234");

  // The code alone, or with another request's id, does not fit.
  EXPECT_EQ(resultCode(
                call(sim, s, "credentials/authorize", codeAuthorization("demo-rsa-otp-sms", *otp))),
            1009);
  // A made-up request id, "0000", with the right code.
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize",
                            codeAuthorization("demo-rsa-otp-sms", *otp, "0000"))),
            1009);
  // A PIN credential refuses a leftover request id; an OTP request for it does not fit either.
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize",
                            codeAuthorization("demo-rsa-pin", "111111", requestID))),
            1009);
  value pinOtp = value::object();
  pinOtp["credentialID"] = value::string("demo-rsa-pin");
  // A bare credentialID asks for an OTP, which a PIN credential does not offer.
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize", pinOtp)), 1009);

  value wrong = json(
      call(sim, s, "credentials/authorize", codeAuthorization("demo-rsa-otp-sms", "x", requestID)));
  EXPECT_EQ(wrong.at("error").as_integer(), 1004);
  value ok = json(call(sim, s, "credentials/authorize",
                       codeAuthorization("demo-rsa-otp-sms", *otp, requestID)));
  EXPECT_EQ(ok.at("error").as_integer(), 0) << ok.serialize();
  EXPECT_FALSE(ok.at("SAD").as_string().empty());
  EXPECT_EQ(sim.lastOtp(), otp);  // the latest OTP of any credential
  // The OTP is used up.
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize",
                            codeAuthorization("demo-rsa-otp-sms", *otp, requestID))),
            1009);
}

// A reader of the OTP may come before the signature asks for one: with "waitMs" the control
// call waits for a fitting OTP to be sent, and answers 404 as before when none came in time.
TEST_F(RsspSim, OtpControlCallWaitsForTheOtpToBeSent) {
  Session s = login(sim);
  // Asks for an OTP for the given credential and returns the request id from the answer.
  auto requestOtp = [&](const char* credentialID) {
    value request = value::object();
    request["credentialID"] = value::string(credentialID);
    value answer = json(call(sim, s, "credentials/authorize", request));
    EXPECT_EQ(answer.at("error").as_integer(), 0) << answer.serialize();
    return answer.at("responseID").as_string();
  };

  // steady_clock is used because it cannot jump, so the measured wait stays accurate.
  const auto started = std::chrono::steady_clock::now();
  // Nothing has been sent yet, so this call waits the full 400 ms and then answers 404.
  HttpReply none = sim.control("GET", "otp?credentialID=demo-rsa-otp-sms&waitMs=400");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(value::parse(none.body).at("message").as_string(), "no OTP that fits was sent");

  // Runs on its own thread. The future from std::async waits in its destructor, so if an ASSERT
  // below fails, the test still waits until this call returns.
  auto waiting = std::async(std::launch::async, [&] {
    return sim.control("GET", "otp?credentialID=demo-rsa-otp-sms&waitMs=20000");
  });
  // A timeout after 300 ms shows the control call is still waiting.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  requestOtp("demo-p256-otp-email");  // another credential's OTP does not end the wait
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const std::string requestID = requestOtp("demo-rsa-otp-sms");
  // The OTP for this credential ends the wait. Ten seconds is only an upper bound for a loaded
  // machine.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  HttpReply sent = waiting.get();
  ASSERT_EQ(sent.status, 200) << sent.body;
  value otp = json(sent);
  EXPECT_EQ(otp.at("credentialID").as_string(), "demo-rsa-otp-sms");
  EXPECT_EQ(otp.at("requestID").as_string(), requestID);
  // The OTP the control call answered with is the one the service recorded as sent.
  EXPECT_EQ(otp.at("otp").as_string(), sim.lastOtp("demo-rsa-otp-sms"));

  // One that was sent already is answered at once; a wait that is not a number is refused.
  const auto asked = std::chrono::steady_clock::now();
  // An OTP for this credential was already sent by the earlier requestOtp, so the 20-second wait
  // returns at once.
  EXPECT_EQ(sim.control("GET", "otp?credentialID=demo-p256-otp-email&waitMs=20000").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(sim.control("GET", "otp?credentialID=demo-rsa-otp-sms&waitMs=soon").status, 400);
}

// The authorisation runs on another thread and returns only after the phone answers. The test
// relies on confirmMobile returning true when it has answered a pending request within the given
// milliseconds.
TEST_F(RsspSim, MobileAuthorizationWaitsForConfirmation) {
  Session s = login(sim);
  X509* cert = certificateOf(sim, s, "demo-p256-bip");
  Bytes hash = digestOf(EVP_sha256(), "mobile document");
  // The lambda captures sim, s and hash by reference; they outlive the future because get() is
  // called before they go out of scope.
  auto pending = std::async(std::launch::async, [&] {
    return call(sim, s, "credentials/authorize", mobileAuthorization("demo-p256-bip", hash));
  });
  ASSERT_TRUE(sim.confirmMobile(20000));
  HttpReply auth = pending.get();
  value a = json(auth);
  ASSERT_EQ(a.at("error").as_integer(), 0) << a.serialize();
  const std::string entity = auth.header("rssp-entity-name");
  // The SAD signs the confirmed hash only.
  Bytes other = digestOf(EVP_sha256(), "other document");
  const char* oid = "2.16.840.1.101.3.4.2.1";
  EXPECT_EQ(resultCode(call(sim, s, "signatures/signHash",
                            signHashBody("demo-p256-bip", a.at("SAD").as_string(), oid, other),
                            {{"rssp-entity-name", entity}})),
            1008);
  value sig = json(call(sim, s, "signatures/signHash",
                        signHashBody("demo-p256-bip", a.at("SAD").as_string(), oid, hash),
                        {{"rssp-entity-name", entity}}));
  ASSERT_EQ(sig.at("error").as_integer(), 0) << sig.serialize();
  EXPECT_TRUE(verifies(cert, EVP_sha256(), hash, unb64(sig.at("signatures").at(0).as_string())));
  X509_free(cert);

  // A declined request ends the authorisation with 1011.
  auto declined = std::async(std::launch::async, [&] {
    return call(sim, s, "credentials/authorize", mobileAuthorization("demo-rsa-zeq", hash));
  });
  ASSERT_TRUE(sim.declineMobile(20000));
  EXPECT_EQ(resultCode(declined.get()), 1011);
  // With a zero wait and nothing pending, confirmMobile returns false.
  EXPECT_FALSE(sim.confirmMobile(0));

  // Nobody answers on the phone within the validity period.
  value shortLived = mobileAuthorization("demo-p384-zeq", hash);
  // A validity of 1 with no confirmation ends in 1012, without a second thread because nobody
  // answers.
  shortLived["validityPeriod"] = value::number(1);
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize", shortLived)), 1012);
  // Keys of the wrong type, or missing, are refused as invalid requests.
  value textCount = mobileAuthorization("demo-rsa-zeq", hash);
  // numSignatures as the string "1" instead of a number gets 1001. So does a missing
  // numSignatures, and a PIN authorisation with a string numSignatures.
  textCount["numSignatures"] = value::string("1");
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize", textCount)), 1001);
  value noCount = mobileAuthorization("demo-rsa-zeq", hash);
  noCount.erase("numSignatures");
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize", noCount)), 1001);
  value textCode = codeAuthorization("demo-rsa-pin", "111111");
  textCode["numSignatures"] = value::string("1");
  EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize", textCode)), 1001);
  // A PIN credential is not authorised on the phone.
  EXPECT_EQ(
      resultCode(call(sim, s, "credentials/authorize", mobileAuthorization("demo-rsa-pin", hash))),
      1009);
}

// Each injected failure hits the next call to its endpoint once, and the call after that answers
// normally. The kinds tried are an HTTP status, an error code with extra fields, a body that is
// not JSON, a closed connection, an overridden error that keeps the real answer, and a delay.
TEST_F(RsspSim, InjectedFailureHappensOnce) {
  Session s = login(sim);
  value list = value::object();
  list["searchConditions"] = value::object();
  InjectedFailure status;
  status.endpoint = "credentials/list";
  status.httpStatus = 500;
  // The service answers the next credentials/list with HTTP status 500.
  sim.injectFailure(status);
  EXPECT_EQ(call(sim, s, "credentials/list", list).status, 500);
  EXPECT_EQ(resultCode(call(sim, s, "credentials/list", list)), 0);

  InjectedFailure code;
  code.endpoint = "credentials/authorize";
  code.error = 1004;
  // These fields are added to the injected error answer, as the check on remainingCounter below
  // shows.
  code.fieldsJson = R"({"remainingCounter": 2})";
  // The next authorisation answers 1004 even though the PIN is right, and the one after succeeds.
  sim.injectFailure(code);
  value injected =
      json(call(sim, s, "credentials/authorize", codeAuthorization("demo-rsa-pin", "111111")));
  EXPECT_EQ(injected.at("error").as_integer(), 1004);
  EXPECT_EQ(injected.at("remainingCounter").as_integer(), 2);
  EXPECT_EQ(resultCode(
                call(sim, s, "credentials/authorize", codeAuthorization("demo-rsa-pin", "111111"))),
            0);

  InjectedFailure broken;
  broken.endpoint = "credentials/list";
  broken.malformedBody = true;
  sim.injectFailure(broken);
  HttpReply notJson = call(sim, s, "credentials/list", list);
  EXPECT_EQ(notJson.status, 200);
  // The status is still 200, but the body cannot be parsed as JSON.
  EXPECT_THROW(value::parse(notJson.body), web::json::json_exception);

  InjectedFailure closed;
  closed.endpoint = "credentials/list";
  closed.closeConnection = true;
  sim.injectFailure(closed);
  // With the connection closed, call throws instead of returning a reply.
  EXPECT_ANY_THROW(call(sim, s, "credentials/list", list));
  // The next call answers normally again, so the failure was used up after one request.
  EXPECT_EQ(resultCode(call(sim, s, "credentials/list", list)), 0);

  // A 1018 answer that still carries the real SAD.
  InjectedFailure warning;
  warning.endpoint = "credentials/authorize";
  // Unlike the error field, overrideError changes only the code of a real authorisation, so the
  // answer still has a working SAD.
  warning.overrideError = 1018;
  sim.injectFailure(warning);
  value withSad =
      json(call(sim, s, "credentials/authorize", codeAuthorization("demo-rsa-pin", "111111")));
  EXPECT_EQ(withSad.at("error").as_integer(), 1018);
  EXPECT_FALSE(withSad.at("SAD").as_string().empty());

  InjectedFailure slow;
  slow.endpoint = "credentials/list";
  slow.delayMs = 400;
  sim.injectFailure(slow);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resultCode(call(sim, s, "credentials/list", list)), 0);
  // The delayed call still answers 0, and it takes at least the 400 ms that were injected.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(RsspSim, RequestLogKeepsHeadersAsReceived) {
  // Clears the log so that the one request below is its only entry.
  sim.clearLog();
  const std::string body = "{\"b\":1,\"a\":2}";
  // The header list is deliberately unusual: out of order, with a lower-case name and a repeated
  // name with two values.
  HeaderList headers = {{"X-Second", "1"},
                        {"content-type", "application/json"},
                        {"X-First", "2"},
                        {"X-Second", "3"},
                        {"Authorization", "SSL2 x, Basic y"}};
  // The reply is ignored; only what the log recorded is checked.
  sim.post("auth/login", headers, body);
  auto log = sim.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // The log keeps the full path, including the /rssp/v2/ prefix of the service URL.
  EXPECT_EQ(log[0].path, "/rssp/v2/auth/login");
  EXPECT_EQ(log[0].body, body);
  // Host first, then the headers exactly as sent (case and repeats kept), then Content-Length.
  HeaderList middle(log[0].headers.begin() + 1,
                    log[0].headers.begin() + 1 + static_cast<long>(headers.size()));
  // Vector equality compares the pairs in order, so a reordered, re-cased or merged header would
  // fail. The slice skips Host and takes exactly as many entries as were sent.
  EXPECT_EQ(middle, headers);
  sim.clearLog();
  EXPECT_TRUE(sim.requestLog().empty());
}

// A control answer is one line of JSON, whatever it says: curl in a terminal leaves the prompt on
// a line of its own. The service's own answers keep their bodies as they are.
TEST_F(RsspSim, ControlAnswersAreOneLineOfJson) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  // Both successful and error answers are included: no OTP yet (404), truncated JSON (400) and an
  // unknown path (404).
  const std::vector<Case> cases = {
      {"GET", "mobile", "", 200},
      {"POST", "log/clear", "", 200},
      {"POST", "connections/close-idle", "", 200},
      {"GET", "otp?credentialID=demo-rsa-otp-sms", "", 404},
      {"POST", "pin", "{\"credentialID\":", 400},
      {"GET", "nowhere", "", 404},
  };
  for (const auto& c : cases) {
    const std::string call = std::string(c.method) + " " + c.path;
    const HttpReply r = sim.control(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << call << ": " << r.body;
    ASSERT_FALSE(r.body.empty()) << call;
    // The first newline must be the last character, so there is exactly one and it is at the end.
    // For example, for "{}\n", size 3, find returns 2.
    EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << call << ": " << r.body;
    // The trailing newline is whitespace to the JSON parser, so the body still parses.
    EXPECT_NO_THROW(value::parse(r.body)) << call << ": " << r.body;
  }
  // A normal service answer, by contrast, contains no newline at all.
  const HttpReply login = loginAs(sim, "demo", "Demo#2026");
  ASSERT_EQ(resultCode(login), 0) << login.body;
  EXPECT_EQ(login.body.find('\n'), std::string::npos) << login.body;
}

// The body of a mobile-app login: the login body with its "zeqNotification".
std::string mobileLoginBody(const Deployment& d) {
  // Adds a zeqNotification to the login body.
  value body = value::parse(loginBody(d));
  body["zeqNotification"] = zeqNotification();
  return body.serialize();
}

// A user login sent on another thread, for logins that wait for the phone.
std::future<HttpReply> loginAsync(SimulatedService& sim, const Deployment& d,
                                  const std::string& user, const std::string& password,
                                  bool mobile) {
  // The header and body are built on the calling thread and copied into the lambda. Only sim is
  // captured by reference, so the service must outlive the future.
  const std::string auth = "SSL2 " + buildSsl2(d, {}) + ", " + basic("USERNAME", user, password);
  const std::string body = mobile ? mobileLoginBody(d) : loginBody(d);
  return std::async(std::launch::async,
                    [&sim, auth, body] { return sim.post("auth/login", jsonHeaders(auth), body); });
}

TEST_F(RsspSim, MobileAppLoginWaitsForConfirmation) {
  // Every login here goes through loginAsync with a mobile body for user "demo".
  auto mobileLogin = [&](const std::string& password) {
    return loginAsync(sim, deployment, "demo", password, true);
  };
  // An empty password with a mobile body logs in once the phone confirms.
  auto confirmed = mobileLogin("");  // mobile-app login: the Basic value ends with "demo:"
  ASSERT_TRUE(sim.confirmMobile(20000));
  // get() blocks until the login thread has its reply.
  value ok = json(confirmed.get());
  EXPECT_EQ(ok.at("error").as_integer(), 0) << ok.serialize();
  EXPECT_FALSE(ok.at("accessToken").as_string().empty());

  // With the password given, a decline on the phone ends the login with 1011.
  auto twoFactor = mobileLogin("Demo#2026");
  ASSERT_TRUE(sim.declineMobile(20000));
  EXPECT_EQ(resultCode(twoFactor.get()), 1011);
  // A wrong password is refused before anything reaches the phone.
  EXPECT_EQ(resultCode(mobileLogin("wrong").get()), 3000);
}

// preLogin reports each account's second factor. "DEMO2" gets NONE, so user names are matched
// case-sensitively. ssoEnabled is false in every case.
TEST_F(RsspSim, PreLoginTellsTheAccountsSecondFactor) {
  struct Case {
    const char* user;
    const char* method;
  };
  // An unknown user is answered like a password account: the answer tells no account apart.
  const std::vector<Case> cases = {
      {"demo", "NONE"}, {"demo2", "ZEQ"}, {"nobody", "NONE"}, {"DEMO2", "NONE"}};
  for (const auto& c : cases) {
    value v = json(sim.post("auth/preLogin", jsonHeaders("SSL2 " + buildSsl2(deployment, {})),
                            preLoginBody(deployment, c.user).serialize()));
    EXPECT_EQ(v.at("error").as_integer(), 0) << c.user << ": " << v.serialize();
    EXPECT_EQ(v.at("twoFactorMethod").as_string(), c.method) << c.user;
    EXPECT_FALSE(v.at("ssoEnabled").as_bool()) << c.user;
  }
  // The same user name under another user type is another (unknown) account.
  value other = json(sim.post("auth/preLogin", jsonHeaders("SSL2 " + buildSsl2(deployment, {})),
                              preLoginBody(deployment, "demo2", "TAX-CODE").serialize()));
  // The same user name under the TAX-CODE user type finds no two-factor account.
  EXPECT_EQ(other.at("twoFactorMethod").as_string(), "NONE");
}

// preLogin takes the SSL2 credential alone. A Basic value added to it, Basic alone, no header or
// two headers, and a bad signature or stamp all get 1002, as does another relying party. Missing,
// mistyped or unknown body keys, or another profile, get 1001.
TEST_F(RsspSim, RefusedPreLogins) {
  const std::string good = "SSL2 " + buildSsl2(deployment, {});
  Ssl2Parts otherData;
  otherData.signedData = "something else";
  Ssl2Parts oldStamp;
  oldStamp.stamp = nowStamp(-600);
  // Returns the demo2 preLogin body with one key changed. A null value removes the key instead of
  // setting it.
  auto changed = [&](const char* key, value v) {
    value body = preLoginBody(deployment, "demo2");
    if (v.is_null())
      body.erase(key);
    else
      body[key] = v;
    return body.serialize();
  };
  // The unchanged body, used by the cases that break only the headers.
  const std::string body = preLoginBody(deployment, "demo2").serialize();
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
    int expected;
  };
  const std::vector<Case> cases = {
      {"signature over other data", jsonHeaders("SSL2 " + buildSsl2(deployment, otherData)), body,
       1002},
      {"time stamp ten minutes old", jsonHeaders("SSL2 " + buildSsl2(deployment, oldStamp)), body,
       1002},
      {"empty SSL2 credential", jsonHeaders("SSL2 "), body, 1002},
      {"SSL2 with a Basic value", jsonHeaders(good + ", " + basic("USERNAME", "demo2", "x")), body,
       1002},
      {"Basic alone", jsonHeaders(basic("USERNAME", "demo2", "Demo2#2026")), body, 1002},
      {"no Authorization", {{"Content-Type", "application/json"}}, body, 1002},
      {"two Authorization headers",
       {{"Content-Type", "application/json"}, {"Authorization", good}, {"Authorization", good}},
       body,
       1002},
      {"other relying party", jsonHeaders(good), changed("relyingParty", value::string("OTHER")),
       1002},
      {"ssoInfo missing", jsonHeaders(good), changed("ssoInfo", value::null()), 1001},
      {"ssoInfo as a string", jsonHeaders(good), changed("ssoInfo", value::string("true")), 1001},
      {"user missing", jsonHeaders(good), changed("user", value::null()), 1001},
      {"unknown user type", jsonHeaders(good), changed("userType", value::string("NICKNAME")),
       1001},
      {"unknown key", jsonHeaders(good), changed("rememberMe", value::boolean(true)), 1001},
      {"other profile", jsonHeaders(good), changed("profile", value::string("rssp-119.432-v1.0")),
       1001},
  };
  // No refused preLogin may reveal the account's twoFactorMethod.
  for (const auto& c : cases) {
    value v = json(sim.post("auth/preLogin", c.headers, c.body));
    EXPECT_EQ(v.at("error").as_integer(), c.expected) << c.name << ": " << v.serialize();
    EXPECT_FALSE(v.has_field("twoFactorMethod")) << c.name;
  }
}

// A password login to the two-factor account gets 1009, whether the password is right or wrong,
// and costs no attempt. The later empty-password try shows remainingCounter 2, not less. After a
// decline, the control interface confirms the login, and its session reaches only this account's
// credential.
TEST_F(RsspSim, TwoFactorAccountNeedsPasswordAndPhone) {
  using namespace qelt::testing;
  // The password alone does not open it, right or wrong, and costs no attempt.
  EXPECT_EQ(resultCode(loginAsync(sim, deployment, demo2::kUser, demo2::kPassword, false).get()),
            1009);
  EXPECT_EQ(resultCode(loginAsync(sim, deployment, demo2::kUser, "wrong", false).get()), 1009);
  // The phone alone does not either: the password is counted as wrong before the phone is asked.
  value empty = json(loginAsync(sim, deployment, demo2::kUser, "", true).get());
  EXPECT_EQ(empty.at("error").as_integer(), 3000);
  EXPECT_EQ(empty.at("remainingCounter").as_integer(), 2);
  // The mobile control answer does not contain the user name, so the failed login left nothing
  // waiting on the phone.
  EXPECT_EQ(sim.control("GET", "mobile").body.find(demo2::kUser), std::string::npos);

  auto declined = loginAsync(sim, deployment, demo2::kUser, demo2::kPassword, true);
  ASSERT_TRUE(sim.declineMobile(20000));
  EXPECT_EQ(resultCode(declined.get()), 1011);

  auto confirmed = loginAsync(sim, deployment, demo2::kUser, demo2::kPassword, true);
  // The control interface's own way to confirm, waiting up to 20 s for a pending request, like
  // confirmMobile.
  HttpReply confirm = sim.control("POST", "mobile/confirm", "{\"waitMs\": 20000}");
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  value ok = json(confirmed.get());
  ASSERT_EQ(ok.at("error").as_integer(), 0) << ok.serialize();
  EXPECT_EQ(ok.at("ownerInfo").at("fullName").as_string(), demo2::kOwnerName);

  // The session opens this account's credentials and no other's.
  Session s{ok.at("accessToken").as_string(), ok.at("refreshToken").as_string()};
  value list = value::object();
  list["searchConditions"] = value::object();
  value certs = json(call(sim, s, "credentials/list", list)).at("certs");
  ASSERT_EQ(certs.as_array().size(), 1u);
  // The two-factor account has exactly one credential, and it authorises with the PIN 555555.
  EXPECT_EQ(certs.at(0).at("credentialID").as_string(), demo2::kRsaPin);
  EXPECT_EQ(resultCode(
                call(sim, s, "credentials/authorize", codeAuthorization(demo2::kRsaPin, "555555"))),
            0);
  // The demo account's credential is refused to this session with 1007.
  EXPECT_EQ(
      resultCode(call(sim, s, "credentials/authorize", codeAuthorization(demo::kRsaPin, "111111"))),
      1007);
  // The first account's session does not reach the second's credential either.
  Session first = login(sim);
  // The demo session is likewise refused the demo2 credential with 1007.
  EXPECT_EQ(resultCode(call(sim, first, "credentials/authorize",
                            codeAuthorization(demo2::kRsaPin, "555555"))),
            1007);
}

// Three wrong passwords lock the demo account, and preLogin then reports the lock itself: 3002
// with a positive tempLockoutDuration. The demo2 account stays open and still logs in through the
// phone.
TEST_F(RsspSim, LockedAccountIsToldAtPreLoginAndLocksNoOther) {
  const std::string ssl2 = "SSL2 " + buildSsl2(deployment, {});
  // The replies are ignored; three wrong tries lock demo, as in the countdown test.
  for (const char* password : {"bad1", "bad2", "bad3"})
    sim.post("auth/login", jsonHeaders(ssl2 + ", " + basic("USERNAME", "demo", password)),
             loginBody(deployment));
  value locked = json(
      sim.post("auth/preLogin", jsonHeaders(ssl2), preLoginBody(deployment, "demo").serialize()));
  EXPECT_EQ(locked.at("error").as_integer(), 3002);
  EXPECT_GT(locked.at("tempLockoutDuration").as_integer(), 0);
  value other = json(
      sim.post("auth/preLogin", jsonHeaders(ssl2), preLoginBody(deployment, "demo2").serialize()));
  EXPECT_EQ(other.at("error").as_integer(), 0);
  EXPECT_EQ(other.at("twoFactorMethod").as_string(), "ZEQ");
  auto second = loginAsync(sim, deployment, "demo2", "Demo2#2026", true);
  ASSERT_TRUE(sim.confirmMobile(20000));
  EXPECT_EQ(resultCode(second.get()), 0);
}

// Starts the service binary with a listen address other than loopback. It must exit with a
// non-zero status and leave no state/url file. A crash by signal also fails, because WIFEXITED is
// then false.
TEST(RsspSimStart, RefusesAddressesOtherThanLoopback) {
  std::string dir = std::filesystem::temp_directory_path() / "qelt-rssp-sim-refuse-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // Output goes to out.log so the refusal message does not clutter the test output.
  const std::string command = std::string(QELTKIT_RSSP_SIM_PATH) +
                              " --listen 0.0.0.0:0 --state-dir " + dir + "/state > " + dir +
                              "/out.log 2>&1";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/state/url"));
  std::filesystem::remove_all(dir);
}

// A fixture in the single-account form sets the user, one EC credential and a token life of 120
// seconds. The service built from that file logs in with them, lists the one credential and gives
// it an EC certificate.
TEST(RsspSimStart, FixtureFileSetsAccountCredentialsAndTokenLife) {
  std::string dir = std::filesystem::temp_directory_path() / "qelt-rssp-sim-fixture-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fixture = dir + "/fixture.json";
  // The temporary stream is flushed and closed at the end of the statement, before the service
  // reads the file.
  std::ofstream(fixture)
      << R"({"account": {"user": "lan", "password": "pw-1", "fullName": "Tran Thi Lan"},
    "credentials": [{"credentialID": "lan-p256", "authMode": "EXPLICIT/PIN", "keyType": "EC-P256",
                     "pin": "1234", "commonName": "Tran Thi Lan"}],
    "expiresIn": 120})";
  {
    // The block ends the service's lifetime before the directory holding its fixture is removed.
    SimulatedService sim(fixture);
    Deployment d = readDeployment(sim);
    value v = json(
        sim.post("auth/login",
                 jsonHeaders("SSL2 " + buildSsl2(d, {}) + ", " + basic("USERNAME", "lan", "pw-1")),
                 loginBody(d)));
    ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
    EXPECT_EQ(v.at("expiresIn").as_integer(), 120);
    Session s{v.at("accessToken").as_string(), v.at("refreshToken").as_string()};
    value list = value::object();
    list["searchConditions"] = value::object();
    value certs = json(call(sim, s, "credentials/list", list)).at("certs");
    ASSERT_EQ(certs.as_array().size(), 1u);
    EXPECT_EQ(certs.at(0).at("credentialID").as_string(), "lan-p256");
    X509* cert = certificateOf(sim, s, "lan-p256");
    ASSERT_NE(cert, nullptr);
    // keyType EC-P256 in the fixture gives the certificate an EC public key.
    EXPECT_EQ(EVP_PKEY_base_id(X509_get0_pubkey(cert)), EVP_PKEY_EC);
    X509_free(cert);
  }
  std::filesystem::remove_all(dir);
}

// A fixture without a lock time still answers the lock at the last wrong try, and the lock is
// over at once.
TEST(RsspSimStart, NoLockoutTimeAnswersTheLockAndLetsTheNextTryIn) {
  // With maxAttempts 1 and lockoutSeconds 0, the first wrong password already answers 3002 with
  // tempLockoutDuration 0, and the right password is let in right after. A wrong PIN likewise
  // answers 1005 at once, and the right PIN then succeeds.
  std::string dir = std::filesystem::temp_directory_path() / "qelt-rssp-sim-nolock-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fixture = dir + "/fixture.json";
  std::ofstream(fixture) << R"({"account": {"user": "lan", "password": "pw-1"},
    "credentials": [{"credentialID": "lan-p256", "authMode": "EXPLICIT/PIN", "keyType": "EC-P256",
                     "pin": "1234", "commonName": "Tran Thi Lan"}],
    "maxAttempts": 1, "lockoutSeconds": 0})";
  {
    SimulatedService sim(fixture);
    Deployment d = readDeployment(sim);
    auto attempt = [&](const std::string& password) {
      return sim.post(
          "auth/login",
          jsonHeaders("SSL2 " + buildSsl2(d, {}) + ", " + basic("USERNAME", "lan", password)),
          loginBody(d));
    };
    value locked = json(attempt("wrong"));
    EXPECT_EQ(locked.at("error").as_integer(), 3002) << locked.serialize();
    EXPECT_EQ(locked.at("tempLockoutDuration").as_integer(), 0);
    value v = json(attempt("pw-1"));
    ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();

    Session s{v.at("accessToken").as_string(), v.at("refreshToken").as_string()};
    // With one attempt allowed, the first wrong PIN, "9", blocks the credential at once.
    EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize", codeAuthorization("lan-p256", "9"))),
              1005);
    EXPECT_EQ(
        resultCode(call(sim, s, "credentials/authorize", codeAuthorization("lan-p256", "1234"))),
        0);
  }
  std::filesystem::remove_all(dir);
}

// The binary writes its demo data as a fixture file. A service loaded from that file keeps demo2's
// ZEQ second factor and all of the demo account's credentials.
TEST(RsspSimStart, DemoFixtureWrittenAsAccountsReadsBack) {
  std::string dir = std::filesystem::temp_directory_path() / "qelt-rssp-sim-accounts-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fixture = dir + "/demo.json";
  const std::string write = std::string(QELTKIT_RSSP_SIM_PATH) + " --write-demo-fixture " + fixture;
  // The write must succeed: std::system returns 0 only for a clean exit with status 0.
  ASSERT_EQ(std::system(write.c_str()), 0);
  {
    SimulatedService sim(fixture);
    Deployment d = readDeployment(sim);
    value v = json(sim.post("auth/preLogin", jsonHeaders("SSL2 " + buildSsl2(d, {})),
                            preLoginBody(d, "demo2").serialize()));
    EXPECT_EQ(v.at("twoFactorMethod").as_string(), "ZEQ") << v.serialize();
    Session s = login(sim);
    value list = value::object();
    list["searchConditions"] = value::object();
    EXPECT_EQ(json(call(sim, s, "credentials/list", list)).at("certs").as_array().size(),
              static_cast<size_t>(qelt::testing::demo::kCredentialCount));
  }
  std::filesystem::remove_all(dir);
}

// Each fixture breaks one rule. The binary, run with --init-only, must exit with a non-zero status
// for each.
TEST(RsspSimStart, RefusesFixturesThatDoNotHold) {
  std::string dir = std::filesystem::temp_directory_path() / "qelt-rssp-sim-badfixture-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // One credential spliced into two accounts, for the duplicate-id case.
  const std::string cred =
      R"({"credentialID": "c1", "authMode": "EXPLICIT/PIN", "keyType": "EC-P256", "commonName": "X"})";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown two-factor method",
       R"({"accounts": [{"user": "a", "password": "p", "twoFactorMethod": "SMS"}]})"},
      {"both forms", R"({"account": {"user": "a", "password": "p"}, "credentials": [],
                         "accounts": [{"user": "b", "password": "p"}]})"},
      {"same account twice",
       R"({"accounts": [{"user": "a", "password": "p"}, {"user": "a", "password": "q"}]})"},
      {"credential id in two accounts",
       R"({"accounts": [{"user": "a", "password": "p", "credentials": [)" + cred +
           R"(]}, {"user": "b", "password": "p", "credentials": [)" + cred + "]}]}"},
      {"no account", R"({"accounts": []})"},
  };
  for (const auto& c : cases) {
    const std::string fixture = dir + "/fixture.json";
    // Truncating overwrites the previous case's fixture, and the stream closes before the binary
    // reads it.
    std::ofstream(fixture, std::ios::trunc) << c.second;
    const std::string command = std::string(QELTKIT_RSSP_SIM_PATH) + " --init-only --state-dir " +
                                dir + "/state --fixture " + fixture + " > " + dir + "/out.log 2>&1";
    // The same state directory is reused for every case; each run must still fail on its own
    // fixture.
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.first;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
