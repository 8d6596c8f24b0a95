// The prompted authorisation against the simulated service: the PIN window opened from a worker
// thread and answered by the test, then credentials/authorize for the stored credential with the
// caller's code, and what the completion receives.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>

#include "flows_fixture.h"
#include "login/PINdlg.h"
#include "platform/foundation/log.h"

namespace flows_test {
namespace {

using web::json::value;

constexpr const char* kRsaPinCode = "111111";  // the PIN of demo::kRsaPin
constexpr const char* kTypedInWindow = "975310";

enum class Answer { Ok, Cancel };

// Types into the current PIN window once it shows and presses OK or Cancel.
void answerPinWindow(const std::string& typed, Answer answer) {
  dlgPIN->PIN_nsPIN()->setText(QString::fromStdString(typed));
  const char* button = answer == Answer::Ok ? "btnOK" : "btnCancel";
  dlgPIN->window()->findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

class PromptedAuthorisationTest : public FlowsTest {
 protected:
  // Logs the demo account in (its credentials are stored) and returns the stored one with `id`.
  CertInfo loginAndFind(const char* id) {
    loginDemo();
    for (const CertInfo& cert : stored()._certs.certs)
      if (cert.agreementUUID == id) return cert;
    ADD_FAILURE() << "not stored: " << id;
    return CertInfo();
  }

  // authOperate on a worker thread; the test answers the PIN window on the main thread. The
  // result is the completion's response, nullopt when the completion was not called.
  std::optional<RsspResponse> authorise(const std::string& code, const std::string& thumbprint,
                                        Answer answer = Answer::Ok) {
    std::mutex mutex;
    std::optional<RsspResponse> received;
    int completions = 0;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      delegate().authOperate(code, thumbprint, [&](const RsspResponse& response) {
        std::lock_guard<std::mutex> lock(mutex);
        received = response;
        ++completions;
      });
      returned = true;
    });
    const bool shown =
        manager_test::processEventsUntil([] { return dlgPIN && dlgPIN->isWindowVisible(); });
    EXPECT_TRUE(shown) << "no PIN window";
    if (shown) answerPinWindow(kTypedInWindow, answer);
    EXPECT_TRUE(manager_test::processEventsUntil([&] { return returned.load(); },
                                                 std::chrono::seconds(20)));
    worker.join();
    EXPECT_LE(completions, 1);
    return received;
  }

  value onlyAuthorizeBody() {
    const auto requests = requestsTo("credentials/authorize");
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? value() : bodyOf(requests.back());
  }

  foundation::LogCapture log;
};

TEST_F(PromptedAuthorisationTest, RightCodeGivesTheSadAndNeverLogsThePin) {
  const CertInfo cert = loginAndFind(demo::kRsaPin);
  ServiceInfo session = stored();
  session._lang.language = 1033;  // the request's language follows the stored one
  ASSERT_TRUE(saveConfig(serviceInfoToJson(session).serialize()));
  sim->clearLog();

  const auto response = authorise(kRsaPinCode, cert.thumbprint);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error, 0);
  EXPECT_FALSE(response->SAD.empty());

  const auto requests = requestsTo("credentials/authorize");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(headerValues(requests[0], "Authorization"),
            std::vector<std::string>{"Bearer " + session._rest.accessToken});
  const value body = bodyOf(requests[0]);
  EXPECT_EQ(body.at("credentialID").as_string(), demo::kRsaPin);
  EXPECT_EQ(body.at("authorizeCode").as_string(), kRsaPinCode);
  EXPECT_EQ(body.at("numSignatures").as_integer(), cert.MaxAllow);
  EXPECT_EQ(body.at("lang").as_string(), "EN");
  EXPECT_FALSE(body.has_field("requestID"));
  EXPECT_FALSE(body.has_field("documentDigests"));

  const std::vector<std::string> lines = log.lines();
  for (const char* expected :
       {"[QeltToken] - {authOperate}", "[QeltToken] - {getPIN}", "[QeltToken] - {getPIN} 2",
        "[QeltToken] - {OK}", "[QeltToken] - {getPIN} 3", "[QeltToken] - {finished}",
        "[QeltToken] - {continue}"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kTypedInWindow), std::string::npos) << line;
    EXPECT_EQ(line.find(response->SAD), std::string::npos) << line;
  }
}

TEST_F(PromptedAuthorisationTest, CancelStillSendsTheCode) {
  const CertInfo cert = loginAndFind(demo::kRsaPin);
  sim->clearLog();
  const auto response = authorise(kRsaPinCode, cert.thumbprint, Answer::Cancel);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error, 0);
  EXPECT_EQ(onlyAuthorizeBody().at("authorizeCode").as_string(), kRsaPinCode);
  EXPECT_TRUE(log.contains("[QeltToken] - {Cancel}"));
}

