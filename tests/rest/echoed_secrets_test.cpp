// A service whose refusals repeat the request (its headers and body under ordinary keys, and in
// the description) must not get the request's secrets into the log: each kind of secret is sent
// for real, the simulated service echoes it back, and no log line holds it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/rest_call.h"
#include "Utils/rssp_operations.h"
#include "Utils/session_globals.h"
#include "platform/foundation/log.h"
#include "service_session.h"

namespace rest_test {
namespace {

using qelt::testing::InjectedFailure;
using web::json::value;

InjectedFailure echo(const std::string& endpoint, int httpStatus) {
  InjectedFailure failure;
  failure.endpoint = endpoint;
  failure.echoRequest = true;
  if (httpStatus == 200)
    failure.error = 3001;  // a refusal with status 200: the flows log its description
  else
    failure.httpStatus = httpStatus;
  return failure;
}

// The credential part of each "Authorization" value of the one request sent to `endpoint`.
std::vector<std::string> credentialsSent(qelt::testing::SimulatedService& sim,
                                         const std::string& endpoint) {
  std::vector<std::string> credentials;
  const auto requests = requestsTo(sim, endpoint);
  EXPECT_EQ(requests.size(), 1u) << endpoint;
  if (requests.empty()) return credentials;
  for (const std::string& header : headerValues(requests[0], "Authorization")) {
    size_t start = 0;
    for (;;) {
      const size_t end = header.find(", ", start);
      const std::string part = header.substr(start, end - start);
      credentials.push_back(part.substr(part.find(' ') + 1));
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  return credentials;
}

class EchoedSecrets : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    stored = storeDemoSession();
    set_billCode("", "");
    sim->clearLog();
  }

  // Runs `call` against an echoing answer of `endpoint`; every log line written meanwhile must
  // be free of `secrets`, and the echo must have reached the log (masked).
  void expectMasked(const InjectedFailure& failure, const std::function<void()>& call,
                    std::vector<std::string> secrets, const std::string& extraSecretsFrom = "") {
    sim->injectFailure(failure);
    foundation::LogCapture log;
    call();
    if (!extraSecretsFrom.empty())
      for (const std::string& sent : credentialsSent(*sim, extraSecretsFrom))
        secrets.push_back(sent);
    bool echoLogged = false;
    for (const std::string& line : log.lines()) {
      if (line.find("Request refused") != std::string::npos) echoLogged = true;
      for (const std::string& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(line.find(secret), std::string::npos) << "secret " << secret << " in " << line;
      }
    }
    EXPECT_TRUE(echoLogged) << "the echoing answer was not logged at all";
    sim->clearLog();
  }

  ServiceInfo stored;
};

TEST_F(EchoedSecrets, UserLoginPasswordUserNameBasicAndRelyingPartyCredential) {
  expectMasked(
      echo("auth/login", 401),
      [] {
        ServiceInfo info;
        EXPECT_EQ(loginUser(info, kDemoUser, kDemoPassword), 3255);
      },
      {kDemoPassword, kDemoUser}, "auth/login");
  // Another user, whose password holds a colon and a quote (escaped in the JSON echo).
  expectMasked(
      echo("auth/login", 403),
      [] {
        ServiceInfo info;
        loginUser(info, "someone.else", "An0ther:Secret\"pw");
      },
      {"someone.else", "An0ther:Secret\"pw"}, "auth/login");
}

TEST_F(EchoedSecrets, PinAndAccessTokenOfAnAuthorisation) {
  const CertInfo& cert = certOf(stored, "demo-rsa-pin");
  expectMasked(echo("credentials/authorize", 200),
               [&] { EXPECT_NE(authOpt("111111", cert.thumbprint).error, 0); },
               {"111111", stored._rest.accessToken});
  expectMasked(echo("credentials/authorize", 403),
               [&] { EXPECT_NE(authOpt("111111", cert.thumbprint).error, 0); },
               {"111111", stored._rest.accessToken});
}

TEST_F(EchoedSecrets, RefreshTokenOfTheTokensRefresh) {
  ServiceInfo due = stored;
  due._rest.lifeTime = 0;  // the authorisation refreshes the access token first
  ASSERT_TRUE(saveConfig(serviceInfoToJson(due).serialize()));
  const CertInfo& cert = certOf(stored, "demo-rsa-pin");
  expectMasked(
      echo("auth/login", 400), [&] { authOpt("111111", cert.thumbprint); },
      {stored._rest.refreshToken}, "auth/login");
}

TEST_F(EchoedSecrets, SadOfASignature) {
  const CertInfo& cert = certOf(stored, "demo-rsa-pin");
  const RsspResponse authorised = authOpt("111111", cert.thumbprint);
  ASSERT_EQ(authorised.error, 0);
  ASSERT_FALSE(authorised.SAD.empty());
  sim->clearLog();
  expectMasked(echo("signatures/signHash", 401),
               [&] { signOpt(authorised.SAD, cert.thumbprint, digestOf("echo", "SHA256")); },
               {authorised.SAD, stored._rest.accessToken});
}

TEST_F(EchoedSecrets, BothPassphrasesOfAPassphraseChange) {
  RsspRequest request;
  request.accessToken = stored._rest.accessToken;
  const RestHeaders headers = {{"Authorization", genAuthorizationHeader(request)}};
  value body;
  body["lang"] = value::string("EN");
  body["credentialID"] = value::string("demo-rsa-pin");
  body["oldPassphrase"] = value::string("Old pass/phrase 1");
  body["newPassphrase"] = value::string("New\\pass\"phrase 2");
  body["profile"] = value::string(request.profile);
  for (int status : {400, 200}) {
    SCOPED_TRACE(status);
    expectMasked(echo("credentials/changePassphrase", status),
                 [&] {
                   const value answer =
                       restPost(stored, request.contentType, headers, request.changePassphrasePath,
                                body, {RestLogStyle::Manager, "changePP"});
                   if (!answer.is_null()) {
                     RsspResponse response;
                     parse_response_json(response, answer);
                     showErr("Error Message", response.errorDescription);
                   }
                 },
                 {"Old pass/phrase 1", "New\\pass\"phrase 2", stored._rest.accessToken});
  }
}

}  // namespace
}  // namespace rest_test
