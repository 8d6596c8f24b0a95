// The single-sign-on session and its redirect listener, with a plain HTTP client playing the
// browser on the loopback redirect URI: the authorisation URI posted to the web window, the
// redirect's code and state, the state check, other requests, a listener that cannot open, the
// bounded wait and the code exchange at a token endpoint. Then the single-sign-on branch of the
// pre-login against the simulated service.
//
// Every test here opens port 8888 of the fixed redirect URI: the executable runs under the CTest
// resource lock "qelt_sso_port_8888".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <future>
#include <mutex>

#include "Utils/code_tables.h"
#include "flows_fixture.h"
#include "login/Loginv2dlg.h"
#include "manager/notify_log.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/log.h"
// Qt before cpprest, whose U() macro breaks Qt's templates.
#include <cpprest/http_client.h>
#include <cpprest/http_listener.h>

#include "session/login_helpers.h"
#include "session/sso_requests.h"
#include "session/sso_session.h"

namespace {

using manager_test::AlertAnswers;
using manager_test::NotifyLog;
using manager_test::processPendingEvents;
using web::http::experimental::listener::http_listener_config;

const char* const kRedirectUri = "http://127.0.0.1:8888";
const char* const kAuthUrl = "https://idp.example.test/authorize";
const char* const kState = "st-1";

// What the browser got back.
struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
};

Reply browse(const std::string& pathAndQuery) {
  web::http::client::http_client browser(kRedirectUri);
  const web::http::http_response response =
      browser.request(web::http::methods::GET, pathAndQuery).get();
  return {response.status_code(), response.extract_utf8string(true).get(),
          response.headers().content_type()};
}

// The browser: waits for the authorisation URI, then sends `requests` in order.
std::future<std::vector<Reply>> browser(NotifyLog& posted, std::vector<std::string> requests) {
  return std::async(std::launch::async, [&posted, requests] {
    std::vector<Reply> replies;
    if (posted.waitOffMainThread(1).empty()) return replies;
    for (const std::string& request : requests) replies.push_back(browse(request));
    return replies;
  });
}

// A session as the pre-login creates it, with the values of a pre-login answer.
std::unique_ptr<loginsso_session> makeSession(const std::string& clientKey = "client-1",
                                              const std::string& clientSecret = std::string(),
                                              const std::string& tokenUrl = "",
                                              const std::string& redirectUri = kRedirectUri) {
  ServiceInfo info;
  info._rest.ssoState = kState;
  info._rest.ssoScope = "openid profile";
  info._rest.ssoCodeChallenge = "E9Mel+/hoa2Ow=";
  info._rest.ssoCodeChallengeMethod = "S256";
  info._rest.ssoCode = "earlier-code";  // of an earlier login
  return std::make_unique<loginsso_session>("QELT", clientKey, clientSecret,
                                            ssoAuthorizationEndpoint(kAuthUrl, "an"), tokenUrl,
                                            redirectUri, info, http_listener_config());
}

// A free loopback port (bound, read and released).
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The session tests shorten the wait; none waits for a redirect that never comes.
class SsoSessionTest : public manager_test::ManagerTest {
 protected:
  SsoSessionTest() { setSsoWaitLimit(std::chrono::seconds(20)); }
  ~SsoSessionTest() override { setSsoWaitLimit(std::nullopt); }
  // Waits until `marker` was posted after everything the session posted: what arrived before it.
  std::vector<std::optional<std::string>> postedBefore(NotifyLog& posted) {
    const std::string marker = "marker-" + std::to_string(++markers_);
    foundation::DistributedNotificationCenter::defaultCenter().postNotification("QeltTokenNotify",
                                                                                marker);
    EXPECT_TRUE(manager_test::processEventsUntil([&] {
      const auto objects = posted.objects();
      return !objects.empty() && objects.back() == marker;
    }));
    auto objects = posted.objects();
    if (!objects.empty()) objects.pop_back();
    return objects;
  }

 private:
  int markers_ = 0;
};

