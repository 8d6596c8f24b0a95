// The dashboard's account page against the simulated service: the owner's password change and its
// refusals, the two-step e-mail change, the password caching that decides the next launch, and
// the language switch. Every message the page shows is answered by the test.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>
#include <ctime>
#include <memory>
#include <set>

#include "Utils/code_tables.h"
#include "dashboard/Dashboarddlg.h"
#include "dashboard/ManagerView.h"
#include "flows_fixture.h"
#include "login/Loginv2dlg.h"
#include "platform/appkit/relaunch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"
#include "session/launch_decision.h"

namespace {

using flows_test::L;
using manager_test::AlertAnswers;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;
using manager_test::saveScreenshot;
namespace demo = qelt::testing::demo;

// Member names of a JSON object body, in a set, so the comparisons ignore member order. as_object
// throws when the body is not an object.
std::set<std::string> keysOf(const web::json::value& body) {
  std::set<std::string> keys;
  for (const auto& member : body.as_object()) keys.insert(member.first);
  return keys;
}

class ManagerViewTest : public flows_test::FlowsTest {
 protected:
  // The interface language of the page ("en" or "vi"): the configuration file's language, which
  // every read of the file passes on to the preferred languages.
  static void useLanguage(const std::string& language) {
    // Starts from whatever the file holds, so only the language changes; the session and the cache
    // settings survive.
    ServiceInfo info;
    loadConfig(info);  // a missing file leaves the defaults
    // Any value other than "vi" stores 1033.
    info._lang.language = language == "vi" ? 1066 : 1033;
    saveConfig(serviceInfoToJson(info).serialize());
    // Reading the file again is what passes the stored language on to the preferred languages; the
    // ASSERT checks that the hand-off happened.
    loadConfig(info);
    ASSERT_EQ(foundation::interfaceLanguage(), language);
  }

  // Logs the demo owner in (the session lands in the configuration file), then opens the page.
  void loginAndOpenPage() {
    // The language is stored before logging in, so login messages and the page use the same
    // language.
    useLanguage(language);
    loginDemo();
    ASSERT_TRUE(delegate().logined());
    processPendingEvents();
    // Clears the service's log after the login, so requestsTo and endpoints see only the requests
    // the page makes.
    sim->clearLog();
    openPage();
  }

  void openPage() {
    // Reapplied here because some tests call openPage without logging in, and NextLaunchTest
    // depends on a fresh page reading the file.
    useLanguage(language);
    page = std::make_unique<ManagerView>();
    QWidget* view = page->view();
    // A fixed size, then show and event processing, so layout and show events have run before the
    // widgets are read or captured.
    view->resize(620, 460);
    view->show();
    processPendingEvents();
  }

  // Runs `action` and returns the texts of the messages it showed (each answered with OK; a
  // picture of each is saved when `picture` is given).
  std::vector<std::string> messagesOf(const std::function<void()>& action, int expected = 1,
                                      const QString& picture = QString()) {
    // Messages already shown are skipped, so the result holds only what `action` produced.
    const size_t before = alerts.shown().size();
    // One answer is queued per expected message. Screenshots are named `picture`, then `picture` +
    // "1", "2", and so on; for example "x", "x1".
    for (int i = 0; i < expected; ++i)
      alerts.answer(1000, [picture, i](appkit::Alert& alert) {
        if (!picture.isEmpty())
          saveScreenshot(alert.window(), i == 0 ? picture : picture + QString::number(i));
      });
    action();
    processPendingEvents();
    std::vector<std::string> texts;
    for (size_t i = before; i < alerts.shown().size(); ++i)
      texts.push_back(alerts.shown()[i].informativeText);
    // A queued answer left unused means the action showed fewer messages than `expected`.
    EXPECT_EQ(alerts.pending(), 0u) << "fewer messages than expected";
    return texts;
  }

  void fillPasswords(const std::string& oldPw, const std::string& newPw,
                     const std::string& confirmPw) {
    page->tfOldPw->setText(QString::fromStdString(oldPw));
    page->tfNewPw->setText(QString::fromStdString(newPw));
    page->tfConfirmNewPw->setText(QString::fromStdString(confirmPw));
  }
  bool passwordFieldsEmpty() const {
    return page->tfOldPw->text().isEmpty() && page->tfNewPw->text().isEmpty() &&
           page->tfConfirmNewPw->text().isEmpty();
  }

