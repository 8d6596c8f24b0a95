// The simulated service's auth/getTwoFactorMethod and the method texts that it and the pre-login
// answer, which a test may set apart from the login method to see how a client dispatches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim_test_support.h"
#include "simulated_service.h"

namespace {

using namespace qelt::testing::simtest;
using qelt::testing::HttpReply;
using qelt::testing::InjectedFailure;
using qelt::testing::SimulatedService;
namespace demo = qelt::testing::demo;

// The two-factor-method body as the manager sends it: exactly these five keys.
value twoFactorMethodBody(const Deployment& d, const std::string& user) {
  // Built key by key so the body holds exactly the five keys; the refusal test adds, removes or
  // changes one key from it.
  value v = value::object();
  v["relyingParty"] = value::string(d.get("channel_code"));
  v["lang"] = value::string("VN");
  v["userType"] = value::string("USERNAME");
  v["user"] = value::string(user);
  v["profile"] = value::string(kProfile);
  return v;
}

class RsspSimTwoFactorMethod : public ::testing::Test {
 protected:
  HttpReply getTwoFactorMethod(const value& body) {
    // Each request carries a fresh SSL2 authorization built from the deployment with default
    // parts.
    return sim.post("auth/getTwoFactorMethod", jsonHeaders("SSL2 " + buildSsl2(deployment, {})),
                    body.serialize());
  }
  value method(const std::string& user) {
    return json(getTwoFactorMethod(twoFactorMethodBody(deployment, user)));
  }
  value preLogin(const std::string& user) {
    return json(sim.post("auth/preLogin", jsonHeaders("SSL2 " + buildSsl2(deployment, {})),
                         preLoginBody(deployment, user).serialize()));
  }

  SimulatedService sim;
  // Declared after sim, so the service has started before its deployment file is read.
  Deployment deployment = readDeployment(sim);
};

TEST_F(RsspSimTwoFactorMethod, AnswersTheLoginMethodUnlessATestSetsAnotherText) {
  struct Case {
    const char* user;
    const char* method;
  };
  // An unknown user is answered like a password account, as the pre-login does.
  for (const Case& c :
       std::vector<Case>{{"demo", "NONE"}, {"demo2", "ZEQ"}, {"sso2", "ZEQ"}, {"nobody", "NONE"}}) {
    value v = method(c.user);
    EXPECT_EQ(v.at("error").as_integer(), 0) << c.user << ": " << v.serialize();
    EXPECT_EQ(v.at("twoFactorMethod").as_string(), c.method) << c.user;
  }

  // The two answers may differ from each other and from the login method, in any text.
  for (const char* text : {"", "none", "OTP", "ZEQ"}) {
    SCOPED_TRACE(text);
    sim.setAnsweredMethods(demo::kUser, std::string("pre-") + text, std::string(text));
    EXPECT_EQ(method(demo::kUser).at("twoFactorMethod").as_string(), text);
    EXPECT_EQ(preLogin(demo::kUser).at("twoFactorMethod").as_string(), std::string("pre-") + text);
  }
  // The login itself still goes by the account's own method (a password opens "demo").
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, demo::kPassword)), 0);
  // Only the method answered by the pre-login set; the other back to the login method.
  sim.setAnsweredMethods(demo::kUser, std::string(""), std::nullopt);
  EXPECT_EQ(preLogin(demo::kUser).at("twoFactorMethod").as_string(), "");
  EXPECT_EQ(method(demo::kUser).at("twoFactorMethod").as_string(), "NONE");
  // Unknown accounts are refused by the control call, and postAccount turns that into
  // runtime_error.
  EXPECT_THROW(sim.setAnsweredMethods("nobody", std::nullopt, std::nullopt), std::runtime_error);
}

TEST_F(RsspSimTwoFactorMethod, RefusesBodiesAndAuthorizationsOtherThanTheManagers) {
  const value good = twoFactorMethodBody(deployment, demo::kUser);
  auto with = [&](const char* key, const value& v) {
    value body = good;
    // A null value means "leave the key out", not "send null", so value::null() removes the key.
    if (v.is_null())
      body.erase(key);
    else
      body[key] = v;
    return body;
  };
  struct Case {
    const char* name;
    value body;
    int expected;
  };
  // Shape errors (extra key, missing or mistyped user, unknown user type) expect 1001; a relying
  // party other than the deployment's expects 1002.
  for (const Case& c : std::vector<Case>{
           {"pre-login's ssoInfo key", with("ssoInfo", value::boolean(true)), 1001},
           {"no user", with("user", value::null()), 1001},
           {"user not a string", with("user", value::number(7)), 1001},
           {"unknown user type", with("userType", value::string("NICKNAME")), 1001},
           {"other relying party", with("relyingParty", value::string("OTHER")), 1002}})
    EXPECT_EQ(resultCode(getTwoFactorMethod(c.body)), c.expected) << c.name;

  // A Basic user credential added to the SSL2 header is refused with 1002, as in loginSSO.
  const std::string ssl2 = "SSL2 " + buildSsl2(deployment, {});
  EXPECT_EQ(resultCode(sim.post("auth/getTwoFactorMethod",
                                jsonHeaders(ssl2 + ", " + basic("USERNAME", "demo", "x")),
                                good.serialize())),
            1002);
  // All other SSL2 parts keep their defaults, so the old stamp from nowStamp(-3600) is the only
  // change.
  Ssl2Parts oldStamp;
  oldStamp.stamp = nowStamp(-3600);
  EXPECT_EQ(resultCode(sim.post("auth/getTwoFactorMethod",
                                jsonHeaders("SSL2 " + buildSsl2(deployment, oldStamp)),
                                good.serialize())),
            1002);
}