TEST_F(SsoSessionTest, RedirectStoresCodeAndStateAnswersDoneAndClosesTheWebWindow) {
  NotifyLog posted;
  foundation::LogCapture log;
  auto session = makeSession();
  ASSERT_TRUE(session->listener().isOpen());
  auto replies = browser(posted, {"/?code=code-123&state=st-1&session_state=x"});

  EXPECT_TRUE(session->run_session());
  const auto got = replies.get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(got[0].body, "Done");
  EXPECT_EQ(got[0].contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(session->info()._rest.ssoCode, "code-123");
  EXPECT_EQ(session->info()._rest.ssoState, kState);

  // The authorisation URI in the two-line form that opens the web window, then nil.
  const auto objects = posted.waitFor(2);
  ASSERT_EQ(objects.size(), 2u);
  ASSERT_TRUE(objects[0]);
  EXPECT_EQ(*objects[0], session->authorization_uri() + "\nOATH2");
  EXPECT_FALSE(objects[1]);
  EXPECT_FALSE(log.contains("Authorization failed"));
}

// A redirect without a code keeps the code of an earlier login (auth/loginSSO sends that one).
TEST_F(SsoSessionTest, RedirectWithoutCodeKeepsTheEarlierCode) {
  NotifyLog posted;
  auto session = makeSession();
  auto replies = browser(posted, {"/?state=st-1"});
  EXPECT_TRUE(session->run_session());
  ASSERT_EQ(replies.get().size(), 1u);
  EXPECT_EQ(session->info()._rest.ssoCode, "earlier-code");
}

// The provider's parameters come first; the service's challenge and method follow as it sent
// them, not encoded.
TEST_F(SsoSessionTest, AuthorisationUriCarriesTheChallengeUnencodedAfterTheProviderParameters) {
  auto session = makeSession();
  const std::string uri = session->authorization_uri();
  EXPECT_EQ(uri.rfind(std::string(kAuthUrl) + "?login_hint=an&", 0), 0u) << uri;
  const std::string tail = "&codeChallenge=E9Mel+/hoa2Ow=&CodeChallengeMethod=S256";
  ASSERT_GT(uri.size(), tail.size());
  EXPECT_EQ(uri.substr(uri.size() - tail.size()), tail) << uri;
  const auto query =
      web::uri::split_query(web::uri(uri.substr(0, uri.size() - tail.size())).query());
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("client_id"), "client-1");
  EXPECT_EQ(web::uri::decode(query.at("redirect_uri")), kRedirectUri);

  // Empty values: the bare names with "=".
  session.reset();
  ServiceInfo info;
  loginsso_session bare("QELT", "client-1", "", kAuthUrl, "", kRedirectUri, info,
                        http_listener_config());
  const std::string bareUri = bare.authorization_uri();
  const std::string bareTail = "&codeChallenge=&CodeChallengeMethod=";
  ASSERT_GT(bareUri.size(), bareTail.size());
  EXPECT_EQ(bareUri.substr(bareUri.size() - bareTail.size()), bareTail) << bareUri;
}

