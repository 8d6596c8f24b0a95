// QeltManagerHelper: quits at once when the manager runs; otherwise starts the manager from
// its bundle and stays until the manager's "QELT_TERMINATEHELPER" arrives.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "launcher/helper_app.h"
#include "notify/private_session.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Long enough for a manager the helper started (a shell script, started detached) to leave its
// record even on a busy machine: a start that should not have happened shows within it.
constexpr auto kStrayStartShows = 1s;
// Long enough for the helper to take a notification and end, leak check included, on a busy
// machine: a quit that should not have happened shows within it.
constexpr auto kStrayQuitShows = 3s;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Helper : public ::testing::Test {
 protected:
  // One private session per process (the bus connections of the foundation layer are made
  // once per process); a fresh bundle directory per test.
  static void SetUpTestSuite() { session_ = std::make_unique<testing_support::PrivateSession>(); }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    bundle_ = session_->dir() / ("bundle-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(bundle_);
    // The stand-in manager records each start beside itself.
    std::ofstream(bundle_ / "QeltManager") << "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started.txt\"\n";
    std::filesystem::permissions(bundle_ / "QeltManager", std::filesystem::perms::owner_all);
    setenv("QELTKIT_BUNDLE_DIR", bundle_.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("QELTKIT_BUNDLE_DIR");
  }

  void startHelper() {
    char* argv[] = {const_cast<char*>(QELTKIT_HELPER_PROGRAM), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, QELTKIT_HELPER_PROGRAM, nullptr, nullptr, argv, environ), 0);
  }
  // The helper's exit status once it ended within `timeout`, else -1.
  int waitForExit(std::chrono::milliseconds timeout) {
    int result = -1;
    waitFor(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exited_ = true;
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return result;
  }
  bool managerStarted() const { return std::filesystem::exists(bundle_ / "started.txt"); }

  static inline std::unique_ptr<testing_support::PrivateSession> session_;
  std::filesystem::path bundle_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST_F(Helper, ManagerPathIsBesideTheHelper) { EXPECT_EQ(launcher::managerPath(), (bundle_ / "QeltManager").string()); }

TEST_F(Helper, QuitsAtOnceWhenTheManagerRuns) {
  auto manager = sdbus::createSessionBusConnectionWithAddress(session_->busAddress());
  manager->requestName("com.velmora.QeltManager");
  startHelper();
  EXPECT_EQ(waitForExit(10s), 0);
  std::this_thread::sleep_for(kStrayStartShows);
  EXPECT_FALSE(managerStarted());
}

TEST_F(Helper, StartsTheManagerAndQuitsOnlyOnItsSignal) {
  startHelper();
  ASSERT_TRUE(waitFor([&] { return managerStarted(); }, 20s));
  ASSERT_TRUE(waitFor(
      [&] { return foundation::workspace::isApplicationRunning("com.velmora.QeltManagerHelper"); }, 10s));

  // The same notification with another object, or none, leaves the helper running.
  foundation::DistributedNotificationCenter poster;
  ASSERT_TRUE(poster.postNotification("QELT_TERMINATEHELPER", std::string("com.velmora.Someone")));
  ASSERT_TRUE(poster.postNotification("QELT_TERMINATEHELPER", std::nullopt));
  ASSERT_TRUE(poster.postNotification("QeltTokenNotify", std::string("com.velmora.QeltManager")));
  EXPECT_EQ(waitForExit(kStrayQuitShows), -1);

  ASSERT_TRUE(poster.postNotification("QELT_TERMINATEHELPER", std::string("com.velmora.QeltManager")));
  EXPECT_EQ(waitForExit(10s), 0);
  std::ifstream record(bundle_ / "started.txt");
  std::string all((std::istreambuf_iterator<char>(record)), {});
  EXPECT_EQ(all, "started\n");  // started once
}

TEST_F(Helper, ASecondHelperLeavesTheFirstInCharge) {
  startHelper();
  ASSERT_TRUE(waitFor([&] { return managerStarted(); }, 20s));
  pid_t second = -1;
  char* argv[] = {const_cast<char*>(QELTKIT_HELPER_PROGRAM), nullptr};
  ASSERT_EQ(posix_spawn(&second, QELTKIT_HELPER_PROGRAM, nullptr, nullptr, argv, environ), 0);
  int status = -1;
  ASSERT_TRUE(waitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, 10s));
  EXPECT_TRUE(WIFEXITED(status));
  std::this_thread::sleep_for(kStrayStartShows);
  std::ifstream record(bundle_ / "started.txt");
  std::string all((std::istreambuf_iterator<char>(record)), {});
  EXPECT_EQ(all, "started\n");
}

}  // namespace