TEST_F(RsspSimTwoFactorMethod, ErrorAnswersCarryTheirCounters) {
  // A locked account is told with the seconds left, here and in the pre-login.
  for (int i = 0; i < 3; ++i) loginAs(sim, demo::kUser, "wrong");
  for (const value& v : {method(demo::kUser), preLogin(demo::kUser)}) {
    EXPECT_EQ(v.at("error").as_integer(), 3002) << v.serialize();
    EXPECT_GT(v.at("tempLockoutDuration").as_integer(), 0);
  }

  // The answers a client must handle, injected for either endpoint.
  struct Case {
    int error;
    const char* field;
  };
  for (const char* endpoint : {"auth/getTwoFactorMethod", "auth/preLogin"}) {
    for (const Case& c : std::vector<Case>{{3000, "remainingCounter"},
                                           {1005, "tempLockoutDuration"},
                                           {3002, "tempLockoutDuration"},
                                           {3011, "tempLockoutDuration"}}) {
      SCOPED_TRACE(std::string(endpoint) + " " + std::to_string(c.error));
      InjectedFailure f;
      f.endpoint = endpoint;
      f.error = c.error;
      // Builds e.g. {"remainingCounter": 2}; it is merged into the injected answer, so the field
      // read back must be 2.
      f.fieldsJson = std::string("{\"") + c.field + "\": 2}";
      sim.injectFailure(f);
      // demo2 is used here so demo's lockout above does not mix with the injected answers.
      value v = std::string(endpoint) == "auth/preLogin" ? preLogin("demo2") : method("demo2");
      EXPECT_EQ(v.at("error").as_integer(), c.error);
      EXPECT_EQ(v.at(c.field).as_integer(), 2);
    }
  }
  EXPECT_EQ(method("demo2").at("error").as_integer(), 0);  // each failure is used once
}

TEST(RsspSimTwoFactorMethodFixture, FixtureFileSetsTheAnsweredMethodsAndTheSsoClient) {
  std::string dir = std::filesystem::temp_directory_path() / "qelt-rssp-sim-methods-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed
  // and its length stays the same.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fixture = dir + "/fixture.json";
  // "lan" sets both answers plus an sso object; "minh" sets only a twoFactorMethod and no sso.
  std::ofstream(fixture) << R"({"accounts": [
      {"user": "lan", "password": "pw-1", "preLoginMethod": "OTP", "getTwoFactorMethodAnswer": "",
       "sso": {"clientId": "lan-client", "clientSecret": "lan-secret", "scope": "openid"}},
      {"user": "minh", "password": "pw-2", "twoFactorMethod": "ZEQ"}]})";
  {
    // The inner block stops the service through its destructor before the same directory is reused
    // below.
    SimulatedService sim(fixture);
    Deployment d = readDeployment(sim);
    const std::string ssl2 = "SSL2 " + buildSsl2(d, {});
    value pre =
        json(sim.post("auth/preLogin", jsonHeaders(ssl2), preLoginBody(d, "lan").serialize()));
    EXPECT_EQ(pre.at("twoFactorMethod").as_string(), "OTP");
    EXPECT_TRUE(pre.at("ssoEnabled").as_bool());
    EXPECT_EQ(pre.at("sso").at("clientId").as_string(), "lan-client");
    EXPECT_EQ(pre.at("sso").at("clientSecret").as_string(), "lan-secret");
    EXPECT_EQ(pre.at("scope").as_string(), "openid");
    value tfm = json(sim.post("auth/getTwoFactorMethod", jsonHeaders(ssl2),
                              twoFactorMethodBody(d, "lan").serialize()));
    // The empty getTwoFactorMethodAnswer from the fixture is answered verbatim, apart from the
    // pre-login's "OTP".
    EXPECT_EQ(tfm.at("twoFactorMethod").as_string(), "");
    value other =
        json(sim.post("auth/preLogin", jsonHeaders(ssl2), preLoginBody(d, "minh").serialize()));
    EXPECT_EQ(other.at("twoFactorMethod").as_string(), "ZEQ");
    // An account without an sso object gets no provider settings from the pre-login.
    EXPECT_FALSE(other.at("ssoEnabled").as_bool());
    EXPECT_FALSE(other.has_field("sso"));
  }
  // A method text that is not a string, or an "sso" that is not an object, is refused.
  for (const char* bad : {R"({"accounts": [{"user": "a", "password": "p", "preLoginMethod": 1}]})",
                          R"({"accounts": [{"user": "a", "password": "p", "sso": true}]})"}) {
    // trunc replaces the whole fixture file with the bad text for each case.
    std::ofstream(fixture, std::ios::trunc) << bad;
    // Runs the simulator directly with --init-only on a fresh state subdirectory, with all output
    // going to out.log.
    const std::string command = std::string(QELTKIT_RSSP_SIM_PATH) + " --init-only --state-dir " +
                                dir + "/state --fixture " + fixture + " > " + dir + "/out.log 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS decode it; the fixture
    // counts as refused only on a normal exit with a nonzero code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << bad;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
