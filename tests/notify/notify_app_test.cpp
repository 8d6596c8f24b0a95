// The notification application end to end: messages posted on the test's own session bus
// reach the delegate, which shows them through a fake notification server or in its windows.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineView>
#include <fstream>
#include <memory>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>

#include "notify/app_delegate.h"
#include "notify/display_view.h"
#include "notify/fake_notification_server.h"
#include "notify/user_notifications.h"
#include "notify/zeq_waiting.h"
#include "notify_test_support.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"

namespace notify {
namespace {

using testing_support::FakeNotificationServer;

// An upper bound for each poll; qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 10000;

template <typename T>
T* field(QWidget* window, const char* name) {
  // Looks the child up by objectName. A null window gives null, so callers may ask before a window
  // exists.
  return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

QString text(QWidget* window, const char* name) {
  auto* label = field<QLabel>(window, name);
  // A missing label yields a readable placeholder instead of a crash, so EXPECT_EQ names the
  // absent field.
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// Every test gets a fresh server, notification center and delegate, so server records and windows
// never carry over.
class NotifyApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server goes first so its name is owned before anything can deliver a notification.
    server_ = std::make_unique<FakeNotificationServer>();
    notifications_ = std::make_unique<UserNotificationCenter>(QDBusConnection::sessionBus());
    delegate_ = std::make_unique<AppDelegate>(*notifications_);
    // Called once before any test posts.
    delegate_->applicationDidFinishLaunching();
  }
  // Teardown runs in reverse: the delegate was built on the center, so it goes first. The URL
  // opener is reset because one test installs a fake.
  void TearDown() override {
    delegate_.reset();
    notifications_.reset();
    server_.reset();
    foundation::workspace::setURLOpenerForTesting("");
  }

  // Posts from a connection of its own, as another program of the session would.
  void post(const std::optional<std::string>& object) { ASSERT_TRUE(poster_.postNotification("QeltTokenNotify", object)); }

  // Counts are cumulative within a test; >= keeps an extra call from stalling the wait.
  bool waitForNotifies(size_t count) {
    return QTest::qWaitFor([&] { return server_->notifies().size() >= count; }, kWaitMs);
  }

  // Null until the controller exists and reports a loaded window, so the tests never ask for a
  // window that was not loaded.
  QWidget* waitingWindow() const {
    return delegate_->waitingController() && delegate_->waitingController()->isWindowLoaded()
               ? delegate_->waitingController()->window()
               : nullptr;
  }
  QWidget* webWindow() const {
    return delegate_->webController() && delegate_->webController()->isWindowLoaded()
               ? delegate_->webController()->window()
               : nullptr;
  }
  bool waitingVisible() const { return waitingWindow() && waitingWindow()->isVisible(); }
  bool webVisible() const { return webWindow() && webWindow()->isVisible(); }

  std::unique_ptr<FakeNotificationServer> server_;
  std::unique_ptr<UserNotificationCenter> notifications_;
  std::unique_ptr<AppDelegate> delegate_;
  // A connection of its own, separate from the delegate's and the server's.
  foundation::DistributedNotificationCenter poster_;
};

// A waiting message as the senders build it, with texts of realistic length.
const char kSixLines[] =
    "Confirm this request in the mobile application.\nQeltkit Manager\n"
    "has sent a request to your mobile application.\n7KQ4MZ82X\n"
    "Check that your phone shows the same verification code before you confirm.\n"
    "This window closes when the request has been answered or has expired.";

TEST_F(NotifyApp, UserNotificationLayoutsReachTheNotificationServer) {
  struct Case {
    const char* message;
    const char* summary;
    const char* body;
  };
  const Case cases[] = {
      {"Signature completed", "Qeltkit", "Signature completed"},
      {"text\nsubtitle\ntitle", "title", "subtitle\ntext"},
      {"text\n\ntitle", "title", "text"},
      {"sub\ntext\nthree\nfour", "Qeltkit", "sub\ntext"},
      {"sub\ntext\n3\n4\n5\n6\n7", "Qeltkit", "sub\ntext"},
  };
  // Records pile up across the cases, so n tracks how many Notify calls to expect; once the n-th
  // has arrived, back() is this case's call.
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    post(std::string(c.message));
    ASSERT_TRUE(waitForNotifies(++n));
    const auto call = server_->notifies().back();
    EXPECT_EQ(call.appName, "QeltManagerNotify");
    // Every message opens a new notification and never replaces an earlier one.
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.summary, c.summary);
    EXPECT_EQ(call.body, c.body);
    EXPECT_TRUE(call.actions.empty());
    // A missing hint reads as "", so a failure shows the absence instead of throwing from at().
    EXPECT_EQ(call.stringHints.count("sound-name") ? call.stringHints.at("sound-name") : "", "message-new-instant");
  }
  // None of these layouts opens a window.
  EXPECT_FALSE(waitingVisible());
  EXPECT_FALSE(webVisible());
}