TEST(SsoAuthorizationEndpoint, LoginHintIsPercentEncoded) {
  struct Row {
    std::string authUrl, user, expected;
  };
  const std::vector<Row> rows{
      {kAuthUrl, "an", std::string(kAuthUrl) + "?login_hint=an"},
      {kAuthUrl, "an nguyen", std::string(kAuthUrl) + "?login_hint=an%20nguyen"},
      {kAuthUrl, "a&scope=admin", std::string(kAuthUrl) + "?login_hint=a%26scope%3Dadmin"},
      {kAuthUrl, "x+y#z", std::string(kAuthUrl) + "?login_hint=x%2By%23z"},
      {kAuthUrl, "Nguy\xe1\xbb\x85n", std::string(kAuthUrl) + "?login_hint=Nguy%E1%BB%85n"},
      {"https://idp.example.test/authorize?tenant=7", "an",
       "https://idp.example.test/authorize?tenant=7&login_hint=an"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    const std::string endpoint = ssoAuthorizationEndpoint(row.authUrl, row.user);
    EXPECT_EQ(endpoint, row.expected);
    const auto query = web::uri::split_query(web::uri(endpoint).query());
    EXPECT_EQ(web::uri::decode(query.at("login_hint")), row.user);
  }
}

// auth/loginSSO carries the redirect's code, or without one the request's token and its type.
TEST(SsoLoginBodies, CodeOrTokenThenStateAndRedirectUri) {
  RsspRequest request;
  request.relyingParty = "RP";
  request.ssoState = "st-1";
  request.ssoToken = "tok";
  request.ssoTokenType = "Bearer";
  request.ssoCode = "code-1";
  web::json::value withCode = gen_loginSSO_json(request);
  EXPECT_EQ(withCode.at("code").as_string(), "code-1");
  EXPECT_FALSE(withCode.has_field("token"));
  EXPECT_FALSE(withCode.has_field("tokenType"));
  EXPECT_EQ(withCode.at("state").as_string(), "st-1");
  EXPECT_EQ(withCode.at("redirectUri").as_string(), "http://127.0.0.1:8888");
  EXPECT_TRUE(withCode.at("rememberMe").as_bool());
  EXPECT_EQ(withCode.size(), 8u) << withCode.serialize();
  EXPECT_FALSE(withCode.has_field("zeqNotification"));

  request.ssoCode.clear();
  const web::json::value withToken = gen_loginSSO_json(request);
  EXPECT_FALSE(withToken.has_field("code"));
  EXPECT_EQ(withToken.at("token").as_string(), "tok");
  EXPECT_EQ(withToken.at("tokenType").as_string(), "Bearer");

  const web::json::value zeq = gen_loginSSOWithZEQ_json(request);
  EXPECT_EQ(zeq.at("zeqNotification"), gen_zeqNotification_json(request));
  EXPECT_EQ(zeq.at("token").as_string(), "tok");
}

TEST(SsoListenerAddress, OnlyLoopbackAddressesAreAccepted) {
  const std::vector<std::pair<std::string, bool>> rows{
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"::1", true},
      {"[::1]", true},
      {"localhost", true},
      {"0.0.0.0", false},
      {"::", false},
      {"192.0.2.7", false},
      {"", false},
      {"128.0.0.1", false},
      {"127.0.0.1.example.test", false},
      {"[::2]", false},
  };
  for (const auto& [host, loopback] : rows) EXPECT_EQ(isLoopbackHost(host), loopback) << host;
}

// A redirect whose state is not the pre-login's (or has none) is not our login's answer: any
// local program could send it. It gets 400 and changes nothing; the genuine redirect that follows
// still logs in.
TEST_F(SsoSessionTest, RedirectWithAnotherStateIsRefusedAndTheLoginWaitsForTheGenuineOne) {
  for (const std::string forged : {"/?code=forged&state=st-2", "/?code=forged"}) {
    SCOPED_TRACE(forged);
    NotifyLog posted;
    foundation::LogCapture log;
    auto session = makeSession();
    auto replies = browser(posted, {forged, "/?code=code-8&state=st-1"});

    EXPECT_TRUE(session->run_session());
    const auto got = replies.get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 400);
    EXPECT_EQ(got[0].body, "Reject");
    EXPECT_EQ(got[1].status, 200);
    EXPECT_EQ(got[1].body, "Done");
    EXPECT_EQ(session->info()._rest.ssoCode, "code-8") << "the forged code is not taken";
    EXPECT_EQ(session->info()._rest.ssoState, kState);
    EXPECT_TRUE(log.contains("the redirect's state is not the one of this login"));
    EXPECT_FALSE(log.contains("Authorization failed"));
    // The authorisation URI, then the nil message that closes the web window.
    const auto objects = posted.waitFor(2);
    ASSERT_GE(objects.size(), 2u);
    EXPECT_TRUE(objects[0]);
    EXPECT_FALSE(objects[1]);
  }
}

// The browser's icon request and the like get 404 "Reject"; the redirect that follows still
// logs in.
TEST_F(SsoSessionTest, OtherRequestsAreRejectedAndTheLoginGoesOn) {
  NotifyLog posted;
  auto session = makeSession();
  auto replies = browser(
      posted, {"/favicon.ico", "/", "/callback?code=x&state=st-1", "/?code=code-7&state=st-1"});

  EXPECT_TRUE(session->run_session());
  const auto got = replies.get();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].status, 404);
    EXPECT_EQ(got[i].body, "Reject");
    EXPECT_EQ(got[i].contentType, "text/plain; charset=utf-8");
  }
  EXPECT_EQ(got[3].status, 200);
  EXPECT_EQ(session->info()._rest.ssoCode, "code-7");
}