  // Read by loginAndOpenPage and openPage; a test sets it before either call to get the Vietnamese
  // page.
  std::string language = "en";
  AlertAnswers alerts;
  std::unique_ptr<ManagerView> page;
};

TEST_F(ManagerViewTest, PasswordChangeSendsItsBodyAndTheNewPasswordLogsIn) {
  loginAndOpenPage();
  const std::string newPassword = "Neu#Passwort-2027";
  fillPasswords(demo::kPassword, newPassword, newPassword);

  EXPECT_EQ(messagesOf([&] { page->btnSubmit->click(); }, 1, "account-password-ok-en"),
            std::vector<std::string>{L("_CHANGEPW_OK_")});
  // A successful change empties all three fields.
  EXPECT_TRUE(passwordFieldsEmpty());
  const auto sent = requestsTo("owner/changePassword");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = bodyOf(sent[0]);
  // Exactly these four members: no confirmation field or other extra member is sent.
  EXPECT_EQ(keysOf(body), (std::set<std::string>{"lang", "oldPassword", "newPassword", "profile"}));
  EXPECT_EQ(body.at("oldPassword").as_string(), demo::kPassword);
  EXPECT_EQ(body.at("newPassword").as_string(), newPassword);
  // The upper-case "EN" is derived from the stored language 1033.
  EXPECT_EQ(body.at("lang").as_string(), "EN");  // from the stored language
  const auto bearer = headerValues(sent[0], "Authorization");
  ASSERT_EQ(bearer.size(), 1u);
  // The header is the word "Bearer" followed by the access token stored by the login.
  EXPECT_EQ(bearer[0], "Bearer " + stored()._rest.accessToken);

  // The service now takes the new password, and the old one no more.
  AppDelegateTestAccess::setLogined(delegate(), false);
  delegate().process_LoginWithUserPW(0, demo::kUser, newPassword);
  EXPECT_TRUE(delegate().logined());
  AppDelegateTestAccess::setLogined(delegate(), false);
  // Answers the message the refused login with the old password shows.
  alerts.answer(1000);
  delegate().process_LoginWithUserPW(0, demo::kUser, demo::kPassword);
  processPendingEvents();
  EXPECT_FALSE(delegate().logined());
}

// The page's three calls send the word "Bearer" and the stored access token, whatever token
// type the configuration file holds.
TEST_F(ManagerViewTest, CallsSendBearerWhateverTheStoredTokenType) {
  loginAndOpenPage();
  ServiceInfo info = stored();
  // A stored token type other than Bearer, to show that the header ignores it.
  info._rest.tokenType = "MAC";
  ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  const std::string expected = "Bearer " + info._rest.accessToken;

  fillPasswords(demo::kPassword, "Other#Secret-1", "Other#Secret-1");
  // All fields are filled, so each button passes its field checks and reaches the service.
  page->tfNewEmailAddr->setText(QStringLiteral("new.owner@example.org"));
  page->tfOldEmailOTP->setText(QStringLiteral("123456"));
  page->tfNewEmailOTP->setText(QStringLiteral("654321"));
  const std::pair<QPushButton*, const char*> calls[] = {{page->btnSubmit, "owner/changePassword"},
                                                        {page->btnSubmitEmail, "owner/changeEmail"},
                                                        {page->btnConfirmOTP, "owner/changeEmail"}};
  size_t sent = 0;
  // Each click is answered with one message. The last request to its endpoint must carry the
  // Bearer header.
  for (const auto& [button, endpoint] : calls) {
    messagesOf([button = button] { button->click(); });
    const auto requests = requestsTo(endpoint);
    ASSERT_FALSE(requests.empty()) << endpoint;
    EXPECT_EQ(headerValues(requests.back(), "Authorization"), std::vector<std::string>{expected})
        << endpoint;
    ++sent;
  }
  // Since loginAndOpenPage cleared the log, exactly one request per button means no retries or
  // extra calls.
  EXPECT_EQ(sim->requestLog().size(), sent);
}

TEST_F(ManagerViewTest, PasswordChangeChecksItsFieldsInOrderAndSendsNothingWhenOneFails) {
  // No login: the field checks run before any request, so no session is needed to reach them.
  openPage();
  struct Row {
    std::string oldPw, newPw, confirmPw;
    const char* key;
  } rows[] = {{"", "", "", "_ENTER_OLDPW_"},
              {"", "a", "a", "_ENTER_OLDPW_"},
              {"old", "", "a", "_ENTER_NEWPW_"},
              {"old", "a", "", "_ENTER_CONF_NEWPW_"},
              {"old", "Secret1", "secret1", "_PW_NOTMATCH_"},  // case matters
              {"old", "a ", "a", "_PW_NOTMATCH_"}};            // nothing is trimmed
  for (const Row& row : rows) {
    fillPasswords(row.oldPw, row.newPw, row.confirmPw);
    // Turns the key into a file-name part, for example "_ENTER_OLDPW_" → "_enter_oldpw_" →
    // "enteroldpw".
    const QString picture = QString::fromLatin1(row.key).toLower().remove('_');
    EXPECT_EQ(messagesOf([&] { page->btnSubmit->click(); }, 1, "account-check-" + picture + "-en"),
              std::vector<std::string>{L(row.key)})
        << row.key;
    // A failed check leaves the fields as typed, even the confirmation field.
    EXPECT_EQ(page->tfConfirmNewPw->text().toStdString(), row.confirmPw) << "fields are kept";
  }
  EXPECT_TRUE(requestsTo("owner/changePassword").empty());
}

// The refusals of the password change, one answer of the service per row.
TEST_F(ManagerViewTest, PasswordChangeRefusalsShowTheirMessageAndKeepTheFields) {
  loginAndOpenPage();
  // A localized template with a single number substituted, as the page formats its refusals.
  const auto format = [](const char* key, int value) {
    return foundation::formatLocalized(L(key), {std::to_string(value)});
  };
  struct Row {
    const char* what;
    std::optional<qelt::testing::InjectedFailure> failure;  // none: the wrong password itself
    std::vector<std::string> messages;
  };
  qelt::testing::InjectedFailure wrongCode, block, other, undescribed, noAnswer, closed;
  // Every injected failure targets only the password-change endpoint.
  wrongCode.endpoint = block.endpoint = other.endpoint = undescribed.endpoint = noAnswer.endpoint =
      closed.endpoint = "owner/changePassword";
  wrongCode.error = 1004;
  wrongCode.fieldsJson = R"({"remainingCounter": 2})";
  block.error = 3002;
  block.fieldsJson = R"({"tempLockoutDuration": 300})";
  other.error = 1018;
  other.fieldsJson = R"({"errorDescription": "The account is disabled"})";
  undescribed.error = 1018;
  undescribed.fieldsJson = R"({"errorDescription": null})";
  // A status 500 and a closed connection show no message; their empty vectors make messagesOf
  // queue no answer.
  noAnswer.httpStatus = 500;
  closed.closeConnection = true;
  const Row rows[] = {
      {"wrong old password", std::nullopt, {format("_INVALID_OLDPW_", 2)}},
      {"wrong code", wrongCode, {format("_INVALID_OTPCODE_", 2)}},
      {"blocked", block, {format("_TEMP_BLOCK_", 300)}},
      {"other error", other, {"The account is disabled"}},
      {"no description", undescribed, {L("_UNKNOW_")}},
      {"status 500", noAnswer, {}},
      {"connection closed", closed, {}},
  };
  const std::string newPassword = "Fresh#Secret-77";
  foundation::LogCapture log;
  for (const Row& row : rows) {
    if (row.failure) sim->injectFailure(*row.failure);
    // With an injected failure the right password is sent, so the refusal comes from the injection
    // alone. Without one, the real service refuses a wrong password.
    fillPasswords(row.failure ? demo::kPassword : "not-the-password", newPassword, newPassword);
    const QString picture =
        QString("account-password-%1-en").arg(QString(row.what).replace(' ', '-'));
    EXPECT_EQ(messagesOf([&] { page->btnSubmit->click(); }, static_cast<int>(row.messages.size()),
                         picture),
              row.messages)
        << row.what;
    // Every refusal, including no answer at all, keeps the typed passwords.
    EXPECT_EQ(page->tfOldPw->text().isEmpty(), false) << row.what;
    EXPECT_EQ(page->tfNewPw->text().toStdString(), newPassword) << row.what;
  }
  // An answer that is not JSON: the parse's exception text is shown and logged.
  qelt::testing::InjectedFailure malformed;
  malformed.endpoint = "owner/changePassword";
  malformed.malformedBody = true;
  sim->injectFailure(malformed);
  const auto shown =
      messagesOf([&] { page->btnSubmit->click(); }, 1, "account-password-malformed-en");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].empty());
  // The text shown to the user must also appear in the log.
  EXPECT_TRUE(log.contains(shown[0]));
  EXPECT_EQ(page->tfNewPw->text().toStdString(), newPassword);
  // One request for each of the seven rows plus the malformed answer, that is 8: no refusal is
  // retried.
  EXPECT_EQ(requestsTo("owner/changePassword").size(), std::size(rows) + 1);
  // The other error and the refused answer are logged; no password is.
  EXPECT_TRUE(log.contains("The account is disabled"));
  EXPECT_TRUE(log.contains("RESPONSE {changePW}"));
  // No password typed in any row may appear in the captured log, neither the old nor the new one.
  for (const std::string& secret :
       {newPassword, std::string(demo::kPassword), std::string("not-the-password")})
    EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(ManagerViewTest, EmailChangeInTwoStepsWithAWrongCodeFirst) {
  loginAndOpenPage();
  // Tab 1 is the e-mail tab; its read-only field shows the address from the configuration file.
  page->tabView->setCurrentIndex(1);
  EXPECT_EQ(page->tfOldEmailAddr->text().toStdString(), stored()._rest.owner_email);
  EXPECT_TRUE(page->tfOldEmailAddr->isReadOnly());
  saveScreenshot(page->view()->window(), "account-email-tab-en");

  // An empty new address is refused before any request, which the request count below confirms.
  EXPECT_EQ(messagesOf([&] { page->btnSubmitEmail->click(); }, 1, "account-email-empty-en"),
            std::vector<std::string>{L("_ENTER_NEWEMAIL_")});
  const std::string newAddress = "an.nguyen@example.net";
  page->tfNewEmailAddr->setText(QString::fromStdString(newAddress));
  EXPECT_EQ(messagesOf([&] { page->btnSubmitEmail->click(); }, 1, "account-email-sent-en"),
            std::vector<std::string>{L("_CHANGE_EMAIL_SENDOTP_OK_")});
  const auto step1 = requestsTo("owner/changeEmail");
  ASSERT_EQ(step1.size(), 1u);
  EXPECT_EQ(keysOf(bodyOf(step1[0])),
            (std::set<std::string>{"lang", "newEmail", "requestType", "profile"}));
  EXPECT_EQ(bodyOf(step1[0]).at("requestType").as_string(), "request");
  // The codes the simulated service sent for step 1. They are needed to complete step 2, so their
  // absence ends the test.
  const auto codes = sim->ownerEmailChangeOtps();
  ASSERT_TRUE(codes);
  // Step 1's answer gives the page the request id that step 2 sends back.
  EXPECT_FALSE(page->responseID().empty());
  EXPECT_EQ(page->tfNewEmailAddr->text().toStdString(), newAddress) << "step 1 empties nothing";

  // One OTP missing, then a wrong one: the fields are emptied after any answer.
  page->tfOldEmailOTP->setText(QString::fromStdString(codes->toOld));
  EXPECT_EQ(messagesOf([&] { page->btnConfirmOTP->click(); }, 1, "account-email-nootp-en"),
            std::vector<std::string>{L("_ENTER_EMAIL_OTPCODE_")});
  // A code that cannot match the real one: "111111" if the real code is "000000", otherwise
  // "000000".
  page->tfNewEmailOTP->setText(
      QString::fromStdString(codes->toNew == "000000" ? "111111" : "000000"));
  const auto wrong =
      messagesOf([&] { page->btnConfirmOTP->click(); }, 1, "account-email-wrongotp-en");
  ASSERT_EQ(wrong.size(), 1u);
  // A wrong code reports the remaining attempts, here 2.
  EXPECT_EQ(wrong[0], foundation::formatLocalized(L("_INVALID_EMAILOTP_"), {"2"}));
  EXPECT_TRUE(page->tfOldEmailOTP->text().isEmpty());
  EXPECT_TRUE(page->tfNewEmailOTP->text().isEmpty());
  EXPECT_EQ(stored()._rest.owner_email.find(newAddress), std::string::npos);

  page->tfOldEmailOTP->setText(QString::fromStdString(codes->toOld));
  page->tfNewEmailOTP->setText(QString::fromStdString(codes->toNew));
  // Captured before the confirm, to show that step 2 sends it and that the page keeps it
  // afterwards.
  const std::string responseID = page->responseID();
  EXPECT_EQ(messagesOf([&] { page->btnConfirmOTP->click(); }, 1, "account-email-changed-en"),
            std::vector<std::string>{L("_OWNER_CHANGE_EMAIL_OK01_")});
  const auto confirms = requestsTo("owner/changeEmail");
  // Step 1, the wrong confirm and the right confirm make 3; the check for the missing code sent
  // nothing.
  ASSERT_EQ(confirms.size(), 3u);
  const auto body = bodyOf(confirms[2]);
  EXPECT_EQ(keysOf(body), (std::set<std::string>{"requestID", "lang", "otpOldEmail", "otpNewEmail",
                                                 "requestType", "profile"}));
  EXPECT_EQ(body.at("requestID").as_string(), responseID);
  EXPECT_EQ(body.at("requestType").as_string(), "confirm");
  // Only a successful confirm writes the new address into the configuration file.
  EXPECT_EQ(stored()._rest.owner_email, newAddress);
  EXPECT_TRUE(page->tfNewEmailAddr->text().isEmpty());
  EXPECT_EQ(page->responseID(), responseID);

  // Back on the e-mail tab, the stored address shows.
  page->tabView->setCurrentIndex(0);
  page->tabView->setCurrentIndex(1);
  EXPECT_EQ(page->tfOldEmailAddr->text().toStdString(), newAddress);
}