TEST_F(NotifyApp, SixLinesOpenTheWaitingWindowWithItsFields) {
  post(std::string(kSixLines));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waitingVisible(); }, kWaitMs));
  QWidget* w = waitingWindow();
  EXPECT_EQ(text(w, "txtNoticeInfo"), "Confirm this request in the mobile application.");
  EXPECT_EQ(text(w, "txtAppName"), "Qeltkit Manager");
  EXPECT_EQ(text(w, "txtAppNameDetail"), "has sent a request to your mobile application.");
  EXPECT_EQ(text(w, "txtVerificationCode"), "7KQ4MZ82X");
  EXPECT_EQ(text(w, "txtVCDetail"), "Check that your phone shows the same verification code before you confirm.");
  EXPECT_EQ(text(w, "txtOtherInfo"), "This window closes when the request has been answered or has expired.");
  ASSERT_NE(field<QPushButton>(w, "btnAppStore"), nullptr);
  ASSERT_NE(field<QPushButton>(w, "btnGooglePlay"), nullptr);
  // The drawn images are compiled in and their format is readable.
  ASSERT_NE(field<QLabel>(w, "imgPhone"), nullptr);
  // A null pixmap would mean the image resource was missing or could not be decoded.
  EXPECT_FALSE(field<QLabel>(w, "imgPhone")->pixmap().isNull());
  EXPECT_FALSE(field<QPushButton>(w, "btnAppStore")->icon().pixmap(20, 20).isNull());
  // The static texts come from the string tables.
  EXPECT_FALSE(foundation::localizedString("_ZEQ_APPSTORE_").empty());
  // The button texts must match the string table entry exactly; the empty check above keeps a
  // missing entry from passing as "" == "".
  EXPECT_EQ(field<QPushButton>(w, "btnAppStore")->text().toStdString(), foundation::localizedString("_ZEQ_APPSTORE_"));
  EXPECT_EQ(field<QPushButton>(w, "btnGooglePlay")->text().toStdString(),
            foundation::localizedString("_ZEQ_GOOGLEPLAY_"));
  ASSERT_NE(field<QWidget>(w, "waitingView"), nullptr);

  // The spinner runs over waitingView in its colour.
  appkit::ProgressOverlay* hud = delegate_->waitingController()->HUD();
  ASSERT_NE(hud, nullptr);
  // The overlay is a child of waitingView, not of the whole window.
  EXPECT_EQ(hud->parentWidget(), field<QWidget>(w, "waitingView"));
  EXPECT_TRUE(hud->isVisible());
  EXPECT_TRUE(hud->isTaskRunning());
  EXPECT_EQ(hud->color(), QColor::fromRgbF(0.23f, 0.5f, 0.82f, 0.9f));
  // The code is the biggest text of the window.
  EXPECT_GT(field<QLabel>(w, "txtVerificationCode")->fontInfo().pixelSize(),
            field<QLabel>(w, "txtNoticeInfo")->fontInfo().pixelSize() * 2);
  // The waiting layout sends nothing to the notification server.
  EXPECT_TRUE(server_->notifies().empty());
  saveScreenshot(w, QStringLiteral("ZEQWaiting"));
}

TEST_F(NotifyApp, EmptyFourthLineLeavesTheCodeEmpty) {
  post(std::string("info\napp\ndetail\n\nvc\nother"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waitingVisible(); }, kWaitMs));
  EXPECT_EQ(text(waitingWindow(), "txtVerificationCode"), "");
  EXPECT_EQ(text(waitingWindow(), "txtVCDetail"), "vc");
}

TEST_F(NotifyApp, SpinnerHidesItselfWhenItsTimeIsUp) {
  // The saved duration is put back at the end so later tests get the normal length.
  const auto saved = ZEQWaiting::waitDuration();
  // A short duration lets the overlay's timeout fall well inside the wait.
  ZEQWaiting::setWaitDuration(std::chrono::milliseconds(300));
  post(std::string(kSixLines));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waitingVisible(); }, kWaitMs));
  // QPointer turns null when the widget is deleted, which tells removal apart from hiding.
  QPointer<appkit::ProgressOverlay> hud = delegate_->waitingController()->HUD();
  ASSERT_FALSE(hud.isNull());
  // The controller first drops its own pointer to the overlay, then the widget itself goes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return delegate_->waitingController()->HUD() == nullptr; }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return hud.isNull(); }, kWaitMs));  // removed, not just hidden
  EXPECT_TRUE(waitingVisible());                                         // the window stays
  ZEQWaiting::setWaitDuration(saved);
}

