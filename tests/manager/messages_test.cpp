// Alerts of the delegate, the integer validator and the messages handed to the notification
// application.
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>

#include <QLineEdit>
#include <QTest>

#include "Utils/rest_call.h"
#include "manager/manager_test_support.h"
#include "notify/fake_notification_server.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"
#include "session/OnlyIntegerValueFormatter.h"

namespace {

using manager_test::AlertAnswers;
using manager_test::L;
using manager_test::ManagerTest;
using manager_test::processEventsUntil;

class MessagesTest : public ManagerTest {};

TEST_F(MessagesTest, ShowMsgAnswersByButtonOrder) {
  AlertAnswers alerts;
  alerts.answer(1000, [](appkit::Alert& a) {
    manager_test::saveScreenshot(a.window(), "showmsg_cancel_ok");
  });
  alerts.answer(1001);
  alerts.answer(1000,
                [](appkit::Alert& a) { manager_test::saveScreenshot(a.window(), "showmsg_ok"); });

  // The return is the code of the pressed button, taken from the queued answers in order: 1000 for
  // the first button listed (here the cancel text, placed before OK), 1001 for the second.
  EXPECT_EQ(delegate().showMsg("Leave now?", L("_BTN_CANCEL_")), 1000);
  EXPECT_EQ(delegate().showMsg("Leave now?", L("_BTN_CANCEL_")), 1001);
  // Without a second button the alert has OK alone, so 1000 is the only code an answer can give.
  EXPECT_EQ(delegate().showMsg("Saved.", std::nullopt), 1000);

  ASSERT_EQ(alerts.shown().size(), 3u);
  // For showMsg the text is the alert's message and the window title is fixed, leaving the
  // informative text empty.
  EXPECT_EQ(alerts.shown()[0].windowTitle, "Qeltkit");
  EXPECT_EQ(alerts.shown()[0].messageText, "Leave now?");
  EXPECT_EQ(alerts.shown()[0].informativeText, "");
  EXPECT_EQ(alerts.shown()[0].buttons,
            (std::vector<std::string>{L("_BTN_CANCEL_"), L("_BTN_OK_")}));
  EXPECT_EQ(alerts.shown()[2].buttons, std::vector<std::string>{L("_BTN_OK_")});
}

TEST_F(MessagesTest, ShowMessageOnAWindowReturnsBeforeTheAnswer) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  AlertAnswers alerts;
  alerts.answer(1000, [](appkit::Alert& a) {
    manager_test::saveScreenshot(a.window(), "showmessage_sheet");
  });

  // With a window the alert is attached to it and answered only once the event loop turns, so the
  // call returns with nothing shown yet.
  delegate().showMessage("The passphrase was changed.", &window);
  EXPECT_TRUE(alerts.shown().empty());  // nobody has answered yet
  ASSERT_TRUE(processEventsUntil([&] { return alerts.shown().size() == 1; }));
  // Unlike showMsg, the fixed title goes into the message and the caller's text moves to the
  // informative text.
  EXPECT_EQ(alerts.shown()[0].messageText, "Qeltkit");
  EXPECT_EQ(alerts.shown()[0].informativeText, "The passphrase was changed.");
  EXPECT_EQ(alerts.shown()[0].buttons, std::vector<std::string>{L("_BTN_OK_")});

  // Without a window the alert is modal: answered before the call returns.
  alerts.answer(1000);
  delegate().showMessage("Done.", nullptr);
  EXPECT_EQ(alerts.shown().size(), 2u);
}

TEST(OnlyIntegerValueFormatterTest, AcceptsWholeNumbersOfTheIntRangeOnly) {
  // Empty text passes so a field can be cleared while editing. Surrounding spaces, a plus sign and
  // leading zeros pass. The 32-bit int bounds pass and one beyond either bound fails. A lone sign,
  // inner spaces and non-ASCII digits fail.
  const std::vector<std::pair<QString, bool>> cases{
      {"", true},
      {"123", true},
      {"-5", true},
      {" 7 ", true},
      {"+42", true},
      {"000123", true},
      {"2147483647", true},
      {"-2147483648", true},
      {"12a", false},
      {"1.5", false},
      {"abc", false},
      {"-", false},
      {" ", false},
      {"1 2", false},
      {"2147483648", false},
      {"-2147483649", false},
      {"99999999999999999999999", false},
      {"\u0661\u0662", false},  // Arabic-Indic digits
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(OnlyIntegerValueFormatter::isPartialStringValid(text), valid) << text.toStdString();
}

TEST(OnlyIntegerValueFormatterTest, AFieldRefusesTheKeystrokeThatBreaksTheRule) {
  QLineEdit field;
  // The field is the validator's parent and so deletes it.
  field.setValidator(new OnlyIntegerValueFormatter(&field));
  // Each keystroke is checked against the whole text it would make, so "a" and "." are dropped one
  // by one and "12a3.4" leaves "1234".
  QTest::keyClicks(&field, "12a3.4");
  EXPECT_EQ(field.text(), "1234");
  field.clear();
  QTest::keyClicks(&field, "-5x");
  EXPECT_EQ(field.text(), "5");  // "-" alone is not a number, so the sign never gets in
}

TEST_F(MessagesTest, ShowNotificationStartsTheNotificationApplicationAndTheMessageArrives) {
  testing_support::FakeNotificationServer server;
  // The first showNotification must find the notification application stopped, so that it takes
  // the launch path the log lines below check.
  ASSERT_FALSE(foundation::workspace::isApplicationRunning(kNotifyBundleID));
  foundation::LogCapture log;

  delegate().showNotification(std::string("Certificates updated"));

  EXPECT_TRUE(log.contains("[QeltToken]: showNotification isRunning: 0"));
  EXPECT_TRUE(log.contains("[QeltToken]: showNotification path: " + foundation::bundleDirectory() +
                           "/QeltManagerNotify"));
  EXPECT_TRUE(log.contains("[QeltToken]: showNotification launchApplication: 1"));
  EXPECT_TRUE(foundation::workspace::isApplicationRunning(kNotifyBundleID));
  // Launching and registering on the bus can take long on a busy machine, hence the 10 s wait.
  ASSERT_TRUE(
      processEventsUntil([&] { return !server.notifies().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(server.notifies()[0].body, "Certificates updated");

  // Running now: the next message is only posted. A transport error of a REST call reaches the
  // same way from the REST library's thread.
  ServiceInfo unreachable;
  // Port 1 on loopback refuses the connection, so restPost fails in transport and returns a null
  // value.
  unreachable._rest.service_url = "https://127.0.0.1:1/";
  const auto answer = restPost(unreachable, "application/json", {}, "credentials/list",
                               web::json::value::object(), RestCallStyle{});
  EXPECT_TRUE(answer.is_null());
  EXPECT_TRUE(log.contains("[QeltToken]: showNotification isRunning: 1"));
  // The second message is posted from another thread, so it is awaited rather than checked at
  // once.
  ASSERT_TRUE(
      processEventsUntil([&] { return server.notifies().size() >= 2; }, std::chrono::seconds(10)));
  // Only presence is checked, since the wording of the transport error is not fixed here.
  EXPECT_FALSE(server.notifies()[1].body.empty());

  // Stopping the application restores the state the check before the first showNotification
  // requires for the next run.
  manager_test::stopNotificationApplication();
}

}  // namespace
