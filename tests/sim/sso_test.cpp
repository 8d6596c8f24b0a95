// The simulated service's single sign-on: the pre-login's provider settings, the identity
// provider's sign-in page and token endpoint as a browser and a client use them, and
// auth/loginSSO with the code (or token) they produce.
#include <gtest/gtest.h>

#include <future>

#include "sim_test_support.h"
#include "simulated_service.h"

namespace {

using namespace qelt::testing::simtest;
using qelt::testing::HttpReply;
using qelt::testing::SimulatedService;
namespace sso1 = qelt::testing::sso1;
namespace sso2 = qelt::testing::sso2;
using Params = std::vector<std::pair<std::string, std::string>>;

// Keeps letters, digits and - _ . ~ as they are and writes every other byte as % plus two
// uppercase hex digits. A space becomes %20, not '+'. Because c is unsigned char, each byte of a
// multibyte character is encoded separately.
std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble: for '#' (0x23), c >> 4 is 2 and c & 15 is 3, giving
      // "%23".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Pairs keep their given order, joined with '&', with both key and value encoded; an empty list
// gives "". The same text serves as the authorize query and as the urlencoded POST body.
std::string form(const Params& params) {
  std::string out;
  for (const auto& [key, text] : params)
    out += (out.empty() ? "" : "&") + percentEncoded(key) + "=" + percentEncoded(text);
  return out;
}

// The value of `name` in a query text (no decoding: the service's codes and states are hex).
std::string queryValue(const std::string& query, const std::string& name) {
  const size_t at = query.find(name + "=");
  // A missing name gives "", which callers catch with ASSERT_FALSE(code.empty()) or a state
  // comparison.
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 1;
  // With no '&' after start, find gives npos and substr takes the rest. Example:
  // "code=ab&state=cd" with "state" gives at 8, start 14, result "cd".
  return query.substr(start, query.find('&', start) - start);
}

// The "error" member of an OAuth error answer.
std::string oauthError(const HttpReply& r) { return value::parse(r.body).at("error").as_string(); }

class RsspSimSso : public ::testing::Test {
 protected:
  // ssoInfo true makes the pre-login add sso, state, scope and the code challenge. With false, the
  // answer has none of these, as the first test checks.
  value preLogin(const std::string& user, bool ssoInfo = true) {
    value body = preLoginBody(deployment, user);
    body["ssoInfo"] = value::boolean(ssoInfo);
    return json(sim.post("auth/preLogin", jsonHeaders(ssl2()), body.serialize()));
  }
  // Builds a fresh SSL2 authorization with default parts on each call.
  std::string ssl2() { return "SSL2 " + buildSsl2(deployment, {}); }