// Each kind of window hides the other, and a second web message reuses the web window with the new
// address.
TEST_F(NotifyApp, OneWindowAtATime) {
  post(std::string("https://sso.example.test/auth\nOATH2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return webVisible(); }, kWaitMs));
  post(std::string(kSixLines));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waitingVisible(); }, kWaitMs));
  EXPECT_FALSE(webVisible());
  post(std::string("https://sso.example.test/again\nOATH2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return webVisible(); }, kWaitMs));
  EXPECT_FALSE(waitingVisible());
  EXPECT_EQ(text(webWindow(), "txtInfo"), "https://sso.example.test/again");
}

TEST_F(NotifyApp, NilClosesWindowsAndDeliveredNotifications) {
  post(std::string("first"));
  post(std::string("second\nsub\ntitle"));
  ASSERT_TRUE(waitForNotifies(2));
  post(std::string(kSixLines));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waitingVisible(); }, kWaitMs));

  post(std::nullopt);
  // Two ids were delivered, so the nil must send two closes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->closed().size() >= 2; }, kWaitMs));
  std::vector<uint32_t> closed = server_->closed();
  // Sorted because the order of the closes is not fixed; ids grow by arrival, so sorting matches
  // the notify order.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<uint32_t>{server_->notifies()[0].id, server_->notifies()[1].id}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !waitingVisible(); }, kWaitMs));

  // Both windows: the web window is the visible one now, and nil closes it too.
  post(std::string("https://sso.example.test/auth\nOATH2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return webVisible(); }, kWaitMs));
  post(std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !webVisible(); }, kWaitMs));
  // What was closed once is not closed again: a message posted now reaches the server after any
  // close the nil sent (one connection, in order).
  post(std::string("marker"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !server_->notifies().empty() && server_->notifies().back().body == "marker"; },
      kWaitMs));
  // Still two: the second nil found nothing delivered to close.
  EXPECT_EQ(server_->closed().size(), 2u);
}

// The deliver and the remove run in the same turn, so the id is not yet known when the remove
// happens; the close must still go out once the id arrives.
TEST_F(NotifyApp, NilRightAfterAMessageClosesItWhenItsIdArrives) {
  // No event-loop turn between the two: the server's answer with the id is still on its way.
  notifications_->deliver({"Qeltkit", "", "in flight"});
  notifications_->removeAllDeliveredNotifications();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server_->closed().empty(); }, kWaitMs));
  // The remove did not stop the delivery; it closed the notification afterwards.
  ASSERT_EQ(server_->notifies().size(), 1u);
  EXPECT_EQ(server_->closed(), std::vector<uint32_t>{server_->notifies()[0].id});
}

// These inputs fail isWebAddress, so the window shows the text, but the view never navigates and
// its url stays empty.
TEST_F(NotifyApp, NonWebAddressIsShownButNotLoaded) {
  for (const char* address : {"file:///etc/passwd", "javascript:alert(document.cookie)", "not a url"}) {
    SCOPED_TRACE(address);
    post(std::string(address) + "\nOATH2");
    // The window may still show the previous iteration's address, so the wait also checks for this
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return webVisible() && text(webWindow(), "txtInfo") == address; }, kWaitMs));
    auto* view = field<QWebEngineView>(webWindow(), "showView");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->url().isEmpty()) << view->url().toString().toStdString();
  }
}

// A one-page web server on a free loopback port.
class OnePageServer {
 public:
  OnePageServer() {
    // Each connection gets one fixed response after its first read; the request's content is read
    // and discarded.
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        const QByteArray page =
            "<html><head><title>Sign in</title></head><body style='font-family:sans-serif;padding:40px'>"
            "<h2>Sign in to Qeltkit</h2><p>User name</p><input><p>Password</p><input type=password>"
            "<p><button>Sign in</button></p></body></html>";
        // Content-Length is taken from the page, and Connection: close plus the disconnect end the
        // exchange.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\n\r\n" + page);
        socket->disconnectFromHost();
      });
    });
    // Port 0 lets the system choose a free port; url() reads back whichever one it picked.
    server_.listen(QHostAddress::LocalHost, 0);
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/sso/login").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

TEST_F(NotifyApp, WebAddressIsLoaded) {
  OnePageServer page;
  post(page.url().toStdString() + "\nOATH2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return webVisible(); }, kWaitMs));
  auto* view = field<QWebEngineView>(webWindow(), "showView");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(text(webWindow(), "txtInfo"), page.url());
  // Three times the usual wait, because the web engine starts slowly.
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->title() == "Sign in"; }, kWaitMs * 3));
  // The final url equals the posted one, so the page loaded without a redirect.
  EXPECT_EQ(view->url().toString(), page.url());
  QTest::qWait(300);  // let the page paint before the picture
  saveScreenshot(webWindow(), QStringLiteral("DisplayView"));
}

