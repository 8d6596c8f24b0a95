// The login window's QR-code tab against the simulated service: the code shown is the one the
// service encoded, a confirmation logs in and registers the token, an expired code offers the
// reload, error answers give their alert, and polling ends with the tab or the window, one poll
// chain at a time.
#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login/Loginv2dlg.h"
#include "login_test_support.h"
#include "manager/flows_fixture.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/image.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"

namespace {

using flows_test::L;
using login_test::outlet;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;
namespace demo = qelt::testing::demo;

constexpr int kFirst = appkit::kAlertFirstButtonReturn;
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255), kRed(255, 0, 0);

class QrTabTest : public flows_test::FlowsTest {
 protected:
  QrTabTest() { open("en"); }

  // A fresh login window in `language` (interface and configuration), on the user-name tab.
  void open(const std::string& language) {
    dlg.reset();
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", {language});
    ServiceInfo info;
    info._lang.language = language == "vi" ? 1066 : 1033;
    info._rest.username = "kept-user";
    ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
    dlg = std::make_unique<Loginv2dlg>();
    dlg->makeKeyAndOrderFront();
    processPendingEvents();
  }
  template <typename Widget>
  Widget* control(const char* name) {
    return outlet<Widget>(dlg->window(), name);
  }
  void selectTab(int index) {
    control<QTabWidget>("gbLogin")->setCurrentIndex(index);
    processPendingEvents();
  }
  bool pollScheduled() { return dlg->qrPollTimer() != nullptr && dlg->qrPollTimer()->isActive(); }
  // Runs the scheduled poll now instead of after its 3 s (the poll takes the timer's place).
  void firePoll() {
    ASSERT_TRUE(pollScheduled());
    dlg->getQRResponse();
    processPendingEvents();
  }
  size_t polls() { return requestsTo("qrCode/getResult").size(); }
  size_t codeRequests() { return requestsTo("qrCode/sendRequest").size(); }
  web::json::value lastCodeRequest() { return bodyOf(requestsTo("qrCode/sendRequest").back()); }

  // What a QR reader finds in the image shown in qrView ("" when nothing).
  std::string shownCode() {
    const std::string path = env.root() + "/shown-" + std::to_string(++saved) + ".png";
    EXPECT_TRUE(control<QLabel>("qrView")->pixmap().save(QString::fromStdString(path), "PNG"));
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"), {"--quiet", "--raw", QString::fromStdString(path)});
    EXPECT_TRUE(reader.waitForFinished(20000));
    return reader.readAllStandardOutput().trimmed().toStdString();
  }
  QColor noticeColour() {
    auto* notice = control<QLabel>("qrNotice");
    notice->ensurePolished();
    return notice->palette().color(notice->foregroundRole());
  }
  bool reloadShown() {
    return !control<QPushButton>("btnReload")->isHidden() &&
           !control<QLabel>("txtReload")->isHidden();
  }
  bool reloadHidden() {
    return control<QPushButton>("btnReload")->isHidden() &&
           control<QLabel>("txtReload")->isHidden();
  }
  // The tab shows the newest code the service handed out, with its notice and no reload.
  void expectCodeOnShow(int side) {
    const auto qr = sim->qrLogin();
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->width, side);
    EXPECT_EQ(qr->height, side);
    EXPECT_EQ(qr->state, "pending");
    EXPECT_EQ(shownCode(), qr->content);
    EXPECT_EQ(control<QLabel>("qrNotice")->text().toStdString(), L("_QR_MSG_"));
    EXPECT_TRUE(reloadHidden());
    EXPECT_FALSE(dlg->allowClick());
    EXPECT_TRUE(pollScheduled());
  }

  std::unique_ptr<Loginv2dlg> dlg;
  manager_test::AlertAnswers alerts;  // none unless a test queues one
  int saved = 0;
};

