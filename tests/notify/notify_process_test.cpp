// The QeltManagerNotify program itself: it takes its bus name, shows a posted message through
// the notification server, and a second instance leaves at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QTest>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "notify/fake_notification_server.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"

// Passed to posix_spawn so the child inherits the test's environment, including what the test main
// set before the tests ran.
extern char** environ;

namespace {

// A started program, ended (and reaped) with the object.
class Program {
 public:
  explicit Program(const char* path) {
    char* argv[] = {const_cast<char*>(path), nullptr};
    // A failed spawn leaves pid -1: started() reports false and the destructor does nothing.
    if (posix_spawn(&pid_, path, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // SIGTERM, then a blocking waitpid, so no child outlives the test unreaped; skipped once
  // waitForExit has reaped it.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the program to end; its exit status, or -1 while it runs.
  int waitForExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      // WNOHANG makes this a poll; the do-while checks at least once, even with a zero timeout.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal maps to 128 plus the signal number; SIGTERM (15) gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }

 private:
  // -1 means not started or spawn failed.
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(NotifyProgram, OwnsItsBusNameShowsMessagesAndRunsOnce) {
  testing_support::FakeNotificationServer server;
  Program first(QELTKIT_NOTIFY_PROGRAM);
  ASSERT_TRUE(first.started());
  // The program must hold its bus name before anything is posted to it.
  ASSERT_TRUE(foundation::workspace::waitForApplication("com.velmora.QeltManagerNotify", std::chrono::seconds(30)));

  foundation::DistributedNotificationCenter poster;
  ASSERT_TRUE(poster.postNotification("QeltTokenNotify", std::string("Hello from the token")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notifies().empty(); }, 10000));
  EXPECT_EQ(server.notifies()[0].summary, "Qeltkit");
  EXPECT_EQ(server.notifies()[0].body, "Hello from the token");

  Program second(QELTKIT_NOTIFY_PROGRAM);
  ASSERT_TRUE(second.started());
  // A second instance must leave by itself with status 1.
  EXPECT_EQ(second.waitForExit(std::chrono::seconds(30)), 1);
  // A zero timeout makes one check only: -1 means the first instance is still running.
  EXPECT_EQ(first.waitForExit(std::chrono::milliseconds(0)), -1);  // the first one still runs
}

// True when the process has Qt WebEngine's core library mapped.
bool hasWebEngineLoaded(pid_t pid) {
  // Each line of /proc/<pid>/maps names a mapped file; the library counts as loaded when any line
  // mentions it.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libQt6WebEngineCore") != std::string::npos) return true;
  return false;
}

TEST(NotifyProgram, LoadsTheWebEngineOnlyWhenTheFirstWebMessageArrives) {
  testing_support::FakeNotificationServer server;
  Program program(QELTKIT_NOTIFY_PROGRAM);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(foundation::workspace::waitForApplication("com.velmora.QeltManagerNotify",
                                                        std::chrono::seconds(30)));

  foundation::DistributedNotificationCenter poster;
  ASSERT_TRUE(poster.postNotification("QeltTokenNotify", std::string("Hello from the token")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.notifies().empty(); }, 10000));
  // Checked only after the plain message was shown, so the program has already handled it.
  EXPECT_FALSE(hasWebEngineLoaded(program.pid())) << "a plain message needs no web engine";

  ASSERT_TRUE(poster.postNotification("QeltTokenNotify",
                                      std::string("https://sso.example.test/auth\nOATH2")));
  // A long wait, because loading the engine can take a while.
  EXPECT_TRUE(QTest::qWaitFor([&] { return hasWebEngineLoaded(program.pid()); }, 30000));
  // The program must survive opening its web window.
  EXPECT_EQ(program.waitForExit(std::chrono::milliseconds(0)), -1)
      << "the web window did not end the program";
}

}  // namespace
