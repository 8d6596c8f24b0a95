// The credential list after a login: edge cases of the list and info answers, certificates the
// token cannot take, a missing token driver, and the access-token refresh and launch decision
// that lead to it.
#include <algorithm>
#include <filesystem>

#include "Utils/time_stamp.h"
#include "dashboard/Dashboarddlg.h"
#include "flows_fixture.h"
#include "login/Loginv2dlg.h"
#include "platform/foundation/log.h"

namespace flows_test {
namespace {

using manager_test::AlertAnswers;
using manager_test::PostedNotifications;
using manager_test::processPendingEvents;
using qelt::testing::InjectedFailure;
using web::json::value;

class CredentialListTest : public FlowsTest {
 protected:
  // A logged-in session in the file (through the password login), the dashboard closed again
  // and the service's log emptied.
  void SetUp() override {
    AlertAnswers none;
    loginDemo();
    ASSERT_TRUE(delegate().logined());
    processPendingEvents();
    delete dlgDashboard.data();
    session = stored();
    ASSERT_EQ(session._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
    sim->clearLog();
  }

  void inject(const std::string& endpoint, int error, const std::string& fields) {
    InjectedFailure f;
    f.endpoint = endpoint;
    f.error = error;
    f.fieldsJson = fields;
    sim->injectFailure(f);
  }
  // A credentials/list answer naming these credentials.
  void injectList(const std::vector<std::string>& ids) {
    value certs = value::array();
    for (size_t i = 0; i < ids.size(); ++i) {
      certs[i]["credentialID"] = value::string(ids[i]);
      certs[i]["version"] = value::number(7);
    }
    value fields;
    fields["certs"] = certs;
    inject("credentials/list", 0, fields.serialize());
  }
  // A credentials/info answer of one stored credential with `certificate` as its first
  // certificate text.
  void injectInfo(const CertInfo& cert, const std::string& certificate) {
    value fields;
    fields["authMode"] = value::string(cert.authMode);
    fields["SCAL"] = value::number(cert.SCAL);
    fields["multisign"] = value::number(cert.MaxAllow);
    fields["cert"]["certificates"][0] = value::string(certificate);
    fields["cert"]["thumbprint"] = value::string(cert.thumbprint);
    fields["cert"]["subjectDN"] = value::string(cert.subjectDN);
    inject("credentials/info", 0, fields.serialize());
  }
  static size_t notificationsIn(const foundation::LogCapture& log) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("showNotification isRunning") != std::string::npos;
    });
  }

  ServiceInfo session;
};

// An empty certs array counts as a valid answer: no info request follows, and the token is still
// registered with zero items, where a missing certs field is a failed call in the row test below.
TEST_F(CredentialListTest, NoCredentialsRegistersAnEmptyTokenAndOpensTheDashboard) {
  injectList({});
  delegate().process_list();

  EXPECT_EQ(endpoints(), std::vector<std::string>{"credentials/list"});
  EXPECT_TRUE(stored()._certs.certs.empty());
  const auto items = registeredItems();
  // registeredItems() is an empty optional only when no token configuration exists, as the
  // missing-driver test expects; here there is a configuration, and its item list is empty.
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  processPendingEvents();
  EXPECT_TRUE(dlgDashboard);
}

TEST_F(CredentialListTest, AnInfoErrorSkipsThatCredentialOnly) {
  injectList({demo::kRsaPin, demo::kP256Pin});
  // This entry sets only a delay, so it takes up the first info call without changing that answer,
  // and the error queued next reaches the second call.
  InjectedFailure first;  // the first info answers normally
  first.endpoint = "credentials/info";
  first.delayMs = 1;
  sim->injectFailure(first);
  // The service's errorDescription for the second credential comes back as a token notification,
  // not an alert, and the flow goes on with the rest.
  inject("credentials/info", 1007, R"({"errorDescription": "Unknown credential"})");
  PostedNotifications posted("QeltTokenNotify");

  delegate().process_list();

  const ServiceInfo info = stored();
  // The failing P-256 credential is dropped rather than stored with empty fields, so only the RSA
  // one is left.
  ASSERT_EQ(info._certs.certs.size(), 1u);
  EXPECT_EQ(info._certs.certs[0].agreementUUID, demo::kRsaPin);
  EXPECT_EQ(info._certs.certs[0].version, 7);  // the list's version, not the certificate's
  EXPECT_TRUE(posted.received(std::string("Unknown credential")));
  const auto items = registeredItems();
  ASSERT_TRUE(items);
  // One stored credential gives two registered items, the same count the single-certificate tests
  // below expect.
  EXPECT_EQ(items->size(), 2u);
  processPendingEvents();
  EXPECT_TRUE(dlgDashboard);
}