TEST_F(ManagerViewTest, EmailStepTwoEdgeCases) {
  loginAndOpenPage();
  // Without a step 1 the request id is empty, and the service refuses it (its own description).
  page->tfOldEmailOTP->setText("123456");
  page->tfNewEmailOTP->setText("654321");
  // With the request id empty, the request still goes out and the service's refusal is shown.
  const auto refused = messagesOf([&] { page->btnConfirmOTP->click(); });
  ASSERT_EQ(requestsTo("owner/changeEmail").size(), 1u);
  // The confirm is sent even though no step 1 ever set a request id.
  EXPECT_EQ(bodyOf(requestsTo("owner/changeEmail")[0]).at("requestID").as_string(), "");
  EXPECT_EQ(refused.size(), 1u);
  EXPECT_TRUE(page->tfOldEmailOTP->text().isEmpty());

  // A failed step 1 keeps the request id of the earlier successful one.
  page->tfNewEmailAddr->setText("first@example.net");
  // A successful step 1 sets the request id kept by the page.
  messagesOf([&] { page->btnSubmitEmail->click(); });
  const std::string responseID = page->responseID();
  ASSERT_FALSE(responseID.empty());
  qelt::testing::InjectedFailure failure;
  failure.endpoint = "owner/changeEmail";
  failure.error = 1005;
  failure.fieldsJson = R"({"tempLockoutDuration": 60})";
  sim->injectFailure(failure);
  // The resend repeats step 1. Its refusal shows the lockout duration, 60, in the block message.
  EXPECT_EQ(messagesOf([&] { page->btnResendOTP->click(); }),
            std::vector<std::string>{foundation::formatLocalized(L("_TEMP_BLOCK_"), {"60"})});
  EXPECT_EQ(page->responseID(), responseID);

  // No answer to step 2 leaves the codes in their fields.
  page->tfOldEmailOTP->setText("123456");
  page->tfNewEmailOTP->setText("654321");
  // Resets every field of the earlier failure before describing the 503 answer.
  failure = {};
  failure.endpoint = "owner/changeEmail";
  failure.httpStatus = 503;
  sim->injectFailure(failure);
  // expected 0: no answer is queued, and no message must appear.
  EXPECT_TRUE(messagesOf([&] { page->btnConfirmOTP->click(); }, 0).empty());
  EXPECT_EQ(page->tfOldEmailOTP->text(), "123456");

  // Success while the new-address field was emptied meanwhile: nothing stored.
  const auto codes = sim->ownerEmailChangeOtps();
  ASSERT_TRUE(codes);
  const std::string before = stored()._rest.owner_email;
  // Empties the new-address field, so the page has no address to store when the confirm succeeds.
  page->btnClearEmail->click();
  page->tfOldEmailOTP->setText(QString::fromStdString(codes->toOld));
  page->tfNewEmailOTP->setText(QString::fromStdString(codes->toNew));
  // A different success message, and the stored address stays as it was.
  EXPECT_EQ(messagesOf([&] { page->btnConfirmOTP->click(); }, 1, "account-email-changed2-en"),
            std::vector<std::string>{L("_OWNER_CHANGE_EMAIL_OK02_")});
  EXPECT_EQ(stored()._rest.owner_email, before);
}

