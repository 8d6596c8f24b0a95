// The window layer: alert answers in button order, the responder seam, and the queued
// bring-to-front of a window controller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/appkit/alert.h"
#include "platform/appkit/progress_overlay.h"
#include "platform/appkit/window_controller.h"

namespace {

TEST(Alert, ButtonsAnswerInTheOrderAdded) {
  appkit::Alert alert;
  alert.messageText = "Quit?";
  EXPECT_EQ(alert.addButton("Cancel"), 1000);
  EXPECT_EQ(alert.addButton("OK"), 1001);
  EXPECT_EQ(alert.addButton("Later"), 1002);

  // Click the second button of the real dialog once it is up.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "OK") b->click();
  });
  EXPECT_EQ(alert.runModal(), 1001);
}

TEST(Alert, ResponderAnswersInsteadOfAPerson) {
  std::vector<std::string> seenButtons;
  appkit::Alert::setResponder([&](const appkit::Alert& a) {
    seenButtons = a.buttons();
    return 1000;
  });
  appkit::Alert alert;
  alert.informativeText = "Couldn't add Helper App to launch at login item list.";
  EXPECT_EQ(alert.runModal(), 1000);
  EXPECT_EQ(seenButtons, std::vector<std::string>{"OK"});  // the default single button
  appkit::Alert::setResponder(nullptr);
}

class LabelWindow : public appkit::WindowController {
 public:
  int loads = 0;

 protected:
  std::unique_ptr<QWidget> loadWindow() override { return std::make_unique<QLabel>("window"); }
  void windowDidLoad() override { ++loads; }
};

TEST(WindowController, BringToFrontRunsOnTheNextTurnAndLoadsOnce) {
  LabelWindow controller;
  appkit::queueOnMain([&] { controller.makeKeyAndOrderFront(); });
  EXPECT_FALSE(controller.isWindowLoaded());  // nothing happens before the event loop turns
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isWindowVisible(); }, 5000));
  controller.close();
  EXPECT_FALSE(controller.isWindowVisible());
  controller.makeKeyAndOrderFront();
  EXPECT_TRUE(controller.isWindowVisible());
  EXPECT_EQ(controller.loads, 1);
}

TEST(ProgressOverlay, DestroyingItEndsALongTaskAtOnce) {
  QWidget host;
  host.resize(200, 100);
  auto* overlay = new appkit::ProgressOverlay(&host);
  EXPECT_EQ(overlay->geometry(), host.rect());
  bool finishedEarly = false;
  overlay->showWhileExecuting([&](appkit::TaskControl& c) { finishedEarly = !c.sleepFor(std::chrono::hours(1)); });
  EXPECT_TRUE(overlay->isTaskRunning());
  const auto start = std::chrono::steady_clock::now();
  delete overlay;  // joins the task
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(finishedEarly);
}

}  // namespace