TEST_F(CredentialListTest, ACertificateBrokenIntoLinesIsStoredAsOneLine) {
  const CertInfo& cert = session._certs.certs[0];
  std::string broken;
  // Splits the one-line DER text into 64-character lines, each ending in a newline; a
  // 130-character text gives lines of 64, 64 and 2 characters.
  for (size_t at = 0; at < cert.derEncode.size(); at += 64)
    broken += cert.derEncode.substr(at, 64) + "\n";
  // Fails only when derEncode is empty, since every chunk gets a newline.
  ASSERT_NE(broken.find('\n'), std::string::npos);
  injectList({cert.agreementUUID});
  injectInfo(cert, broken);

  delegate().process_list();

  const ServiceInfo info = stored();
  ASSERT_EQ(info._certs.certs.size(), 1u);
  // The flow strips the newlines, so the stored text equals the original one-line text byte for
  // byte.
  EXPECT_EQ(info._certs.certs[0].derEncode, cert.derEncode);
  const auto items = registeredItems();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 2u);
}

TEST_F(CredentialListTest, ACertificateThatIsNotDerStopsTheItemsButNotTheLogin) {
  const CertInfo& good = session._certs.certs[0];
  const CertInfo& bad = session._certs.certs[1];
  // The third credential gets no injected info answer, so the simulator's normal answer is used
  // for it.
  injectList({good.agreementUUID, bad.agreementUUID, session._certs.certs[2].agreementUUID});
  injectInfo(good, good.derEncode);
  injectInfo(bad, "bm90IGEgY2VydGlmaWNhdGU=");  // "not a certificate"
  PostedNotifications posted("QeltTokenNotify");

  delegate().process_list();

  // Three credentials are stored but only two items are registered: item building stops at the bad
  // certificate, so the third credential adds none even though it was fetched.
  EXPECT_EQ(stored()._certs.certs.size(), 3u);  // the file keeps every fetched certificate
  const auto items = registeredItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // The good certificate's second item is labelled with its thumbprint.
  EXPECT_EQ((*items)[1]->label(), good.thumbprint);
  // The parse failure reaches the user as a token notification; the dashboard still opens and the
  // session stays logged in.
  EXPECT_TRUE(posted.received(L("_SecCertificateCreateWithData_FAILED_")));
  processPendingEvents();
  EXPECT_TRUE(dlgDashboard);
  EXPECT_TRUE(delegate().logined());
}

TEST_F(CredentialListTest, MissingOrEmptyCertificatesAreSkippedWithALogLine) {
  const CertInfo& cert = session._certs.certs[0];
  // The same id is used three times, and each info call takes the next queued answer in order: no
  // certificates, one empty certificate, then a valid one.
  injectList({cert.agreementUUID, cert.agreementUUID, cert.agreementUUID});
  inject("credentials/info", 0, R"({"cert": {"certificates": []}})");
  inject("credentials/info", 0, R"({"cert": {"certificates": [""]}})");
  injectInfo(cert, cert.derEncode);
  foundation::LogCapture log;

  delegate().process_list();

  // There is one log line for each skipped answer, and no alert or notification is asserted.
  EXPECT_TRUE(log.contains("creInfo: CERTIFICATION IS EMPTY"));
  EXPECT_TRUE(log.contains("derEncode: Invalid"));
  // Only the valid answer is kept, and it replaces the three credentials stored by the login.
  EXPECT_EQ(stored()._certs.certs.size(), 1u);
}

TEST_F(CredentialListTest, AListErrorShowsTheServiceTextAndKeepsTheStoredList) {
  // A non-zero error with a description: the description becomes the alert text word for word and
  // is also logged.
  inject("credentials/list", 1003, R"({"errorDescription": "The access token has expired"})");
  AlertAnswers alerts;
  // Answers the alert with its first button and saves a screenshot of it while it is shown.
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& alert) {
    manager_test::saveScreenshot(alert.window(), "flows_list_error");
  });
  foundation::LogCapture log;

  delegate().process_list();

  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, "The access token has expired");
  EXPECT_TRUE(log.contains("Error Message: The access token has expired"));
  // After a list error no info request is made, and the stored credentials stay as the login left
  // them.
  EXPECT_EQ(endpoints(), std::vector<std::string>{"credentials/list"});
  EXPECT_EQ(stored()._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
  processPendingEvents();
  EXPECT_FALSE(dlgDashboard);
}