TEST_F(ManagerViewTest, CachingValuesLandInTheFileAndDecideTheNextLaunch) {
  loginAndOpenPage();
  const time_t now = std::time(nullptr);
  // Decides the next launch from the configuration file as it stands, at `now` plus the given
  // seconds.
  const auto launchAfter = [&](int seconds) { return decideLaunch(stored(), now + seconds); };
  constexpr int kDay = 24 * 3600;

  // The page starts from the file: caching on (the default) at the stored duration's position.
  EXPECT_TRUE(page->opCachePW->isChecked());
  EXPECT_FALSE(page->opNonCachePW->isChecked());
  EXPECT_EQ(page->cbTimeCache->count(), 8);
  // getOptCache maps the stored duration in minutes to the popup position shown.
  EXPECT_EQ(page->cbTimeCache->currentIndex(), getOptCache(stored()._cache.owner_timeCache));
  saveScreenshot(page->view()->window(), "account-password-tab-en");

  // One day of caching: a list at once, a refresh once the access token expired, a login later.
  page->cbTimeCache->setCurrentIndex(1);
  page->selectTimeCache(page->cbTimeCache);
  page->opCachePW->click();
  ServiceInfo info = stored();
  // Position 1 stores 1440 minutes, one day.
  EXPECT_EQ(info._cache.owner_timeCache, 1440);
  EXPECT_TRUE(info._cache.owner_cacheEnable);
  EXPECT_FALSE(info._cache.requireLogin);
  EXPECT_EQ(launchAfter(60), LaunchAction::listCredentials);
  // Two hours later the access token has expired but the cached login has not, so the token is
  // refreshed rather than a new login made.
  EXPECT_EQ(launchAfter(2 * 3600), LaunchAction::refreshAccessToken);
  EXPECT_EQ(launchAfter(2 * kDay), LaunchAction::login);

  // Without limit: still a refresh after a year.
  page->cbTimeCache->setCurrentIndex(7);
  page->selectTimeCache(page->cbTimeCache);
  EXPECT_EQ(stored()._cache.owner_timeCache, -1);
  EXPECT_EQ(launchAfter(365 * kDay), LaunchAction::refreshAccessToken);

  // No caching: a login at once; a duration chosen meanwhile is still stored.
  page->opNonCachePW->click();
  EXPECT_FALSE(page->opCachePW->isChecked());
  page->cbTimeCache->setCurrentIndex(2);
  page->selectTimeCache(page->cbTimeCache);
  info = stored();
  EXPECT_FALSE(info._cache.owner_cacheEnable);
  EXPECT_TRUE(info._cache.requireLogin);
  // Position 2 stores 10080 minutes (10080 / 1440 = 7 days), even while caching is off.
  EXPECT_EQ(info._cache.owner_timeCache, 10080);
  EXPECT_EQ(launchAfter(60), LaunchAction::login);

  // A popup without a selected item stores 0; a new page shows what the file holds.
  page->cbTimeCache->setCurrentIndex(-1);
  page->selectTimeCache(page->cbTimeCache);
  EXPECT_EQ(stored()._cache.owner_timeCache, 0);
  page->cbTimeCache->setCurrentIndex(4);
  page->selectTimeCache(page->cbTimeCache);
  // A new page reads the file again: position 4 and the earlier non-caching choice both show.
  openPage();
  EXPECT_EQ(page->cbTimeCache->currentIndex(), 4);
  EXPECT_TRUE(page->opNonCachePW->isChecked());
}

