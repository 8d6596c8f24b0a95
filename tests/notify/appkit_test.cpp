// The window layer: the queued bring-to-front of a window controller and the progress overlay
// (alerts are tested with the rest of the platform layer in tests/appkit).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "platform/appkit/progress_overlay.h"
#include "platform/appkit/window_controller.h"

namespace {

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
  overlay->showWhileExecuting(
      [&](appkit::TaskControl& c) { finishedEarly = !c.sleepFor(std::chrono::hours(1)); });
  EXPECT_TRUE(overlay->isTaskRunning());
  const auto start = std::chrono::steady_clock::now();
  delete overlay;  // joins the task
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(finishedEarly);
}

}  // namespace