TEST_F(NotifyApp, StoreButtonsOpenTheServiceWebRoot) {
  // Writes the deployment file that supplies the service web root the buttons open.
  testSession().writeDeployment(R"({"service_web_root": "https://qelt.example.test/app"})");
  const auto record = testSession().dir() / "opened.txt";
  const auto opener = testSession().dir() / "fake-xdg-open";
  // The fake opener appends each of its arguments, one per line, to the record file.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  // owner_all makes the script executable for the opener call.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  foundation::workspace::setURLOpenerForTesting(opener.string());

  post(std::string(kSixLines));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waitingVisible(); }, kWaitMs));
  QTest::mouseClick(field<QPushButton>(waitingWindow(), "btnAppStore"), Qt::LeftButton);
  QTest::mouseClick(field<QPushButton>(waitingWindow(), "btnGooglePlay"), Qt::LeftButton);
  // Re-reads the whole file on each call, so a poll sees lines written since the last read.
  auto lines = [&] {
    std::ifstream in(record);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  // Both clicks must land before the comparison; each one opens the same root.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 2; }, kWaitMs));
  EXPECT_EQ(lines(), (std::vector<std::string>{"https://qelt.example.test/app", "https://qelt.example.test/app"}));
  // Resets the deployment so later tests do not see this root.
  testSession().writeDeployment("{}");
}

TEST_F(NotifyApp, EveryMessageIsLogged) {
  // Captures log lines for its lifetime.
  foundation::LogCapture log;
  post(std::string("hello"));
  ASSERT_TRUE(waitForNotifies(1));
  post(std::nullopt);
  // Waits for the later nil line; by then the line for "hello", posted earlier, must already be
  // there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("[QeltToken]: {NotificationEvent} (null)"); }, kWaitMs));
  EXPECT_TRUE(log.contains("[QeltToken]: {NotificationEvent} hello"));
}

TEST_F(NotifyApp, OtherNotificationNamesAreIgnored) {
  ASSERT_TRUE(poster_.postNotification("QELT_TERMINATEHELPER", std::string("not for us")));
  post(std::string("after"));
  ASSERT_TRUE(waitForNotifies(1));
  // Gives any delivery from the ignored post time to arrive before the count is checked.
  QTest::qWait(100);
  ASSERT_EQ(server_->notifies().size(), 1u);
  EXPECT_EQ(server_->notifies()[0].body, "after");
}

// Sends the notification signal as the unprivileged user "nobody"; false when that failed.
bool postAsForeignUser(const std::string& object) {
  // The path, bus address and text are each wrapped in single quotes for the shell; system returns
  // 0 only when the helper exits with status 0.
  const std::string command = std::string("'") + QELTKIT_FOREIGN_SENDER + "' '" + testSession().busAddress() +
                              "' '" + object + "'";
  return std::system(command.c_str()) == 0;
}

TEST_F(NotifyApp, MessagesFromAnotherUserAreIgnored) {
  // The helper can only switch to another user when it starts as root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  // A plain listener without any sender check shows that the foreign signals do reach the bus.
  std::mutex seenMutex;
  std::vector<std::string> seen;
  auto listener = sdbus::createSessionBusConnectionWithAddress(testSession().busAddress());
  // Decodes the signal's arguments in the order the helper sends them (name, flag, text) and keeps
  // the text.
  auto match = listener->addMatch(
      "type='signal',interface='com.velmora.Qeltkit.DistributedNotifications',member='Post'",
      [&](sdbus::Message& message) {
        std::string name, object;
        bool hasObject = false;
        message >> name >> hasObject >> object;
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(object);
      });
  // The listener runs on its own thread, hence the mutex around seen.
  listener->enterEventLoopAsync();

  ASSERT_TRUE(postAsForeignUser("from another user"));
  ASSERT_TRUE(postAsForeignUser("https://evil.example.test/\nOATH2"));
  post(std::string("from us"));
  ASSERT_TRUE(waitForNotifies(1));
  // Our message came after the foreign ones (one bus, in order): had they been taken, they
  // would have been shown first.
  ASSERT_EQ(server_->notifies().size(), 1u);
  EXPECT_EQ(server_->notifies()[0].body, "from us");
  EXPECT_FALSE(webVisible());
  const auto seenCount = [&] {
    std::lock_guard<std::mutex> lock(seenMutex);
    return seen.size();
  };
  // Three: the two foreign signals and ours. This proves the foreign ones were on the bus and were
  // dropped by the application itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return seenCount() >= 3; }, kWaitMs));
  EXPECT_EQ(seenCount(), 3u);
  // Stops the listener thread while seen and its mutex still exist.
  listener->leaveEventLoop();
}

}  // namespace
}  // namespace notify