TEST_F(ManagerViewTest, LanguageTabConfirmsStoresAndRelaunches) {
  openPage();
  std::vector<double> relaunches;
  // Relaunch delays are recorded instead of restarting the process. The handler is removed at the
  // end, so later tests are unaffected.
  appkit::setRelaunchHandlerForTesting([&](double seconds) { relaunches.push_back(seconds); });
  // Tab 2 holds the language popup; index 0 is English, the language in force here.
  page->tabView->setCurrentIndex(2);
  saveScreenshot(page->view()->window(), "account-appearance-tab-en");
  ASSERT_EQ(page->cbLanguage->count(), 2);
  EXPECT_EQ(page->idxLang(), 0);

  page->btnChangeLang->click();  // the language in force: no question
  processPendingEvents();
  EXPECT_TRUE(alerts.shown().empty());

  page->cbLanguage->setCurrentIndex(1);
  // Cancel returns the popup to the language in force without asking anything.
  page->btnCancelLang->click();
  EXPECT_EQ(page->cbLanguage->currentIndex(), 0);

  page->cbLanguage->setCurrentIndex(1);
  // This answer must leave the popup on English and schedule no relaunch, as the checks below
  // confirm.
  alerts.answer(1000, [](appkit::Alert& alert) {
    saveScreenshot(alert.window(), "account-language-confirm-en");
  });
  page->btnChangeLang->click();
  // The question may appear only after further events, so the loop runs until the queued answer
  // has been used.
  processEventsUntil([&] { return alerts.pending() == 0; });
  processPendingEvents();
  EXPECT_EQ(page->cbLanguage->currentIndex(), 0) << "Cancel puts the popup back";
  EXPECT_TRUE(relaunches.empty());

  page->cbLanguage->setCurrentIndex(1);
  // This answer confirms the change: the language is stored, the notice follows and a relaunch is
  // scheduled.
  alerts.answer(1001);
  page->btnChangeLang->click();
  EXPECT_TRUE(processEventsUntil([&] { return !relaunches.empty(); }));
  // Two alerts in total: the question and the notice of the change.
  ASSERT_EQ(alerts.shown().size(), 2u);
  // The notice is in English, the language still in force until the relaunch.
  EXPECT_EQ(alerts.shown()[1].informativeText, foundation::localizedString("_LANG_CHANGED_", "en"));
  // One relaunch, requested with a 2-second delay.
  EXPECT_EQ(relaunches, std::vector<double>{2.0});
  EXPECT_EQ(stored()._lang.language, 1066);
  // The preferred-languages user default now puts the new language first, followed by English.
  EXPECT_EQ(foundation::UserDefaults::standard().stringArray("AppleLanguages"),
            (std::vector<std::string>{"vi", "en"}));
  appkit::setRelaunchHandlerForTesting(nullptr);
}

