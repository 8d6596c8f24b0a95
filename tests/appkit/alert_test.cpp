// Alerts: answers in button order from the real dialog, the responder seam, and sheets whose
// completion runs once, after beginSheetModalForWindow returned and the alert was dismissed.
#include "platform/appkit/alert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "appkit/screenshot.h"
#include "platform/appkit/modal.h"

namespace {

QPushButton* buttonTitled(QWidget* dialog, const QString& title) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>())
    if (button->text() == title) return button;
  return nullptr;
}

// Clears the responders whatever a test leaves behind.
class AlertTest : public ::testing::Test {
 protected:
  void TearDown() override {
    appkit::Alert::setResponder(nullptr);
    appkit::setDialogResponder(nullptr);
  }
};

TEST_F(AlertTest, EachButtonOfTheShownDialogAnswersInTheOrderAdded) {
  const std::vector<std::string> titles{"Cancel", "OK", "Later"};
  for (size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    appkit::Alert alert;
    alert.messageText = "Quit Qeltkit?";
    for (size_t b = 0; b < titles.size(); ++b)
      EXPECT_EQ(alert.addButton(titles[b]), 1000 + static_cast<int>(b));

    bool escapeIgnored = false;
    QTimer::singleShot(0, [&] {
      QWidget* shown = QApplication::activeModalWidget();
      ASSERT_EQ(shown, alert.window());
      // Escape does not dismiss an alert: only a button answers it.
      QTest::keyClick(shown, Qt::Key_Escape);
      escapeIgnored = shown->isVisible();
      buttonTitled(shown, QString::fromStdString(titles[i]))->click();
    });
    EXPECT_EQ(alert.runModal(), 1000 + static_cast<int>(i));
    EXPECT_TRUE(escapeIgnored);
  }
}

TEST_F(AlertTest, TextsAreBoldFourteenPointUnderTheWindowTitle) {
  appkit::Alert alert;
  alert.messageText = "Qeltkit";
  alert.informativeText = "Couldn't add Helper App to launch at login item list.";
  QDialog* window = alert.window();
  EXPECT_EQ(window->windowTitle(), "Qeltkit");
  ASSERT_EQ(alert.buttons(), std::vector<std::string>{"OK"});  // the default single button
  int texts = 0;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;  // the icon
    ++texts;
    EXPECT_TRUE(label->font().bold()) << label->text().toStdString();
    EXPECT_EQ(label->font().pointSize(), 14);
  }
  EXPECT_EQ(texts, 2);
  saveScreenshot(window, "alert_login_item_error");
}

// The texts and the accessory set an alert's width: buttons that fit it stand side by side in
// one row, more or longer ones stand one above the other, the first on top, each title whole.
TEST_F(AlertTest, ButtonsThatDoNotFitTheTextsWidthStandOneAboveTheOther) {
  struct Case {
    std::vector<std::string> buttons;
    bool sideBySide;
  };
  const Case cases[] = {
      {{"Cancel", "OK"}, true},
      {{"OK", "Use the mobile application instead", "Forgot the password", "Cancel"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons.size());
    appkit::Alert alert;
    alert.messageText = "Log in";
    QLineEdit* field = alert.addAccessoryField("userPw", true);
    field->setFixedWidth(300);
    for (const std::string& title : c.buttons) alert.addButton(title);
    QDialog* window = alert.window();
    window->resize(window->sizeHint());
    window->show();
    QApplication::processEvents();

    std::vector<QPushButton*> buttons;
    for (const std::string& title : c.buttons)
      buttons.push_back(buttonTitled(window, QString::fromStdString(title)));
    for (QPushButton* button : buttons) {
      ASSERT_NE(button, nullptr);
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      EXPECT_LE(button->geometry().right(), window->width());
    }
    for (size_t i = 1; i < buttons.size(); ++i) {
      if (c.sideBySide) {
        EXPECT_EQ(buttons[i]->y(), buttons[0]->y());
        EXPECT_GT(buttons[i]->x(), buttons[i - 1]->geometry().right());
      } else {
        EXPECT_GT(buttons[i]->y(), buttons[i - 1]->geometry().bottom());
      }
    }
    // No wider than the minimum, which the short texts and the 300-wide field fit in.
    EXPECT_EQ(window->width(), 420);
    saveScreenshot(window, c.sideBySide ? "alert_buttons_in_a_row" : "alert_buttons_stacked");
    window->hide();
  }
}

TEST_F(AlertTest, ResponderAnswersAModalAlertInsteadOfAPerson) {
  std::vector<std::string> seenButtons;
  appkit::Alert::setResponder([&](appkit::Alert& a) {
    seenButtons = a.buttons();
    return 1001;
  });
  appkit::Alert alert;
  alert.addButton("Cancel");
  alert.addButton("OK");
  EXPECT_EQ(alert.runModal(), 1001);
  EXPECT_EQ(seenButtons, (std::vector<std::string>{"Cancel", "OK"}));
}

TEST_F(AlertTest, SheetCompletionRunsOnceAfterBeginSheetReturnedAndTheAlertClosed) {
  QWidget parent;
  parent.resize(400, 300);
  parent.show();

  int calls = 0;
  int answer = 0;
  bool closedWhenCalled = false;
  auto alert = std::make_shared<appkit::Alert>();
  std::weak_ptr<appkit::Alert> watch = alert;
  alert->messageText = "Qeltkit";
  alert->addButton("OK");
  alert->addButton("Use the app");
  QDialog* window = alert->window();
  alert->beginSheetModalForWindow(&parent, [&, window](int a) {
    ++calls;
    answer = a;
    closedWhenCalled = !window->isVisible();
  });
  alert.reset();  // the sheet keeps its alert alive

  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->parentWidget(), &parent);
  EXPECT_EQ(calls, 0);

  buttonTitled(window, "Use the app")->click();
  EXPECT_EQ(calls, 0);  // not from inside the click: on a later turn
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, 1001);
  EXPECT_TRUE(closedWhenCalled);
  EXPECT_TRUE(watch.expired());  // released once the completion ran
}