// The port taken, or an address other than loopback: the login ends at once and no page is
// shown.
TEST_F(SsoSessionTest, ListenerThatCannotOpenEndsTheLoginAtOnce) {
  const int occupant = socket(AF_INET, SOCK_STREAM, 0);
  const int reuse = 1;  // the connections of earlier tests may linger in TIME_WAIT
  setsockopt(occupant, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8888);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(occupant, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(occupant, 1), 0);

  struct Row {
    const char* what;
    std::string redirectUri;
    const char* logged;
  };
  const std::vector<Row> rows{{"port taken", kRedirectUri, "exception: "},
                              {"not loopback", "http://0.0.0.0:8889", "loopback address only"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NotifyLog posted;
    foundation::LogCapture log;
    auto session = makeSession("client-1", "", "", row.redirectUri);
    EXPECT_FALSE(session->listener().isOpen());
    EXPECT_TRUE(log.contains(row.logged));

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(session->run_session());
    EXPECT_LT(timer.elapsed(), 5000);  // the wait limit is 20 s
    EXPECT_TRUE(log.contains("Authorization failed for: QELT"));
    EXPECT_TRUE(postedBefore(posted).empty()) << "no authorisation URI";
  }
  close(occupant);
}

TEST_F(SsoSessionTest, NoRedirectWithinTheBoundFailsTheLoginAndClosesTheWebWindow) {
  setSsoWaitLimit(std::chrono::milliseconds(400));
  NotifyLog posted;
  foundation::LogCapture log;
  auto session = makeSession();
  // The main thread keeps turning its events while it waits.
  bool timerRan = false;
  QTimer::singleShot(50, [&] { timerRan = true; });

  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(session->run_session());
  EXPECT_GE(timer.elapsed(), 400);
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_TRUE(timerRan);
  EXPECT_TRUE(log.contains("Authorization failed for: QELT"));
  const auto objects = posted.waitFor(2);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_TRUE(objects[0]);
  EXPECT_FALSE(objects[1]);

  // A redirect that comes too late is refused and stores nothing.
  const Reply late = browse("/?code=late&state=st-1");
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(session->info()._rest.ssoCode, "earlier-code");
}

TEST_F(SsoSessionTest, EmptyClientKeySkipsTheSession) {
  NotifyLog posted;
  foundation::LogCapture log;
  auto session = makeSession("", "secret");
  EXPECT_FALSE(session->run_session());
  EXPECT_TRUE(log.contains(
      "Authorization: Skipped: QELT session sample because app key or secret is empty. Please "
      "see instructions."));
  EXPECT_TRUE(postedBefore(posted).empty());
}

// A token endpoint on loopback that answers the exchange with `status` and `body`, and keeps
// what it received.
class TokenEndpoint {
 public:
  TokenEndpoint(int status, std::string body)
      : url_("http://127.0.0.1:" + std::to_string(freePort()) + "/token"), listener_(url_) {
    listener_.support([this, status, body](web::http::http_request request) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = request.extract_utf8string(true).get();
      }
      request.reply(status, body, "application/json");
    });
    listener_.open().wait();
  }
  ~TokenEndpoint() { listener_.close().wait(); }
  const std::string& url() const { return url_; }
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::string url_;
  web::http::experimental::listener::http_listener listener_;
  std::mutex mutex_;
  std::string received_;
};