// Every tab in Vietnamese, and a message of each kind, for the eye.
TEST_F(ManagerViewTest, VietnamesePageAndMessages) {
  language = "vi";
  loginAndOpenPage();
  EXPECT_EQ(page->idxLang(), 1);
  EXPECT_EQ(page->tabView->tabText(0).toStdString(), L("_PASSWORD_DLG_"));
  // The English and Vietnamese strings must differ, or the tab-title check would pass in either
  // language.
  EXPECT_NE(L("_PASSWORD_DLG_"), foundation::localizedString("_PASSWORD_DLG_", "en"));
  const char* names[] = {"account-password-tab-vi", "account-email-tab-vi",
                         "account-appearance-tab-vi"};
  for (int i = 0; i < 3; ++i) {
    page->tabView->setCurrentIndex(i);
    processPendingEvents();
    saveScreenshot(page->view()->window(), names[i]);
  }
  // One message of each kind, each captured in Vietnamese for visual inspection; only non-empty
  // texts are checked.
  fillPasswords("", "", "");
  messagesOf([&] { page->btnSubmit->click(); }, 1, "account-check-enteroldpw-vi");
  fillPasswords("wrong", "x1", "x1");
  messagesOf([&] { page->btnSubmit->click(); }, 1, "account-password-wrong-vi");
  page->tfNewEmailAddr->setText("an.nguyen@example.net");
  messagesOf([&] { page->btnSubmitEmail->click(); }, 1, "account-email-sent-vi");
  page->tfOldEmailOTP->setText("000001");
  page->tfNewEmailOTP->setText("000002");
  messagesOf([&] { page->btnConfirmOTP->click(); }, 1, "account-email-wrongotp-vi");
  // Position 0 asks to switch to English; the answer only closes the question.
  page->cbLanguage->setCurrentIndex(0);
  alerts.answer(1000, [](appkit::Alert& alert) {
    saveScreenshot(alert.window(), "account-language-confirm-vi");
  });
  page->btnChangeLang->click();
  processEventsUntil([&] { return alerts.pending() == 0; });
  for (const auto& shown : alerts.shown()) EXPECT_FALSE(shown.informativeText.empty());
}