TEST_F(QrTabTest, CodeShownIsTheServicesAndItsConfirmationLogsIn) {
  selectTab(1);
  EXPECT_TRUE(control<QPushButton>("btnLogin")->isHidden());
  EXPECT_TRUE(dlg->polling());
  expectCodeOnShow(300);
  const web::json::value asked = lastCodeRequest();
  EXPECT_EQ(asked.at("width").as_integer(), 300);
  EXPECT_EQ(asked.at("height").as_integer(), 300);
  EXPECT_EQ(asked.at("lang").as_string(), "EN");
  EXPECT_FALSE(asked.at("clientInfo").at("macAddr").as_string().empty());
  EXPECT_EQ(dlg->qrPollTimer()->interval(), 3000);
  EXPECT_TRUE(dlg->qrPollTimer()->isSingleShot());
  EXPECT_EQ(noticeColour(), kBlack);

  // The reload does nothing while a code is on show.
  control<QPushButton>("btnReload")->click();
  EXPECT_EQ(codeRequests(), 1u);

  // Pending: the next poll is scheduled, with the identifiers of the code on show.
  firePoll();
  EXPECT_TRUE(pollScheduled());
  const auto qr = sim->qrLogin();
  ASSERT_TRUE(qr);
  const web::json::value polled = bodyOf(requestsTo("qrCode/getResult").back());
  EXPECT_EQ(polled.at("qrCodeUUID").as_string(), qr->qrCodeUUID);
  EXPECT_EQ(polled.at("requestID").as_string(), qr->responseID);

  // Confirmed: the session goes into the configuration and the credential load registers the token.
  ASSERT_TRUE(sim->confirmQrLogin());
  firePoll();
  EXPECT_TRUE(processEventsUntil([&] { return registeredItems().has_value(); }));
  EXPECT_FALSE(pollScheduled());
  EXPECT_EQ(polls(), 2u);
  const ServiceInfo saved = stored();
  EXPECT_FALSE(saved._rest.accessToken.empty());
  EXPECT_FALSE(saved._rest.refreshToken.empty());
  EXPECT_GT(saved._rest.lifeTime, 0);
  EXPECT_EQ(saved._rest.loginedTime.size(), 14u);  // %Y%m%d%H%M%S
  EXPECT_EQ(saved._rest.owner_fullname, demo::kOwnerName);
  EXPECT_EQ(saved._rest.owner_email, demo::kEmail);
  EXPECT_EQ(saved._rest.owner_phoneNo, demo::kPhone);
  EXPECT_FALSE(saved._rest.ssoEnabled);
  EXPECT_EQ(saved._rest.username, "kept-user");
  EXPECT_FALSE(requestsTo("credentials/list").empty());
  EXPECT_TRUE(alerts.shown().empty());
}