// With a client secret the code is exchanged by the client; the browser has its "Done" and the
// web window is closed either way, the outcome waits for the token endpoint.
TEST_F(SsoSessionTest, ClientSecretExchangesTheCodeAtTheTokenEndpoint) {
  struct Row {
    const char* what;
    int status;
    const char* body;  // nullptr: nothing listens there
    bool authorised;
    const char* logged;
  };
  const std::vector<Row> rows{
      {"token", 200, R"({"access_token": "at-1", "token_type": "bearer"})", true, nullptr},
      {"refused code", 400, R"({"error": "invalid_grant"})", false, "oauth2_exception: "},
      {"no token endpoint", 0, nullptr, false, "http_exception: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<TokenEndpoint> endpoint;
    std::string tokenUrl = "http://127.0.0.1:" + std::to_string(freePort()) + "/token";
    if (row.body) {
      endpoint = std::make_unique<TokenEndpoint>(row.status, row.body);
      tokenUrl = endpoint->url();
    }
    NotifyLog posted;
    foundation::LogCapture log;
    auto session = makeSession("client-1", "secret-1", tokenUrl);
    auto replies = browser(posted, {"/?code=code-5&state=st-1"});

    EXPECT_EQ(session->run_session(), row.authorised);
    const auto got = replies.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "Done");
    EXPECT_EQ(session->info()._rest.ssoCode, "code-5");
    if (endpoint) {
      const std::string received = endpoint->received();
      EXPECT_NE(received.find("grant_type=authorization_code"), std::string::npos) << received;
      EXPECT_NE(received.find("code=code-5"), std::string::npos) << received;
    }
    if (row.logged) {
      EXPECT_TRUE(log.contains(row.logged));
    }
    EXPECT_EQ(log.contains("Authorization failed for: QELT"), !row.authorised);
    const auto objects = posted.waitFor(2);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_FALSE(objects[1]);
  }
}

// --- The single-sign-on branch of the pre-login, against the simulated service ---

namespace demo = qelt::testing::demo;

class SsoDispatchTest : public flows_test::FlowsTest {
 protected:
  SsoDispatchTest() {
    setSsoWaitLimit(std::chrono::seconds(20));
    // English interface: the service's refusal texts below are English.
    cfgInfo._lang.language = 1033;
    EXPECT_TRUE(saveConfig(serviceInfoToJson(cfgInfo).serialize()));
  }
  ~SsoDispatchTest() override { setSsoWaitLimit(std::nullopt); }

  // The pre-login names single sign-on for the user, with `method` and the provider's settings.
  void answerSingleSignOn(const std::string& method,
                          const std::string& redirectUri = "http://127.0.0.1:8888/") {
    qelt::testing::InjectedFailure preLogin;
    preLogin.endpoint = "auth/preLogin";
    preLogin.error = 0;
    preLogin.fieldsJson = R"({"twoFactorMethod": ")" + method +
                          R"(", "ssoEnabled": true, "sso": {"authUrl": ")" + kAuthUrl +
                          R"(", "tokenUrl": "https://idp.example.test/token",)"
                          R"( "clientId": "client-1", "clientSecret": "", "redirectUri": ")" +
                          redirectUri +
                          R"("}, "state": "st-9", "scope": "openid", "codeChallenge": "ch-9",)"
                          R"( "codeChallengeMethod": "S256"})";
    sim->injectFailure(preLogin);
  }
  // auth/loginSSO is refused, so that the test ends before a session would be used.
  void refuseLogin() {
    qelt::testing::InjectedFailure refusal;
    refusal.endpoint = "auth/loginSSO";
    refusal.error = 1005;
    refusal.fieldsJson = R"({"errorDescription": "Blocked for now", "tempLockoutDuration": 60})";
    sim->injectFailure(refusal);
  }
};

