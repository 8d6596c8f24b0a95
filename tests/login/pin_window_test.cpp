// The PIN window: its set-up, OK without and with a PIN, Cancel and Escape, the flag each leaves
// and that nothing logs the PIN.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login/PINdlg.h"
#include "login_test_support.h"
#include "manager/manager_test_support.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"

namespace {

using login_test::outlet;
using manager_test::AlertAnswers;

// Besides filling the field, the text is searched for in every captured log line to show the PIN
// is never logged.
constexpr const char* kTypedPin = "482913";

class PinWindowTest : public manager_test::ManagerTest {
 protected:
  // Every test starts in English unless it switches the preferred languages before the window is
  // built.
  PinWindowTest() { foundation::UserDefaults::standard().setStringArray("AppleLanguages", {"en"}); }

  // Builds the window lazily and keeps it in pin, so resetting pin makes the next call build a
  // fresh window.
  PINdlg& dlg() {
    if (!pin) {
      pin = std::make_unique<PINdlg>();
      pin->makeKeyAndOrderFront();
    }
    return *pin;
  }
  template <typename Widget>
  Widget* control(const char* name) {
    return outlet<Widget>(dlg().window(), name);
  }
  void type(const char* text) {
    control<QLineEdit>("PIN_nsPIN")->setText(QString::fromLatin1(text));
  }

  std::unique_ptr<PINdlg> pin;
  // Captures log lines for the whole test, from before the window is built.
  foundation::LogCapture log;
};

TEST_F(PinWindowTest, SetUpShowsTitleMaskedFieldAndButtons) {
  // The flag stays 0 until the window is answered: OK with a PIN sets 1, and any cancelling way
  // sets 2.
  EXPECT_EQ(dlg().flag(), 0);
  EXPECT_EQ(dlg().window()->windowTitle(), "Qeltkit");
  ASSERT_FALSE(manager_test::L("_PIN_TITLE_").empty());
  EXPECT_EQ(control<QLabel>("PIN_nsTitle")->text().toStdString(), manager_test::L("_PIN_TITLE_"));
  EXPECT_EQ(dlg().PIN_nsTitle(), control<QLabel>("PIN_nsTitle"));
  EXPECT_EQ(dlg().PIN_nsPIN(), control<QLineEdit>("PIN_nsPIN"));
  EXPECT_EQ(control<QLineEdit>("PIN_nsPIN")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(control<QLineEdit>("PIN_nsPIN")->text().isEmpty());
  EXPECT_EQ(control<QPushButton>("btnOK")->text().toStdString(), manager_test::L("_BTN_OK_"));
  EXPECT_EQ(control<QPushButton>("btnCancel")->text().toStdString(),
            manager_test::L("_BTN_CANCEL_"));
  // Fills the field only so the screenshot shows the masked PIN.
  type(kTypedPin);
  manager_test::saveScreenshot(dlg().window(), "pin_window_en");
}

TEST_F(PinWindowTest, VietnameseWindow) {
  foundation::UserDefaults::standard().setStringArray("AppleLanguages", {"vi"});
  const std::string title = foundation::localizedString("_PIN_TITLE_", "vi");
  EXPECT_NE(title, foundation::localizedString("_PIN_TITLE_", "en"));
  EXPECT_EQ(control<QLabel>("PIN_nsTitle")->text().toStdString(), title);
  EXPECT_EQ(control<QPushButton>("btnCancel")->text().toStdString(),
            foundation::localizedString("_BTN_CANCEL_", "vi"));
  type(kTypedPin);
  manager_test::saveScreenshot(dlg().window(), "pin_window_vi");
}

TEST_F(PinWindowTest, OkWithoutPinAsksForOneAndKeepsWaiting) {
  AlertAnswers alerts;
  // The callback also saves a screenshot of the alert before it is dismissed.
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& alert) {
    login_test::saveAlertScreenshot(alert, "pin_window_empty_en");
  });
  // Attached before the click so any emission from OK would be counted.
  QSignalSpy answered(&dlg(), &PINdlg::answered);
  control<QPushButton>("btnOK")->click();
  ASSERT_TRUE(manager_test::processEventsUntil([&] { return alerts.pending() == 0; }));
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].informativeText, manager_test::L("_ENTER_PIN_"));
  EXPECT_EQ(dlg().flag(), 0);
  EXPECT_TRUE(dlg().isWindowVisible());
  EXPECT_EQ(answered.count(), 0);
  // OK is logged even when the PIN is missing and the window keeps waiting.
  EXPECT_TRUE(log.contains("[QeltToken] - {OK}"));
}

TEST_F(PinWindowTest, OkWithPinAnswersOneAndKeepsThePin) {
  AlertAnswers alerts;  // none expected
  QSignalSpy answered(&dlg(), &PINdlg::answered);
  type(kTypedPin);
  control<QPushButton>("btnOK")->click();
  EXPECT_EQ(dlg().flag(), 1);
  EXPECT_FALSE(dlg().isWindowVisible());
  EXPECT_EQ(dlg().PIN_nsPIN()->text().toStdString(), kTypedPin);
  EXPECT_EQ(answered.count(), 1);
  EXPECT_TRUE(alerts.shown().empty());
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[QeltToken] - {OK}"), 1);
  // No log line may contain the typed PIN.
  for (const std::string& line : lines) EXPECT_EQ(line.find(kTypedPin), std::string::npos) << line;
}

// Cancel, Escape and the close box all answer 2 and leave an empty PIN field behind.
TEST_F(PinWindowTest, CancelEscapeAndCloseBoxAnswerTwoWithEmptyField) {
  const std::vector<std::pair<const char*, std::function<void(PINdlg&)>>> ways{
      {"Cancel button",
       [](PINdlg& window) { outlet<QPushButton>(window.window(), "btnCancel")->click(); }},
      {"Escape", [](PINdlg& window) { QTest::keyClick(window.PIN_nsPIN(), Qt::Key_Escape); }},
      {"close box", [](PINdlg& window) { window.window()->close(); }},
  };
  for (const auto& [name, answer] : ways) {
    SCOPED_TRACE(name);
    // Each way needs a fresh window with flag 0. The capture is also local, so the Cancel count
    // covers only this iteration.
    pin.reset();
    foundation::LogCapture capture;
    QSignalSpy answered(&dlg(), &PINdlg::answered);
    // The PIN is typed first so that the emptied field checked below shows the answer cleared it.
    type(kTypedPin);
    answer(dlg());
    EXPECT_EQ(dlg().flag(), 2);
    EXPECT_TRUE(dlg().PIN_nsPIN()->text().isEmpty());
    EXPECT_FALSE(dlg().isWindowVisible());
    EXPECT_EQ(answered.count(), 1);
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[QeltToken] - {Cancel}"), 1);
  }
}

}  // namespace
