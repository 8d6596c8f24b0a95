#pragma once
// Test support for the manager (qelt_manager_testsupport): link it into a test executable of the
// manager's windows and flows instead of a gtest main.
//
// - main (manager_test_main.cpp): one private session bus for the whole process (the foundation
//   layer connects to the bus once per process), QT_QPA_PLATFORM=offscreen, QELTKIT_BUNDLE_DIR
//   pointing at the build-tree bundle (programs, string tables, images), then the QApplication.
// - ManagerTest: a fixture giving each test its own IsolatedEnvironment (XDG directories,
//   deployment file), a default cfgInfo, a fresh AppDelegate (so sharedAppDelegate() works) and
//   no alert or dialog responder; everything is torn down after the test (windows included).
// - AlertAnswers: answers the alerts that come up with queued answers (1000, 1001, …) and records
//   what each showed; an alert without a queued answer fails the test and answers 1000. The
//   answering can also fill the alert's fields or save its picture first.
// - saveScreenshot: a PNG of a window under ${CMAKE_BINARY_DIR}/screenshots/<name>.png.
// - PostedNotifications: what was posted as a distributed notification ("QeltTokenNotify", …).
// - processEventsUntil: turns the event loop until a condition holds or a timeout passes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/alert.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"
#include "support/isolated_env.h"

class QWidget;

// Puts the delegate into the logged-in state without a service (the menu follows), for tests of
// what happens once a session is registered.
struct AppDelegateTestAccess {
  static void setLogined(AppDelegate& delegate, bool logined) { delegate.setLogined(logined); }
};

namespace manager_test {

// The text of a string-table key in the interface language, as the windows show it.
inline std::string L(const std::string& key) { return foundation::localizedString(key); }

// The private session of the test process (its directory and bus address).
std::string sessionDirectory();
std::string sessionBusAddress();

// Saves a picture of `window` as <screenshots>/<name>.png and returns the file's path.
std::string saveScreenshot(QWidget* window, const QString& name);

// Processes Qt events (posted and deferred deletes included) until `condition` holds; false
// when `timeout` passed first. The default is long: it costs nothing when the condition comes,
// and a busy machine may take seconds.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs what is queued on the main thread now (queued operations, deferred deletes).
void processPendingEvents();

// Ends the notification application that the delegate started (found through its bus name) and
// waits until its name is gone.
void stopNotificationApplication();

// What one alert showed.
struct AlertRecord {
  std::string windowTitle;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
};

class AlertAnswers {
 public:
  // Installs itself as appkit's alert responder; the destructor removes it.
  AlertAnswers();
  ~AlertAnswers();
  AlertAnswers(const AlertAnswers&) = delete;
  AlertAnswers& operator=(const AlertAnswers&) = delete;

  // The next alert is answered with `answer` (1000 = first button); `before` runs first with the
  // alert (to fill its fields, look at it or save its picture).
  void answer(int answer, std::function<void(appkit::Alert&)> before = {});

  const std::vector<AlertRecord>& shown() const { return shown_; }
  size_t pending() const { return answers_.size(); }

 private:
  struct Answer {
    int answer;
    std::function<void(appkit::Alert&)> before;
  };
  std::deque<Answer> answers_;
  std::vector<AlertRecord> shown_;
};

// Records the objects of one distributed notification as they are posted on the session bus.
class PostedNotifications {
 public:
  explicit PostedNotifications(const std::string& name);
  ~PostedNotifications();
  PostedNotifications(const PostedNotifications&) = delete;
  PostedNotifications& operator=(const PostedNotifications&) = delete;

  // Waits (turning the event loop) until `object` was posted.
  bool received(const std::optional<std::string>& object,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest();
  ~ManagerTest() override;

  // The delegate of this test.
  AppDelegate& delegate() { return *delegate_; }

  qelt_test::IsolatedEnvironment env;

 private:
  std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace manager_test