  // The authorisation request's parameters as the manager's session sends them.
  static Params authorizeParams(const value& pre, const std::string& user) {
    // Every value comes from this one pre-login, so the parameters belong to its sign-in only. The
    // keys codeChallenge and CodeChallengeMethod keep this exact spelling, and the refusal test
    // drops or replaces each key in turn.
    const value& sso = pre.at("sso");
    return {{"login_hint", user},
            {"response_type", "code"},
            {"client_id", sso.at("clientId").as_string()},
            {"redirect_uri", sso.at("redirectUri").as_string()},
            {"state", pre.at("state").as_string()},
            {"scope", pre.at("scope").as_string()},
            {"codeChallenge", pre.at("codeChallenge").as_string()},
            {"CodeChallengeMethod", pre.at("codeChallengeMethod").as_string()}};
  }
  HttpReply page(const value& pre, const Params& params) {
    // A GET on the provider's authUrl with the parameters as the query, checked against the
    // service's CA file. It shows the sign-in page, or a 400 when a parameter does not fit.
    return qelt::testing::httpsRequest(pre.at("sso").at("authUrl").as_string() + "?" + form(params),
                                       "GET", {}, "", sim.caFile());
  }
  HttpReply postForm(const std::string& url, const Params& params,
                     qelt::testing::HeaderList headers = {}) {
    // headers is a by-value copy, so adding the Content-Type does not touch the caller's list.
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return qelt::testing::httpsRequest(url, "POST", headers, form(params), sim.caFile());
  }
  HttpReply submit(const value& pre, const std::string& user, const std::string& password) {
    // Posts the authorize parameters plus username and password back to authUrl, as the page's
    // form does.
    Params params = authorizeParams(pre, user);
    params.emplace_back("username", user);
    params.emplace_back("password", password);
    return postForm(pre.at("sso").at("authUrl").as_string(), params);
  }
  // Signs in on the provider's page; the code of the redirect (whose state it checks).
  std::string signIn(const value& pre, const std::string& user, const std::string& password) {
    HttpReply r = submit(pre, user, password);
    // These are EXPECT, not ASSERT. A failed status or Location still returns whatever code the
    // text holds, possibly "", and the caller decides whether to stop.
    EXPECT_EQ(r.status, 302) << r.body;
    const std::string location = r.header("Location");
    // rfind(prefix, 0) == 0 is a starts-with check: the redirect must go to the redirect URI the
    // pre-login named, followed by a query.
    EXPECT_EQ(location.rfind("http://127.0.0.1:8888?", 0), 0u) << location;
    // Without a '?', find gives npos and npos + 1 wraps to 0, so the whole Location is read as the
    // query.
    const std::string query = location.substr(location.find('?') + 1);
    EXPECT_EQ(queryValue(query, "state"), pre.at("state").as_string());
    return queryValue(query, "code");
  }
  value loginSSOBody(const std::string& code, const std::string& state) {
    // Code, state and redirect URI must each match the sign-in, so tests change one of them to get
    // 1009.
    value body = value::parse(loginBody(deployment));
    body["code"] = value::string(code);
    body["state"] = value::string(state);
    body["redirectUri"] = value::string("http://127.0.0.1:8888");
    return body;
  }
  HttpReply loginSSO(const value& body) {
    return sim.post("auth/loginSSO", jsonHeaders(ssl2()), body.serialize());
  }
  // body is taken by value and captured by copy, so the worker owns its copy. auth is built here
  // on the calling thread. The future's destructor waits for the call, so sim outlives the worker.
  std::future<HttpReply> loginSSOAsync(value body) {
    const std::string auth = ssl2();
    return std::async(std::launch::async, [this, auth, body] {
      return sim.post("auth/loginSSO", jsonHeaders(auth), body.serialize());
    });
  }

