// Bus names, launching programs and opening addresses.
#include "platform/foundation/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_test_env.h"
#include "private_bus.h"
#include "probe_process.h"

namespace {

namespace workspace = foundation::workspace;
using qelt_test::eventually;
using qelt_test::TempEnvironment;

// The workspace functions use the process's one bus connection, so the bus is shared by the
// tests of this suite (each runs in a process of its own under CTest anyway).
class WorkspaceBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new TempEnvironment;
    bus_ = new qelt_test::PrivateBus(*env_);
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete env_;
  }
  void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1); }
  static TempEnvironment* env_;
  static qelt_test::PrivateBus* bus_;
};
TempEnvironment* WorkspaceBusTest::env_ = nullptr;
qelt_test::PrivateBus* WorkspaceBusTest::bus_ = nullptr;

bool listed(const std::string& name) {
  const auto names = workspace::runningApplicationIdentifiers();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(WorkspaceBusTest, ClaimingANameTwiceFailsTheSecondTime) {
  EXPECT_FALSE(workspace::isApplicationRunning("com.velmora.QeltManagerNotify"));
  EXPECT_TRUE(workspace::claimBusName("com.velmora.QeltManagerNotify"));
  EXPECT_FALSE(workspace::claimBusName("com.velmora.QeltManagerNotify"));
  EXPECT_TRUE(workspace::isApplicationRunning("com.velmora.QeltManagerNotify"));
  EXPECT_TRUE(listed("com.velmora.QeltManagerNotify"));
}

TEST_F(WorkspaceBusTest, NameOwnedByAnotherProcessIsRunningAndCannotBeClaimed) {
  auto probe = std::make_unique<qelt_test::ProbeProcess>(
      std::vector<std::string>{"claim", "com.velmora.QeltManager"});
  ASSERT_EQ(probe->readWord(), "claimed");
  EXPECT_FALSE(workspace::claimBusName("com.velmora.QeltManager"));
  EXPECT_TRUE(workspace::isApplicationRunning("com.velmora.QeltManager"));

  const auto names = workspace::runningApplicationIdentifiers();
  EXPECT_TRUE(std::find(names.begin(), names.end(), "com.velmora.QeltManager") != names.end());
  for (const auto& name : names) {  // only well-known names, not ":1.x" nor the bus itself
    EXPECT_NE(name.front(), ':') << name;
    EXPECT_NE(name, "org.freedesktop.DBus");
  }

  probe.reset();  // its connection closes, the name is free again
  EXPECT_TRUE(
      eventually([] { return !workspace::isApplicationRunning("com.velmora.QeltManager"); }));
  EXPECT_TRUE(workspace::claimBusName("com.velmora.QeltManager"));
}

// The bounds sit far above what a busy machine takes (a wait of 300 ms; a probe that starts and
// claims the name after 400 ms) and far below the faults: a wait that ignores its limit, one that
// sees the owner only when its limit has passed.
TEST_F(WorkspaceBusTest, WaitForApplicationSeesALateOwnerAndTimesOutWithoutOne) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(workspace::waitForApplication("com.velmora.QeltManagerHelper",
                                             std::chrono::milliseconds(300)));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));

  qelt_test::ProbeProcess late({"claim", "com.velmora.QeltManagerHelper", "400"});
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      workspace::waitForApplication("com.velmora.QeltManagerHelper", std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(late.readWord(), "claimed");
}

TEST(WorkspaceNoBusTest, BusFunctionsAnswerNoWithoutABus) {
  TempEnvironment env;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + env.root() + "/no-such-socket").c_str(), 1);
  qelt_test::ProbeProcess probe({"claim", "com.velmora.QeltManager"});
  EXPECT_EQ(probe.readWord(), "refused");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

class LaunchTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = env_.root() + "/" + name;
    TempEnvironment::writeFile(path, "#!/bin/sh\n" + body, 0700);
    return path;
  }
  // Waits for a file that a launched program writes (renamed into place when complete).
  std::string awaitFile(const std::string& path) {
    eventually([&] { return ::access(path.c_str(), F_OK) == 0; });
    return TempEnvironment::readFile(path);
  }
  TempEnvironment env_;
};

TEST_F(LaunchTest, LaunchesDetachedWithArgumentsVerbatim) {
  const std::string out = env_.root() + "/launched";
  const std::string marker = env_.root() + "/shell-ran";
  const std::string path =
      script("app.sh",
             "{ echo \"$$ $(cut -d' ' -f4 /proc/$$/stat) $(cut -d' ' -f6 /proc/$$/stat)\";"
             " for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                 out +
                 ".tmp'\n"
                 "mv '" +
                 out + ".tmp' '" + out + "'\n");

  ASSERT_TRUE(workspace::launchApplication(path, {"two words", "$(touch " + marker + ")", ";|&"}));
  const std::string text = awaitFile(out);
  ASSERT_FALSE(text.empty());

  std::istringstream lines(text);
  pid_t pid = 0, parent = 0, session = 0;
  lines >> pid >> parent >> session;
  EXPECT_NE(parent, ::getpid());    // not our child
  EXPECT_NE(session, ::getsid(0));  // in a session of its own
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "\ntwo words\n$(touch " + marker + ")\n;|&\n");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);  // no shell interpreted the arguments
}

TEST_F(LaunchTest, ReportsProgramsThatCannotRun) {
  const std::string notExecutable = env_.root() + "/plain.txt";
  TempEnvironment::writeFile(notExecutable, "#!/bin/sh\nexit 0\n", 0600);
  struct Case {
    std::string path;
  } cases[] = {{""},
               {env_.root() + "/missing"},
               {notExecutable},
               {env_.root()},
               {"sh"}};  // a bare name is not looked up in PATH
  for (const auto& c : cases) {
    EXPECT_FALSE(workspace::launchApplication(c.path)) << c.path;
    // With a delay the failure of execv comes too late to be seen: the program is checked first.
    EXPECT_FALSE(workspace::launchApplicationAfterDelay(c.path, {}, std::chrono::milliseconds(50)))
        << c.path;
  }
}

TEST_F(LaunchTest, OpenURLPassesTheAddressAsOneArgument) {
  const std::string out = env_.root() + "/opened";
  const std::string marker = env_.root() + "/shell-ran";
  workspace::setURLOpenerForTesting(
      script("fake-xdg-open", "{ echo \"$#\"; printf '%s' \"$1\"; } > '" + out + ".tmp'\nmv '" +
                                  out + ".tmp' '" + out + "'\n"));

  const std::string url = "https://sso.example.test/login?a=1&b=two words;$(touch " + marker + ")'";
  ASSERT_TRUE(workspace::openURL(url));
  EXPECT_EQ(awaitFile(out), "1\n" + url);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);

  ::remove(out.c_str());
  EXPECT_FALSE(workspace::openURL(""));
  EXPECT_FALSE(workspace::openURL("--help"));  // would be read as an option of the opener
  // Room for an opener started all the same (a detached shell script) to leave its file on a busy
  // machine.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_NE(::access(out.c_str(), F_OK), 0);

  workspace::setURLOpenerForTesting(env_.root() + "/no-opener");
  EXPECT_FALSE(workspace::openURL("https://example.test/"));
  workspace::setURLOpenerForTesting("");
}

}  // namespace