// With a password typed and the method "NONE" or "ZEQ": the browser's code and state go to
// auth/loginSSO, the password nowhere; "ZEQ" adds the mobile-app confirmation and its waiting
// message. A refusal of auth/loginSSO shows the service's text (not the blocked text) and opens
// the login window again.
TEST_F(SsoDispatchTest, LoginSendsTheRedirectsCodeAndStateWithoutThePassword) {
  for (const std::string method : {"NONE", "ZEQ"}) {
    SCOPED_TRACE(method);
    sim->clearLog();
    delete dlgLoginv2.data();
    loadConfig(cfgInfo);
    answerSingleSignOn(method);
    refuseLogin();
    AlertAnswers alerts;
    alerts.answer(appkit::kAlertFirstButtonReturn, [&method](appkit::Alert& alert) {
      manager_test::saveScreenshot(alert.window(),
                                   QString::fromStdString("sso_login_refused_" + method));
    });
    NotifyLog posted;
    auto replies = browser(posted, {"/?code=code-9&state=st-9"});

    delegate().process_preLogin(0, demo::kUser, demo::kPassword);
    processPendingEvents();
    ASSERT_EQ(replies.get().size(), 1u);

    EXPECT_EQ(endpoints(), (std::vector<std::string>{"auth/preLogin", "auth/loginSSO"}));
    const auto login = requestsTo("auth/loginSSO").at(0);
    EXPECT_EQ(login.body.find(demo::kPassword), std::string::npos);
    const auto authorization = headerValues(login, "Authorization");
    ASSERT_EQ(authorization.size(), 1u);
    EXPECT_EQ(authorization[0].rfind("SSL2 ", 0), 0u);
    EXPECT_EQ(authorization[0].find("Basic"), std::string::npos);
    const web::json::value body = bodyOf(login);
    EXPECT_EQ(body.at("code").as_string(), "code-9");
    EXPECT_EQ(body.at("state").as_string(), "st-9");
    EXPECT_EQ(body.at("redirectUri").as_string(), "http://127.0.0.1:8888");
    EXPECT_FALSE(body.has_field("token"));
    EXPECT_TRUE(body.at("clientInfo").is_null()) << "no MAC address";
    EXPECT_EQ(body.has_field("zeqNotification"), method == "ZEQ");

    // URI, nil from the listener, and for "ZEQ" the waiting message with the code of the hash.
    const auto objects = posted.waitFor(method == "ZEQ" ? 3 : 2);
    ASSERT_GE(objects.size(), 2u);
    ASSERT_TRUE(objects[0]);
    EXPECT_NE(objects[0]->find("login_hint=demo"), std::string::npos);
    EXPECT_NE(objects[0]->find("&codeChallenge=ch-9&CodeChallengeMethod=S256\nOATH2"),
              std::string::npos);
    EXPECT_FALSE(objects[1]);
    if (method == "ZEQ") {
      ASSERT_EQ(objects.size(), 3u);
      ASSERT_TRUE(objects[2]);
      const std::string digest = base64_decode(body.at("zeqNotification").at("hashes").as_string());
      ASSERT_EQ(digest.size(), 32u);
      EXPECT_NE(
          objects[2]->find(genDTBS_R(reinterpret_cast<const unsigned char*>(digest.data()), 32)),
          std::string::npos);
    }

    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0].messageText, "Blocked for now");
    ASSERT_TRUE(dlgLoginv2);
    EXPECT_FALSE(delegate().logined());
  }
}

// The browser signing in at the simulated identity provider: it opens the page posted to the web
// window, submits the password and follows the redirect to the listener. `afterRedirect` runs
// next (the phone's confirmation). Returns the listener's answer.
std::future<Reply> signIn(NotifyLog& posted, const std::string& caFile, const std::string& password,
                          std::function<void()> afterRedirect = {}) {
  return std::async(std::launch::async, [&posted, caFile, password, afterRedirect] {
    const auto objects = posted.waitOffMainThread(1);
    if (objects.empty() || !objects[0]) return Reply{};
    const std::string page = objects[0]->substr(0, objects[0]->find('\n'));
    const auto shown = qelt::testing::httpsRequest(page, "GET", {}, "", caFile);
    if (shown.status != 200) return Reply{shown.status, shown.body, "sign-in page"};
    const web::uri authorize(page);
    const auto signedIn = qelt::testing::httpsRequest(
        "https://" + authorize.host() + ":" + std::to_string(authorize.port()) + authorize.path(),
        "POST", {{"Content-Type", "application/x-www-form-urlencoded"}},
        authorize.query() + "&password=" + web::uri::encode_data_string(password), caFile);
    if (signedIn.status != 302) return Reply{signedIn.status, signedIn.body, "sign-in"};
    const web::uri redirect(signedIn.header("Location"));
    Reply reply = browse("/?" + redirect.query());
    if (afterRedirect) afterRedirect();
    return reply;
  });
}