TEST_F(PromptedAuthorisationTest, WrongCodeHandsTheServicesErrorOn) {
  const CertInfo cert = loginAndFind(demo::kRsaPin);
  const auto response = authorise("000000", cert.thumbprint);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error, 1004);
  EXPECT_FALSE(response->errorDescription.empty());
  EXPECT_TRUE(response->SAD.empty());
  EXPECT_TRUE(
      log.contains("[QeltToken] - Error Message {authorize}: " + response->errorDescription));
}

TEST_F(PromptedAuthorisationTest, MaxAllowZeroAsksForUnlimitedSignatures) {
  const CertInfo cert = loginAndFind(demo::kRsaPin);
  ServiceInfo session = stored();
  for (CertInfo& stored : session._certs.certs)
    if (stored.agreementUUID == demo::kRsaPin) stored.MaxAllow = 0;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(session).serialize()));
  sim->clearLog();

  const auto response = authorise(kRsaPinCode, cert.thumbprint);
  ASSERT_TRUE(response);
  EXPECT_EQ(onlyAuthorizeBody().at("numSignatures").as_integer(), -1);
}

// A credential that is not stored under exactly this thumbprint sends nothing and calls no
// completion.
TEST_F(PromptedAuthorisationTest, UnknownThumbprintSendsNothing) {
  struct Case {
    const char* name;
    bool loggedIn;
    std::function<std::string(const CertInfo&)> thumbprint;
    const char* logged;
  };
  const std::vector<Case> cases{
      {"lower case", true,
       [](const CertInfo& cert) {
         std::string lower = cert.thumbprint;
         std::transform(lower.begin(), lower.end(), lower.begin(),
                        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
         return lower;
       },
       "[QeltToken] - {authOperate} certificate not found"},
      {"unknown", true, [](const CertInfo&) { return std::string(40, 'A'); },
       "[QeltToken] - {authOperate} certificate not found"},
      {"nothing stored", false, [](const CertInfo& cert) { return cert.thumbprint; },
       "[QeltToken] - {authOperate} certificate list is empty"},
  };
  const CertInfo cert = loginAndFind(demo::kRsaPin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.loggedIn) {
      ASSERT_TRUE(saveConfig(serviceInfoToJson(ServiceInfo()).serialize()));
    }
    sim->clearLog();
    foundation::LogCapture capture;
    EXPECT_FALSE(authorise(kRsaPinCode, c.thumbprint(cert)));
    EXPECT_TRUE(requestsTo("credentials/authorize").empty());
    EXPECT_TRUE(capture.contains(c.logged));
  }
}

// What the answer's transport gives: no answer ends without the completion; an answer that is
// not JSON reaches it as the record's defaults.
TEST_F(PromptedAuthorisationTest, UnusableAnswers) {
  const CertInfo cert = loginAndFind(demo::kRsaPin);
  qelt::testing::InjectedFailure status;
  status.endpoint = "credentials/authorize";
  status.httpStatus = 500;
  sim->injectFailure(status);
  EXPECT_FALSE(authorise(kRsaPinCode, cert.thumbprint));
  EXPECT_TRUE(log.contains("[QeltToken] - RESPONSE {authorize}: "));

  qelt::testing::InjectedFailure malformed;
  malformed.endpoint = "credentials/authorize";
  malformed.malformedBody = true;
  sim->injectFailure(malformed);
  const auto response = authorise(kRsaPinCode, cert.thumbprint);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error, 3255);
  EXPECT_TRUE(log.contains("[QeltToken] - exception {authorize}: "));
}

// Called on the main thread, getPIN serves the window in a local event loop and returns.
TEST_F(PromptedAuthorisationTest, GetPinOnTheMainThreadReturnsTheTypedText) {
  struct Case {
    Answer answer;
    std::string expected;
  };
  for (const Case& c : {Case{Answer::Ok, kTypedInWindow}, Case{Answer::Cancel, ""}}) {
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&] {
      if (dlgPIN && dlgPIN->isWindowVisible()) {
        answering.stop();
        answerPinWindow(kTypedInWindow, c.answer);
      }
    });
    answering.start();
    // A window that is never answered must fail the test, not hang it.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { delete dlgPIN.data(); });
    giveUp.start(10000);
    std::optional<std::string> typed;
    delegate().getPIN([&](const std::string& pin) { typed = pin; });
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, c.expected);
  }
}

}  // namespace
}  // namespace flows_test