// In both languages: a code, its expiry and the reload, which asks for a smaller code.
TEST_F(QrTabTest, ExpiredCodeOffersTheReload) {
  for (const std::string language : {"en", "vi"}) {
    SCOPED_TRACE(language);
    open(language);
    sim->clearLog();
    control<QPushButton>("btnReload")->click();  // before any code: nothing
    EXPECT_EQ(codeRequests(), 0u);

    selectTab(1);
    expectCodeOnShow(300);
    manager_test::saveScreenshot(dlg->window(),
                                 QString::fromStdString("login_qr_code_" + language));

    ASSERT_TRUE(sim->expireQrLogin());
    firePoll();
    EXPECT_FALSE(pollScheduled());
    EXPECT_TRUE(dlg->allowClick());
    EXPECT_TRUE(reloadShown());
    EXPECT_EQ(control<QLabel>("qrNotice")->text().toStdString(),
              foundation::localizedString("_QR_EXPIRED_", language));
    EXPECT_EQ(noticeColour(), kRed);
    EXPECT_EQ(control<QLabel>("qrView")->pixmap().toImage(),
              appkit::imageNamed("refresh.png").toImage());
    EXPECT_EQ(control<QPushButton>("btnReload")->text().toStdString(),
              foundation::localizedString("_BTN_RELOAD_", language));
    manager_test::saveScreenshot(dlg->window(),
                                 QString::fromStdString("login_qr_expired_" + language));

    control<QPushButton>("btnReload")->click();
    EXPECT_EQ(codeRequests(), 2u);
    EXPECT_EQ(lastCodeRequest().at("width").as_integer(), 200);
    expectCodeOnShow(200);
    EXPECT_EQ(noticeColour(), kBlack);
    EXPECT_TRUE(control<QPushButton>("btnLogin")->isHidden());
    control<QPushButton>("btnReload")->click();  // a code is on show again: nothing
    EXPECT_EQ(codeRequests(), 2u);
  }
  EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(QrTabTest, NoticeOfAFreshCodeFollowsTheInterfaceStyle) {
  struct Case {
    const char* style;  // nullptr: not set
    QColor colour;
  };
  const std::vector<Case> cases{
      {nullptr, kBlack}, {"Light", kBlack}, {"dark", kBlack}, {"Dark", kWhite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style ? c.style : "(none)");
    if (c.style) foundation::UserDefaults::standard().setString("AppleInterfaceStyle", c.style);
    selectTab(0);
    selectTab(1);
    EXPECT_EQ(noticeColour(), c.colour);
  }
  // The expiry notice is red under the dark style too.
  ASSERT_TRUE(sim->expireQrLogin());
  firePoll();
  EXPECT_EQ(noticeColour(), kRed);
}

// The polls end with the tab or the window: nothing scheduled, and no poll reaches the service.
TEST_F(QrTabTest, TabChangeAndWindowCloseStopThePolls) {
  struct Case {
    const char* name;
    std::function<void()> leave;
    bool confirmAfter;  // the code is confirmed in the poll that was under way
  };
  const std::vector<Case> cases{
      {"tab changed", [this] { selectTab(0); }, false},
      {"Close button", [this] { control<QPushButton>("btnCancel")->click(); }, false},
      {"dialog dismissed (Escape)", [this] { static_cast<QDialog*>(dlg->window())->reject(); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open("en");
    selectTab(1);
    ASSERT_TRUE(pollScheduled());
    c.leave();
    processPendingEvents();
    EXPECT_FALSE(pollScheduled());
    EXPECT_FALSE(dlg->polling());
    const size_t before = polls();
    dlg->qrPollTimer()->setInterval(10);  // would fire at once if anything re-armed it
    EXPECT_FALSE(
        processEventsUntil([&] { return polls() > before; }, std::chrono::milliseconds(300)));

    // A poll that was already under way: its pending answer schedules nothing, and a
    // confirmation in it still logs in.
    dlg->getQRResponse();
    EXPECT_EQ(polls(), before + 1);
    EXPECT_FALSE(pollScheduled());
    if (c.confirmAfter) {
      ASSERT_TRUE(sim->confirmQrLogin());
      dlg->getQRResponse();
      EXPECT_TRUE(processEventsUntil([&] { return registeredItems().has_value(); }));
      EXPECT_FALSE(stored()._rest.accessToken.empty());
    }
  }
  EXPECT_TRUE(alerts.shown().empty());
}

// A new code replaces the chain: the answer of a poll for the older code, arriving after the new
// code is on show, neither schedules a poll nor changes what the tab shows.
TEST_F(QrTabTest, OneChainAtATime) {
  selectTab(1);
  const auto first = sim->qrLogin();
  ASSERT_TRUE(first);
  ASSERT_TRUE(sim->expireQrLogin());
  qelt::testing::InjectedFailure slow;
  slow.endpoint = "qrCode/getResult";
  slow.delayMs = 600;
  sim->injectFailure(slow);
  // While that poll waits, the user goes to the other tab and back: a new code.
  auto* tabs = control<QTabWidget>("gbLogin");
  QTimer::singleShot(100, tabs, [tabs] {
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
  });
  firePoll();
  ASSERT_EQ(codeRequests(), 2u);
  EXPECT_EQ(polls(), 1u);
  const auto second = sim->qrLogin();
  ASSERT_TRUE(second);
  EXPECT_NE(second->qrCodeUUID, first->qrCodeUUID);
  expectCodeOnShow(300);  // not the expiry of the first code

  // One poll follows, for the new code.
  const size_t before = polls();
  firePoll();
  EXPECT_EQ(polls(), before + 1);
  EXPECT_EQ(bodyOf(requestsTo("qrCode/getResult").back()).at("qrCodeUUID").as_string(),
            second->qrCodeUUID);
  EXPECT_TRUE(pollScheduled());
  EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(QrTabTest, ErrorAnswersGiveTheirAlertAndEndThePolling) {
  struct Case {
    const char* name;
    const char* endpoint;
    int error;
    std::string fields;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"code: wrong password", "qrCode/sendRequest", 3000, R"({"remainingCounter": 2})",
       foundation::formatLocalized(L("_INVALID_USER_PW_"), {"2"})},
      {"code: blocked", "qrCode/sendRequest", 3011, R"({"tempLockoutDuration": 60})",
       foundation::formatLocalized(L("_TEMPORARILY_BLOCKED_"), {"60"})},
      {"code: other", "qrCode/sendRequest", 1002,
       R"({"errorDescription": "Relying party refused"})", "Relying party refused"},
      {"code: not base64", "qrCode/sendRequest", 0,
       R"({"qrCode": "@@not base64@@", "qrCodeUUID": "u", "responseID": "r"})",
       "qrCode is not valid base64"},
      {"poll: wrong password", "qrCode/getResult", 3000, R"({"remainingCounter": 4})",
       foundation::formatLocalized(L("_INVALID_USER_PW_"), {"4"})},
      {"poll: blocked", "qrCode/getResult", 1005, R"({"tempLockoutDuration": 240})",
       foundation::formatLocalized(L("_TEMPORARILY_BLOCKED_"), {"240"})},
      {"poll: locked", "qrCode/getResult", 3002, R"({"tempLockoutDuration": 300})",
       foundation::formatLocalized(L("_TEMPORARILY_BLOCKED_"), {"300"})},
      {"poll: unknown pair", "qrCode/getResult", 1009, R"({"errorDescription": "Unknown QR code"})",
       "Unknown QR code"},
  };
  selectTab(1);  // a code on show, which every error leaves in place
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool onPoll = std::string(c.endpoint) == "qrCode/getResult";
    selectTab(0);
    if (onPoll) selectTab(1);
    qelt::testing::InjectedFailure failure;
    failure.endpoint = c.endpoint;
    failure.error = c.error;
    failure.fieldsJson = c.fields;
    sim->injectFailure(failure);
    alerts.answer(kFirst);
    const size_t before = alerts.shown().size();
    const QImage shown = control<QLabel>("qrView")->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    if (onPoll)
      firePoll();
    else
      selectTab(1);
    EXPECT_EQ(control<QLabel>("qrView")->pixmap().toImage(), shown);
    ASSERT_EQ(alerts.shown().size(), before + 1);
    EXPECT_EQ(alerts.shown().back().messageText, c.expected);
    EXPECT_EQ(alerts.shown().back().buttons, std::vector<std::string>{L("_BTN_OK_")});
    EXPECT_FALSE(pollScheduled());
    EXPECT_TRUE(dlg->isWindowVisible());
  }
  EXPECT_TRUE(stored()._rest.accessToken.empty());
}

// A refused call or an answer that is no image: no alert; the first ends the polling, the second
// leaves the image empty and polls on.
TEST_F(QrTabTest, RefusedCallAndImagelessCode) {
  qelt::testing::InjectedFailure refused;
  refused.endpoint = "qrCode/sendRequest";
  refused.httpStatus = 500;
  sim->injectFailure(refused);
  selectTab(1);
  EXPECT_EQ(codeRequests(), 1u);
  EXPECT_FALSE(pollScheduled());
  EXPECT_TRUE(control<QLabel>("qrView")->pixmap().isNull());

  qelt::testing::InjectedFailure noImage;
  noImage.endpoint = "qrCode/sendRequest";
  noImage.error = 0;
  noImage.fieldsJson = R"({"qrCode": "bm8gaW1hZ2U=", "qrCodeUUID": "u1", "responseID": "r1"})";
  sim->injectFailure(noImage);
  selectTab(0);
  selectTab(1);
  EXPECT_TRUE(control<QLabel>("qrView")->pixmap().isNull());
  EXPECT_TRUE(pollScheduled());

  refused.endpoint = "qrCode/getResult";
  sim->injectFailure(refused);
  firePoll();
  const web::json::value polled = bodyOf(requestsTo("qrCode/getResult").back());
  EXPECT_EQ(polled.at("qrCodeUUID").as_string(), "u1");
  EXPECT_EQ(polled.at("requestID").as_string(), "r1");
  EXPECT_FALSE(pollScheduled());
  EXPECT_TRUE(alerts.shown().empty());
}

}  // namespace