// A success code on an answer that lacks what the flow stores is a failed call: the service-error
// alert, the stored session and credentials kept, the token left registered, and no request
// made afterwards (none with an empty Bearer token).
TEST_F(CredentialListTest, SuccessAnswersLackingWhatTheFlowStoresAreFailedCalls) {
  // Selects which delegate entry point makes the failing request for a row.
  enum class Flow { login, refresh, list };
  struct Row {
    const char* what;
    Flow flow;
    const char* endpoint;
    const char* fields;
  };
  const std::vector<Row> rows{
      {"login without accessToken", Flow::login, "auth/login",
       R"({"refreshToken": "R-new", "expiresIn": 3600})"},
      {"login with a numeric accessToken", Flow::login, "auth/login",
       R"({"accessToken": 12345, "refreshToken": "R-new", "expiresIn": 3600})"},
      {"login with an empty accessToken", Flow::login, "auth/login",
       R"({"accessToken": "", "refreshToken": "R-new"})"},
      {"refresh without accessToken", Flow::refresh, "auth/login", R"({"expiresIn": 3600})"},
      {"refresh with an object accessToken", Flow::refresh, "auth/login",
       R"({"accessToken": {"value": "A-new"}, "expiresIn": 3600})"},
      {"list without certs", Flow::list, "credentials/list", "{}"},
      {"list whose certs is no array", Flow::list, "credentials/list",
       R"({"certs": {"credentialID": "demo-rsa-pin"}})"},
  };
  // value_or turns "nothing registered" into an empty list, so this assertion needs the token
  // registered by SetUp and gives a count that each row must leave unchanged.
  const size_t registeredBefore = registeredItems().value_or(TKTokenKeychainItems()).size();
  ASSERT_GT(registeredBefore, 0u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Deletes any login window left from the row before, so each row's dlgLoginv2 state begins
    // without it.
    delete dlgLoginv2.data();
    inject(row.endpoint, 0, row.fields);
    // Declared inside the loop so that alerts.shown() counts only this row's alert.
    AlertAnswers alerts;
    alerts.answer(appkit::kAlertFirstButtonReturn);

    switch (row.flow) {
      case Flow::login:
        loginDemo();
        break;
      case Flow::refresh:
        delegate().process_refreshAccessToken();
        break;
      case Flow::list:
        delegate().process_list();
        break;
    }
    processPendingEvents();

    ASSERT_EQ(alerts.shown().size(), 1u);
    const std::string shown = alerts.shown()[0].messageText;
    // None of these answers carries an errorDescription, so the alert falls back to the generic
    // unknown-error text.
    EXPECT_EQ(shown, L("_UNKNOW_"));
    // Only the failing endpoint is called: a broken login or refresh is never followed by a list,
    // and a broken list is never followed by info calls.
    EXPECT_EQ(endpoints(), std::vector<std::string>{row.endpoint});
    // Checks every request in this row's log, the failing one included, for an Authorization
    // header that is "Bearer " with no token after it.
    for (const auto& request : sim->requestLog())
      for (const std::string& value : headerValues(request, "Authorization"))
        EXPECT_NE(value, "Bearer ");
    const ServiceInfo info = stored();
    EXPECT_EQ(info._rest.accessToken, session._rest.accessToken);
    EXPECT_EQ(info._rest.refreshToken, session._rest.refreshToken);
    EXPECT_EQ(info._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
    EXPECT_EQ(registeredItems().value_or(TKTokenKeychainItems()).size(), registeredBefore);
    EXPECT_FALSE(dlgDashboard);
    // Empties the log so the next row's endpoints() and request scan see only that row.
    sim->clearLog();
  }
}

TEST_F(CredentialListTest, ListWithoutAnswerDoesNothingFurther) {
  InjectedFailure status;
  status.endpoint = "credentials/list";
  // An HTTP failure status instead of a service error code; the test expects no alert for it.
  status.httpStatus = 503;
  sim->injectFailure(status);
  AlertAnswers alerts;  // none expected
  foundation::LogCapture log;

  delegate().process_list();

  // The response is logged, but nothing is stored, no alert is shown and no dashboard opens.
  EXPECT_TRUE(log.contains("RESPONSE {list}"));
  EXPECT_EQ(stored()._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
  processPendingEvents();
  EXPECT_FALSE(dlgDashboard);
}

TEST_F(CredentialListTest, WithoutTheTokenDriverNothingIsRegisteredAndTheMenuStays) {
  // Cleared first, so a false value afterwards shows that the failed registration never set it,
  // rather than the flag being left over from SetUp's login.
  AppDelegateTestAccess::setLogined(delegate(), false);
  // Registers the driver under the environment root at the no-driver path and then removes every
  // configuration, so the flow's add call fails.
  TKTokenDriverConfiguration::registerInstalledDriver(token_registration::kDriverClassID,
                                                      "QeltToken.so", env.root() + "/no-driver");
  token_registration::removeTokenConfigurations();
  foundation::LogCapture log;

  delegate().process_list();

  // The failure is logged with the localized registration message after the call's name.
  EXPECT_TRUE(log.contains("addTokenConfigurationForTokenInstanceID: " + L("_QELT_REG_")));
  // False means no configuration exists at all, not a configuration with an empty item list.
  EXPECT_FALSE(registeredItems());
  EXPECT_FALSE(delegate().logined());
  processPendingEvents();
  EXPECT_FALSE(dlgDashboard);
  // The certificates are stored all the same.
  EXPECT_EQ(stored()._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
}

TEST_F(CredentialListTest, ATokenConfigurationThatCannotBeWrittenIsNoLogin) {
  AppDelegateTestAccess::setLogined(delegate(), false);
  token_registration::removeTokenConfigurations();
  // A file where the driver's folder of token configurations belongs.
  const std::string driverFolder =
      TKTokenDriverConfiguration::registryDirectory() + "/" + token_registration::kDriverClassID;
  // An empty plain file now takes the place of the driver's configuration folder, so writing a
  // configuration under it fails.
  std::filesystem::remove_all(driverFolder);
  qelt_test::IsolatedEnvironment::writeFile(driverFolder, "");
  foundation::LogCapture log;

  delegate().process_list();

  EXPECT_TRUE(log.contains("addTokenConfigurationForTokenInstanceID: " + L("_QELT_REG_")));
  EXPECT_FALSE(delegate().logined());
  processPendingEvents();
  EXPECT_FALSE(dlgDashboard);
}

TEST_F(CredentialListTest, RefreshStoresTheNewTokenThenLists) {
  const time_t before = std::time(nullptr);
  delegate().process_refreshAccessToken();

  std::vector<std::string> expected{"auth/login", "credentials/list"};
  // One info call per demo credential follows the refresh and the list.
  expected.insert(expected.end(), demo::kCredentialCount, "credentials/info");
  EXPECT_EQ(endpoints(), expected);
  // The refresh goes to auth/login and sends the refresh token, not the access token, as the
  // bearer.
  const auto refresh = requestsTo("auth/login").at(0);
  EXPECT_EQ(headerValues(refresh, "Authorization"),
            std::vector<std::string>{"Bearer " + session._rest.refreshToken});
  EXPECT_FALSE(bodyOf(refresh).has_field("zeqNotification"));
  const ServiceInfo info = stored();
  // A new access token is stored while the refresh token is kept unchanged, and the lifetime comes
  // from the answer.
  EXPECT_NE(info._rest.accessToken, session._rest.accessToken);
  EXPECT_EQ(info._rest.refreshToken, session._rest.refreshToken);
  EXPECT_EQ(info._rest.lifeTime, demo::kExpiresIn);
  EXPECT_GE(std::difftime(string2Time(info._rest.loginedTime), before), -1.0);
  // The list is sent with the new access token, so the token is stored before listing starts.
  for (const auto& list : requestsTo("credentials/list"))
    EXPECT_EQ(headerValues(list, "Authorization"),
              std::vector<std::string>{"Bearer " + info._rest.accessToken});
  processPendingEvents();
  EXPECT_TRUE(dlgDashboard);
}

TEST_F(CredentialListTest, RefusedRefreshAsksForALoginNowAndAtTheNextLaunch) {
  // Saved as false so that, after the refusal, a true value in the file shows the flow set it for
  // the next launch.
  session._cache.requireLogin = false;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(session).serialize()));
  inject("auth/login", 3003, R"({"errorDescription": "The refresh token has expired"})");
  AlertAnswers alerts;
  alerts.answer(appkit::kAlertFirstButtonReturn);

  delegate().process_refreshAccessToken();

  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, "The refresh token has expired");
  EXPECT_TRUE(stored()._cache.requireLogin);
  // A refused refresh makes no list call; the login window is opened instead.
  EXPECT_EQ(endpoints(), std::vector<std::string>{"auth/login"});
  processPendingEvents();
  ASSERT_TRUE(dlgLoginv2);
  EXPECT_TRUE(dlgLoginv2->isWindowVisible());
}