// The page as the dashboard's sidebar shows it: its messages go to the dashboard's window.
TEST_F(ManagerViewTest, SidebarShowsThePageInTheDashboard) {
  // The same path in both languages, logging in again on each pass.
  for (const char* shownLanguage : {"en", "vi"}) {
    language = shownLanguage;
    loginAndOpenPage();
    // Drops the standalone page so that only the dashboard's own instance remains.
    page.reset();
    ASSERT_TRUE(dlgDashboard);
    Dashboarddlg& dashboard = *dlgDashboard;
    // The second dashboard tab holds the sidebar whose first row opens the account page.
    dashboard.tabView->setCurrentIndex(1);
    QAbstractItemModel* sidebar = dashboard.leftMenuView->model();
    ASSERT_NE(sidebar, nullptr);
    // Selecting sidebar row 0 makes the dashboard build the page as its right view.
    dashboard.leftMenuView->selectionModel()->setCurrentIndex(
        sidebar->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    processPendingEvents();
    // The right view must be a ManagerView placed inside userViewArea and visible.
    auto* shown = dynamic_cast<ManagerView*>(dashboard.rightView.get());
    ASSERT_NE(shown, nullptr) << shownLanguage;
    EXPECT_TRUE(dashboard.userViewArea->isAncestorOf(shown->view()));
    EXPECT_TRUE(shown->view()->isVisible());
    const std::string picture = std::string("account-in-dashboard-") + shownLanguage;
    saveScreenshot(dashboard.window(), QString::fromStdString(picture));

    // The fields are empty, so the submit fails its first check; the message goes through the
    // dashboard's window.
    alerts.answer(1000);
    shown->btnSubmit->click();
    processPendingEvents();
    ASSERT_EQ(alerts.pending(), 0u);
    EXPECT_EQ(alerts.shown().back().informativeText, L("_ENTER_OLDPW_"));
    // Deletes the dashboard and clears the logged-in flag, so the next pass starts from a fresh
    // login.
    delete dlgDashboard.data();
    processPendingEvents();
    AppDelegateTestAccess::setLogined(delegate(), false);
  }
}

// The manager's next start reads the page's choice from the file: the credential list at once
// while the login is cached, the login window otherwise.
class NextLaunchTest : public ManagerViewTest {
 protected:
  // Stores one day of caching with or without caching enabled, tears down the page and dashboard,
  // clears the request log, and then runs the start-up path that reads the file again.
  void chooseAndRelaunch(bool cache) {
    loginAndOpenPage();
    page->cbTimeCache->setCurrentIndex(1);  // one day
    page->selectTimeCache(page->cbTimeCache);
    (cache ? page->opCachePW : page->opNonCachePW)->click();
    page.reset();
    delete dlgDashboard.data();
    AppDelegateTestAccess::setLogined(delegate(), false);
    processPendingEvents();
    sim->clearLog();
    delegate().applicationDidFinishLaunching();
    processPendingEvents();
  }
};

TEST_F(NextLaunchTest, CachedLoginListsTheCredentialsAtOnce) {
  chooseAndRelaunch(true);
  const auto asked = endpoints();
  ASSERT_FALSE(asked.empty());
  // The first request of the new start is the credential list, with no login or token refresh
  // before it.
  EXPECT_EQ(asked.front(), "credentials/list") << "no login, no refresh first";
  EXPECT_TRUE(delegate().logined());
  // While the login is cached, no login window is opened.
  EXPECT_FALSE(dlgLoginv2);
}

TEST_F(NextLaunchTest, UncachedLoginOpensTheLoginWindow) {
  chooseAndRelaunch(false);
  // No caching: the new start sends no request and waits at the login window.
  EXPECT_TRUE(endpoints().empty());
  EXPECT_FALSE(delegate().logined());
  EXPECT_TRUE(dlgLoginv2);
}

}  // namespace