  // sim is declared before deployment. Members start in declaration order, so the service is
  // running before readDeployment reads its deployment file.
  SimulatedService sim;
  Deployment deployment = readDeployment(sim);
};

TEST_F(RsspSimSso, PreLoginNamesTheProviderAndANewSignInEachTime) {
  value pre = preLogin(sso1::kUser);
  ASSERT_EQ(pre.at("error").as_integer(), 0) << pre.serialize();
  EXPECT_TRUE(pre.at("ssoEnabled").as_bool());
  EXPECT_EQ(pre.at("twoFactorMethod").as_string(), "NONE");
  const value& sso = pre.at("sso");
  EXPECT_EQ(sso.at("authUrl").as_string(), sim.baseUrl() + "/idp/authorize");
  EXPECT_EQ(sso.at("tokenUrl").as_string(), sim.baseUrl() + "/idp/token");
  EXPECT_FALSE(sso.at("clientId").as_string().empty());
  EXPECT_EQ(sso.at("clientSecret").as_string(), "");
  EXPECT_EQ(sso.at("redirectUri").as_string(), "http://127.0.0.1:8888");
  EXPECT_EQ(pre.at("codeChallengeMethod").as_string(), "S256");
  // 43 characters is unpadded base64url of 32 bytes: 32 × 4 / 3 is 42.67, rounded up to 43.
  EXPECT_EQ(pre.at("codeChallenge").as_string().size(), 43u);  // base64url of 32 bytes
  EXPECT_FALSE(pre.at("scope").as_string().empty());
  // A second pre-login for the same account gets a new state, so each sign-in is tied to its own
  // pre-login.
  EXPECT_NE(preLogin(sso1::kUser).at("state").as_string(), pre.at("state").as_string());
  // sso2's answered method is ZEQ, the mobile-app confirmation that the last login test waits for.
  EXPECT_EQ(preLogin(sso2::kUser).at("twoFactorMethod").as_string(), "ZEQ");

  // Without ssoInfo, or for an account without single sign-on, the pre-login says no more.
  for (const value& v : {preLogin(sso1::kUser, false), preLogin("demo")}) {
    EXPECT_FALSE(v.at("ssoEnabled").as_bool());
    EXPECT_FALSE(v.has_field("sso"));
    EXPECT_FALSE(v.has_field("state"));
  }
}

TEST_F(RsspSimSso, SignInPageRedirectsWithACodeThatOpensTheSessionOnce) {
  value pre = preLogin(sso1::kUser);
  HttpReply shown = page(pre, authorizeParams(pre, sso1::kUser));
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_NE(shown.header("Content-Type").find("text/html"), std::string::npos);
  // The page must carry the sign-in form and the password field, with the login_hint filled in as
  // the user's value.
  for (const char* part : {"id=\"signin\"", "id=\"password\"", "value=\"sso1\""})
    EXPECT_NE(shown.body.find(part), std::string::npos) << part;

  // A wrong password shows the form again, with the error and without a redirect.
  HttpReply wrong = submit(pre, sso1::kUser, sso2::kPassword);
  EXPECT_EQ(wrong.status, 200);
  EXPECT_FALSE(wrong.hasHeader("Location"));
  EXPECT_NE(wrong.body.find("Wrong password"), std::string::npos);
  EXPECT_NE(wrong.body.find("id=\"password\""), std::string::npos);

  // The wrong password before this did not block the account; the right one now gives a 302 with a
  // code.
  const std::string code = signIn(pre, sso1::kUser, sso1::kPassword);
  ASSERT_FALSE(code.empty());
  const std::string state = pre.at("state").as_string();
  // The code is checked against its state and redirect URI; a refused try does not use it up.
  EXPECT_EQ(resultCode(loginSSO(loginSSOBody(code, "other-state"))), 1009);
  value otherRedirect = loginSSOBody(code, state);
  otherRedirect["redirectUri"] = value::string("http://127.0.0.1:9999");
  EXPECT_EQ(resultCode(loginSSO(otherRedirect)), 1009);

  // The code is still good after the two refused tries, and it opens a session for sso1's owner.
  value session = json(loginSSO(loginSSOBody(code, state)));
  ASSERT_EQ(session.at("error").as_integer(), 0) << session.serialize();
  EXPECT_EQ(session.at("ownerInfo").at("fullName").as_string(), sso1::kOwnerName);
  EXPECT_FALSE(session.at("refreshToken").as_string().empty());
  Session s{session.at("accessToken").as_string(), session.at("refreshToken").as_string()};
  value list = value::object();
  list["searchConditions"] = value::object();
  // The new access token works on a service call, and the account sees exactly its one credential.
  value certs = json(call(sim, s, "credentials/list", list));
  ASSERT_EQ(certs.at("certs").as_array().size(), 1u) << certs.serialize();
  EXPECT_EQ(certs.at("certs").at(0).at("credentialID").as_string(), sso1::kRsaPin);

  EXPECT_EQ(resultCode(loginSSO(loginSSOBody(code, state))), 1009);  // used
  // An empty code is refused the same way as a used one.
  EXPECT_EQ(resultCode(loginSSO(loginSSOBody("", state))), 1009);

  const auto activity = sim.idpActivity();
  std::vector<std::string> events;
  for (const auto& e : activity) events.push_back(e.event);
  // The provider logs one event per page action, oldest first. The loginSSO calls, refused or not,
  // add nothing to this list.
  EXPECT_EQ(events, (std::vector<std::string>{"page", "wrongPassword", "signedIn"}));
  EXPECT_EQ(activity[0].user, sso1::kUser);
}

TEST_F(RsspSimSso, SignInRequestsThatDoNotFitTheServicesAreRefused) {
  value pre = preLogin(sso1::kUser);
  // Copies the valid parameters without key, then appends key=text unless text is nullptr. Each
  // case therefore changes exactly one parameter while the rest stay valid.
  auto with = [&](const std::string& key, const char* text) {
    Params params;
    for (const auto& p : authorizeParams(pre, sso1::kUser))
      if (p.first != key) params.push_back(p);
    if (text) params.emplace_back(key, text);
    return params;
  };
  struct Case {
    const char* key;
    const char* text;  // nullptr: left out
  };
  // Each case must be refused both ways: the GET shows no password field, and a POST with the
  // right password gets 400 and no redirect.
  for (const Case& c : std::vector<Case>{{"state", "0123"},
                                         {"state", nullptr},
                                         {"response_type", "token"},
                                         {"client_id", "another-client"},
                                         {"redirect_uri", "http://127.0.0.1:9999"},
                                         {"codeChallenge", "abc"},
                                         {"CodeChallengeMethod", nullptr},
                                         {"login_hint", "demo"}}) {
    // The trace names the changed parameter, e.g. "state=(none)" for a left-out state.
    SCOPED_TRACE(std::string(c.key) + "=" + (c.text ? c.text : "(none)"));
    HttpReply shown = page(pre, with(c.key, c.text));
    EXPECT_EQ(shown.status, 400);
    EXPECT_EQ(shown.body.find("id=\"password\""), std::string::npos);
    Params posted = with(c.key, c.text);
    posted.emplace_back("password", sso1::kPassword);
    HttpReply signedIn = postForm(pre.at("sso").at("authUrl").as_string(), posted);
    EXPECT_EQ(signedIn.status, 400);
    EXPECT_FALSE(signedIn.hasHeader("Location"));
  }
  // Another account's password does not sign this one in.
  EXPECT_EQ(submit(pre, sso1::kUser, qelt::testing::demo::kPassword).status, 200);
}

TEST_F(RsspSimSso, TokenEndpointExchangesTheCodeForAClientWithASecret) {
  // Set before the pre-login, so that pre-login hands out this client's secret instead of the
  // default client's empty one.
  sim.setSsoClient(sso1::kUser, "exchange-client", "s3cret");
  value pre = preLogin(sso1::kUser);
  EXPECT_EQ(pre.at("sso").at("clientSecret").as_string(), "s3cret");
  const std::string code = signIn(pre, sso1::kUser, sso1::kPassword);
  const std::string tokenUrl = pre.at("sso").at("tokenUrl").as_string();
  // Sends the client id and secret by HTTP Basic, with the code and the same redirect URI used at
  // sign-in.
  auto exchange = [&](const std::string& id, const std::string& secret, const std::string& c) {
    return postForm(tokenUrl,
                    {{"grant_type", "authorization_code"},
                     {"code", c},
                     {"redirect_uri", "http://127.0.0.1:8888"}},
                    {{"Authorization", "Basic " + b64(id + ":" + secret)}});
  };
  HttpReply wrongSecret = exchange("exchange-client", "other", code);
  EXPECT_EQ(wrongSecret.status, 401);
  // The client is checked before the code: a wrong secret gives 401 "invalid_client", even with a
  // good code.
  EXPECT_EQ(oauthError(wrongSecret), "invalid_client");
  HttpReply wrongCode = exchange("exchange-client", "s3cret", "0000");
  EXPECT_EQ(wrongCode.status, 400);
  // A good client with an unknown code gives 400 "invalid_grant".
  EXPECT_EQ(oauthError(wrongCode), "invalid_grant");

  // The client id and secret may also come in the body.
  HttpReply granted = postForm(tokenUrl, {{"grant_type", "authorization_code"},
                                          {"code", code},
                                          {"redirect_uri", "http://127.0.0.1:8888"},
                                          {"client_id", "exchange-client"},
                                          {"client_secret", "s3cret"}});
  // The two refused exchanges above left the code unexchanged, so this one succeeds.
  ASSERT_EQ(granted.status, 200) << granted.body;
  value token = value::parse(granted.body);
  EXPECT_EQ(token.at("token_type").as_string(), "Bearer");
  EXPECT_GT(token.at("expires_in").as_integer(), 0);
  EXPECT_EQ(exchange("exchange-client", "s3cret", code).status, 400);  // exchanged once

  // The token form of auth/loginSSO opens the session; the exchanged code still logs in once.
  value byToken = value::parse(loginBody(deployment));
  // The access token replaces the code in the login body. tokenType "Bearer" matches the
  // token_type the endpoint answered.
  byToken["token"] = token.at("access_token");
  byToken["tokenType"] = value::string("Bearer");
  byToken["state"] = pre.at("state");
  byToken["redirectUri"] = value::string("http://127.0.0.1:8888");
  value session = json(loginSSO(byToken));
  EXPECT_EQ(session.at("error").as_integer(), 0) << session.serialize();
  EXPECT_EQ(session.at("ownerInfo").at("fullName").as_string(), sso1::kOwnerName);
  EXPECT_EQ(resultCode(loginSSO(loginSSOBody(code, pre.at("state").as_string()))), 0);
  byToken["token"] = value::string("");  // what a redirect without a code leaves the client
  byToken["tokenType"] = value::string("");
  // Empty token and token type give 1009, the same answer as an empty code.
  EXPECT_EQ(resultCode(loginSSO(byToken)), 1009);
}

TEST_F(RsspSimSso, TwoFactorAccountWaitsForTheMobileAppConfirmation) {
  // Each call runs a new pre-login and sign-in, so every body carries an unused code and its own
  // state.
  auto signedIn = [&] {
    value pre = preLogin(sso2::kUser);
    return loginSSOBody(signIn(pre, sso2::kUser, sso2::kPassword), pre.at("state").as_string());
  };
  EXPECT_EQ(resultCode(loginSSO(signedIn())), 1009);  // without zeqNotification

  value confirmedBody = signedIn();
  confirmedBody["zeqNotification"] = zeqNotification();
  // Sent on a worker because loginSSO for this account answers only after the app confirms or
  // declines. confirmMobile waits up to 20000 ms for the pending request to appear.
  auto confirmed = loginSSOAsync(confirmedBody);
  ASSERT_TRUE(sim.confirmMobile(20000));
  value session = json(confirmed.get());
  EXPECT_EQ(session.at("error").as_integer(), 0) << session.serialize();
  EXPECT_EQ(session.at("ownerInfo").at("fullName").as_string(), sso2::kOwnerName);

  value declinedBody = signedIn();
  declinedBody["zeqNotification"] = zeqNotification();
  auto declined = loginSSOAsync(declinedBody);
  ASSERT_TRUE(sim.declineMobile(20000));
  // The decline ends the waiting login with 1011 instead of a session.
  EXPECT_EQ(resultCode(declined.get()), 1011);
}

TEST_F(RsspSimSso, ArmedSignInIsHandedToThePageOnce) {
  const std::string autofill = sim.baseUrl() + "/idp/autofill?state=x";
  // Before arming, autofill has nothing to hand out and answers 204.
  EXPECT_EQ(qelt::testing::httpsRequest(autofill, "GET", {}, "", sim.caFile()).status, 204);
  sim.armSsoSignIn(sso1::kPassword);
  HttpReply armed = qelt::testing::httpsRequest(autofill, "GET", {}, "", sim.caFile());
  ASSERT_EQ(armed.status, 200);
  // The armed password comes back as the "password" member of a JSON body.
  EXPECT_EQ(value::parse(armed.body).at("password").as_string(), sso1::kPassword);
  // The armed password is handed out once; a second request finds nothing.
  EXPECT_EQ(qelt::testing::httpsRequest(autofill, "GET", {}, "", sim.caFile()).status, 204);
}

TEST_F(RsspSimSso, RefusesLoginSSOBodiesAndAuthorizations) {
  value pre = preLogin(sso1::kUser);
  const std::string state = pre.at("state").as_string();
  const std::string code = signIn(pre, sso1::kUser, sso1::kPassword);
  // Each body below differs from a good one in exactly one way: code and token together, a token
  // without a code, no state, or an added user key.
  value both = loginSSOBody(code, state);
  both["token"] = value::string("t");
  both["tokenType"] = value::string("Bearer");
  value tokenAlone = loginSSOBody(code, state);
  tokenAlone.erase("code");
  tokenAlone["token"] = value::string("t");
  value noState = loginSSOBody(code, state);
  noState.erase("state");
  value user = loginSSOBody(code, state);
  user["user"] = value::string(sso1::kUser);
  for (const value& body : {both, tokenAlone, noState, user})
    EXPECT_EQ(resultCode(loginSSO(body)), 1001) << body.serialize();
  const std::string good = loginSSOBody(code, state).serialize();
  // A Basic user credential added after SSL2 is refused with 1002, even with a good body.
  EXPECT_EQ(resultCode(sim.post("auth/loginSSO",
                                jsonHeaders(ssl2() + ", " + basic("USERNAME", "sso1", "x")), good)),
            1002);
  EXPECT_EQ(resultCode(loginSSO(loginSSOBody(code, state))), 0);  // still good after refusals
}

}  // namespace