TEST_F(CredentialListTest, RefreshWithoutAnAnswerChangesNothing) {
  // Raw file text; comparing the bytes afterwards shows that nothing was written at all.
  const std::string before = qelt_test::IsolatedEnvironment::readFile(configFilePath());
  InjectedFailure status;
  status.endpoint = "auth/login";
  status.httpStatus = 500;
  sim->injectFailure(status);
  AlertAnswers alerts;  // none expected

  delegate().process_refreshAccessToken();

  EXPECT_EQ(qelt_test::IsolatedEnvironment::readFile(configFilePath()), before);
  processPendingEvents();
  // A failed HTTP status opens neither the login window nor the dashboard.
  EXPECT_FALSE(dlgLoginv2);
  EXPECT_FALSE(dlgDashboard);
}

// A few rows of the launch decision through the delegate's launch, read from what the service
// received.
struct LaunchRow {
  const char* what;
  // Written into _cache.owner_timeCache; the rows use 15, -1 (named "no limit") and 0.
  int32_t ownerTimeCache;
  // Converted by stampAgo into the stored login time.
  long loggedInSecondsAgo;
  std::vector<std::string> firstRequests;  // empty: nothing is sent
};

// Lets gtest print a row by its description instead of its raw bytes.
void PrintTo(const LaunchRow& row, std::ostream* out) { *out << row.what; }