TEST_F(AlertTest, ResponderFillsTheAccessoryFieldThatTheSheetCompletionReads) {
  QWidget parent;
  parent.show();
  bool responderCalled = false;
  appkit::Alert::setResponder([&](appkit::Alert& a) {
    responderCalled = true;
    EXPECT_EQ(a.window()->focusWidget(), a.accessoryFields().at(0));  // typing goes there first
    a.window()->findChild<QLineEdit*>("userPw")->setText("s3cret");
    saveScreenshot(a.window(), "alert_password_sheet");
    return 1000;
  });

  auto alert = std::make_shared<appkit::Alert>();
  alert->style = appkit::Alert::Style::Informational;
  alert->messageText = "Log in to Qeltkit";
  QLabel* label = alert->addAccessoryLabel("Password");
  QLineEdit* field = alert->addAccessoryField("userPw", /*secure=*/true, "Password");
  field->setAlignment(Qt::AlignCenter);
  alert->setInitialFirstResponder(field);
  for (const char* title : {"OK", "Use the app", "Forgot password", "Cancel"})
    alert->addButton(title);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(alert->window()->findChildren<QLineEdit*>(), QList<QLineEdit*>{field});
  // The accessory is in the regular system font of size 14, not the alert's bold texts.
  EXPECT_FALSE(label->font().bold());
  EXPECT_EQ(label->font().pointSize(), 14);

  int calls = 0;
  std::string typed;
  appkit::Alert* raw = alert.get();
  alert->beginSheetModalForWindow(&parent, [&, raw](int answer) {
    ++calls;
    EXPECT_EQ(answer, 1000);
    typed = raw->accessoryFields().at(0)->text().toStdString();
  });
  alert.reset();
  EXPECT_FALSE(responderCalled);  // a person could not have answered yet either
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
  QTest::qWait(50);
  EXPECT_TRUE(responderCalled);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(typed, "s3cret");
}

TEST_F(AlertTest, ModalDialogIsAnsweredByTheResponderOrByItsOwnButtons) {
  QDialog dialog;
  dialog.setObjectName("certificatePanel");
  std::string seen;
  appkit::setDialogResponder([&](QDialog& d) {
    seen = d.objectName().toStdString();
    return QDialog::Accepted;
  });
  EXPECT_EQ(appkit::runModalDialog(dialog), QDialog::Accepted);
  EXPECT_EQ(seen, "certificatePanel");
  EXPECT_FALSE(dialog.isVisible());  // the responder answered; nothing was shown

  appkit::setDialogResponder(nullptr);
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
  });
  EXPECT_EQ(appkit::runModalDialog(dialog), QDialog::Rejected);
}

}  // namespace
