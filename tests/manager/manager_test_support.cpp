/*
 * Implements the manager test helpers. Each wait turns the Qt event loop through
 * processEventsUntil, which also runs deferred deletions. AlertAnswers and PostedNotifications
 * hook into process-wide appkit and bus callbacks, and each removes its hook when destroyed.
 * ManagerTest clears both responders and resets the global cfgInfo before creating its
 * AppDelegate. On teardown it runs queued events both before and after destroying the delegate.
 */
#include "manager/manager_test_support.h"

#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <mutex>

#include "notify/private_session.h"
#include "platform/appkit/modal.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"
#include "session/AppDelegate.h"

namespace manager_test {

// main creates this before RUN_ALL_TESTS and skips it when tests are only listed, so the two
// accessors below work only inside a running test.
extern std::unique_ptr<testing_support::PrivateSession> g_session;

std::string sessionDirectory() { return g_session->dir().string(); }
std::string sessionBusAddress() { return g_session->busAddress(); }

std::string saveScreenshot(QWidget* window, const QString& name) {
  const QString dir = QStringLiteral(QELTKIT_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
  return path.toStdString();
}

void processPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The explicit DeferredDelete pass runs pending deleteLater deletions as well, so objects closed
  // by the step are destroyed before the test goes on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void stopNotificationApplication() {
  auto bus = sdbus::createSessionBusConnection();
  auto proxy = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  uint32_t pid = 0;
  // Asks the bus daemon which process owns the notification application's bus name, then ends that
  // process with SIGTERM; ASSERT_GT returns from this function early when no PID came back.
  proxy->callMethod("GetConnectionUnixProcessID")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string(kNotifyBundleID))
      .storeResultsTo(pid);
  ASSERT_GT(pid, 0u);
  kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_TRUE(processEventsUntil(
      [] { return !foundation::workspace::isApplicationRunning(kNotifyBundleID); },
      std::chrono::seconds(10)));
}

// The condition is checked before the clock, so a condition already true returns true even with a
// zero timeout. Each turn handles events for up to 20 ms, runs deferred deletions and sleeps 5 ms.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(5);
  }
  return true;
}

AlertAnswers::AlertAnswers() {
  appkit::Alert::setResponder([this](appkit::Alert& alert) {
    // Every alert is recorded before the queue is consulted, so unexpected alerts show up in
    // shown() too; queued answers are used first in, first out.
    shown_.push_back(
        {alert.windowTitle, alert.messageText, alert.informativeText, alert.buttons()});
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected alert: " << alert.messageText << " / " << alert.informativeText;
      return appkit::kAlertFirstButtonReturn;
    }
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    if (next.before) next.before(alert);
    return next.answer;
  });
}

// Removing the responder keeps appkit from calling the lambda that captured this after the object
// is gone.
AlertAnswers::~AlertAnswers() { appkit::Alert::setResponder(nullptr); }

void AlertAnswers::answer(int answer, std::function<void(appkit::Alert&)> before) {
  answers_.push_back({answer, std::move(before)});
}

// State lives on the heap and the observer captures its pointer rather than this; the mutex covers
// objects between the observer callback and received().
struct PostedNotifications::State {
  foundation::DistributedNotificationCenter center;
  int token = 0;
  std::mutex mutex;
  std::vector<std::optional<std::string>> objects;  // guarded by mutex
};

PostedNotifications::PostedNotifications(const std::string& name)
    : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->token = state->center.addObserver(
      name, std::nullopt, [state](const std::string&, const std::optional<std::string>& object) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->objects.push_back(object);
      });
}

// The observer is removed by its token while State, which its callback points at, is still alive.
PostedNotifications::~PostedNotifications() { state_->center.removeObserver(state_->token); }

bool PostedNotifications::received(const std::optional<std::string>& object,
                                   std::chrono::milliseconds timeout) {
  return processEventsUntil(
      [&] {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // A nullopt object matches only a notification that was posted without an object.
        return std::find(state_->objects.begin(), state_->objects.end(), object) !=
               state_->objects.end();
      },
      timeout);
}

ManagerTest::ManagerTest() {
  appkit::Alert::setResponder(nullptr);
  appkit::setDialogResponder(nullptr);
  cfgInfo = ServiceInfo();
  delegate_ = std::make_unique<AppDelegate>();
}

ManagerTest::~ManagerTest() {
  // Queued operations of the test (bring-to-front, sheet answers) run while the delegate lives.
  processPendingEvents();
  // The second pass runs what destroying the delegate queued.
  delegate_.reset();
  processPendingEvents();
  appkit::Alert::setResponder(nullptr);
  appkit::setDialogResponder(nullptr);
  cfgInfo = ServiceInfo();
}

}  // namespace manager_test