class LaunchWithStoredSessionTest : public CredentialListTest,
                                    public ::testing::WithParamInterface<LaunchRow> {};

TEST_P(LaunchWithStoredSessionTest, ReusesRefreshesOrAsksForALogin) {
  const LaunchRow& row = GetParam();
  ServiceInfo info = session;
  // Set to false so that only the cache value and the login age decide the launch.
  info._cache.requireLogin = false;
  info._cache.owner_timeCache = row.ownerTimeCache;
  info._rest.loginedTime = stampAgo(row.loggedInSecondsAgo);
  ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  // Cleared so that a true value after launch comes from the launch decision itself.
  AppDelegateTestAccess::setLogined(delegate(), false);
  AlertAnswers alerts;  // none expected

  delegate().applicationDidFinishLaunching();
  processPendingEvents();

  const auto called = endpoints();
  // Compares only the leading requests, since the list is followed by info calls the rows do not
  // spell out.
  ASSERT_GE(called.size(), row.firstRequests.size());
  EXPECT_EQ(std::vector<std::string>(called.begin(), called.begin() + row.firstRequests.size()),
            row.firstRequests);
  // An empty firstRequests means the launch asks for a login: no request is sent, the login window
  // opens, there is no dashboard and the session is not logged in.
  const bool loginExpected = row.firstRequests.empty();
  EXPECT_EQ(called.empty(), loginExpected);
  EXPECT_EQ(static_cast<bool>(dlgLoginv2), loginExpected);
  EXPECT_EQ(static_cast<bool>(dlgDashboard), !loginExpected);
  EXPECT_EQ(delegate().logined(), !loginExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchWithStoredSessionTest,
    ::testing::Values(LaunchRow{"cache 15, 10 minutes ago", 15, 600, {"credentials/list"}},
                      LaunchRow{"no limit, token older than its life",
                                -1,
                                7200,
                                {"auth/login", "credentials/list"}},
                      LaunchRow{"cache 0, logged in before", 0, 60, {}}),
    [](const ::testing::TestParamInfo<LaunchRow>& info) {
      // gtest accepts only letters, digits and underscores in names, so every other character
      // becomes '_'; "cache 15, 10 minutes ago" becomes "cache_15__10_minutes_ago".
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace flows_test