// The accounts that sign in at the identity provider, logged in through the pre-login: the
// password goes to the provider's page only, auth/loginSSO carries the redirect's code and state,
// the session is stored with single sign-on on and the token is registered. With a client secret
// the client first exchanges the code at the provider's token endpoint.
TEST_F(SsoDispatchTest, SignsInAtTheIdentityProviderAndLogsIn) {
  namespace sso1 = qelt::testing::sso1;
  namespace sso2 = qelt::testing::sso2;
  struct Row {
    const char* user;
    const char* password;
    const char* clientSecret;
    bool phone;
  };
  // The token endpoint is on the service's listener, under its test CA.
  env.set("SSL_CERT_FILE", sim->caFile());
  for (const Row& row :
       {Row{sso1::kUser, sso1::kPassword, "", false}, Row{sso2::kUser, sso2::kPassword, "", true},
        Row{sso1::kUser, sso1::kPassword, "client-secret-1", false}}) {
    SCOPED_TRACE(std::string(row.user) + (*row.clientSecret ? " with a client secret" : ""));
    sim->clearLog();
    delegate().logoutQelt(nullptr);
    processPendingEvents();
    sim->setSsoClient(row.user, "qeltkit-sim-client", row.clientSecret);
    AlertAnswers alerts;  // none expected
    foundation::LogCapture log;
    NotifyLog posted;
    auto browser = signIn(posted, sim->caFile(), row.password, [&, phone = row.phone] {
      if (phone) {
        EXPECT_TRUE(sim->confirmMobile(10000));
      }
    });

    delegate().process_preLogin(0, row.user, "typed-but-unused");
    const Reply redirected = browser.get();
    processPendingEvents();

    EXPECT_EQ(redirected.status, 200) << redirected.contentType << ": " << redirected.body;
    EXPECT_EQ(redirected.body, "Done");
    EXPECT_TRUE(delegate().logined());
    EXPECT_TRUE(alerts.shown().empty());
    const auto sent = endpoints();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "auth/preLogin");
    EXPECT_EQ(sent[1], "auth/loginSSO");
    EXPECT_EQ(sent[2], "credentials/list");
    const auto login = requestsTo("auth/loginSSO").at(0);
    EXPECT_EQ(login.body.find("typed-but-unused"), std::string::npos);
    EXPECT_EQ(bodyOf(login).has_field("zeqNotification"), row.phone);
    const ServiceInfo info = stored();
    EXPECT_TRUE(info._rest.ssoEnabled);
    EXPECT_EQ(info._rest.ssoCode, bodyOf(login).at("code").as_string());
    EXPECT_FALSE(info._rest.accessToken.empty());
    EXPECT_TRUE(registeredItems());
    EXPECT_FALSE(log.contains("exception"));
  }
  const auto activity = sim->idpActivity();
  EXPECT_EQ(std::count_if(activity.begin(), activity.end(),
                          [](const qelt::testing::IdpEvent& e) { return e.event == "signedIn"; }),
            3);
}

TEST_F(SsoDispatchTest, InvalidRedirectUriOpensTheLoginWindowAndNoListener) {
  loadConfig(cfgInfo);
  answerSingleSignOn("NONE", "http://[not a uri");
  AlertAnswers alerts;  // none expected
  foundation::LogCapture log;
  NotifyLog posted;
  delegate().process_preLogin(0, demo::kUser, demo::kPassword);
  processPendingEvents();

  EXPECT_TRUE(log.contains("Error Message: Invali redirectUri"));
  EXPECT_TRUE(dlgLoginv2);
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_EQ(endpoints(), std::vector<std::string>{"auth/preLogin"});
  EXPECT_THROW(browse("/"), web::http::http_exception) << "nothing listens on the port";
}

TEST_F(SsoDispatchTest, FailedAuthorisationOpensTheLoginWindowWithoutALoginRequest) {
  // Only a forged redirect comes: it is refused, and the wait runs out.
  setSsoWaitLimit(std::chrono::milliseconds(1500));
  loadConfig(cfgInfo);
  answerSingleSignOn("NONE");
  AlertAnswers alerts;  // none expected
  NotifyLog posted;
  auto replies = browser(posted, {"/?code=code-9&state=forged"});
  delegate().process_preLogin(0, demo::kUser, demo::kPassword);
  processPendingEvents();
  ASSERT_EQ(replies.get().size(), 1u);

  EXPECT_TRUE(dlgLoginv2);
  EXPECT_EQ(endpoints(), std::vector<std::string>{"auth/preLogin"});
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_THROW(browse("/"), web::http::http_exception) << "the listener is closed";
}

}  // namespace
