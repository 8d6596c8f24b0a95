// Login items as XDG autostart entries: content, quoting of the program path (proved by the
// desktop's own launcher), permissions, removal and the failures.
#include "platform/servicemanagement/login_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/isolated_env.h"

namespace {

namespace fs = std::filesystem;
using qelt_test::IsolatedEnvironment;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A bundle whose programs only record, in `marker`, the path they were started as.
class LoginItemsTest : public qelt_test::IsolatedTest {
 protected:
  void makeBundle(const std::string& dir) {
    bundle = dir;
    fs::create_directories(bundle);
    for (const char* program : {"QeltManagerHelper", "QeltManagerNotify"}) {
      const std::string path = bundle + "/" + program;
      IsolatedEnvironment::writeFile(path,
                                     "#!/bin/sh\nprintf '%s' \"$0\" > \"" + marker() + "\"\n");
      chmod(path.c_str(), 0755);
    }
    env.set("QELTKIT_BUNDLE_DIR", bundle);
  }
  std::string marker() const { return env.root() + "/started"; }
  std::string autostart() const { return env.configHome() + "/autostart"; }

  std::string bundle;
};

TEST_F(LoginItemsTest, EnablingWritesAPrivateAutostartEntryForEachKnownProgram) {
  makeBundle(env.root() + "/bundle");
  for (const char* program : {"QeltManagerHelper", "QeltManagerNotify"}) {
    SCOPED_TRACE(program);
    const std::string identifier = std::string("com.velmora.") + program;
    const std::string path = autostart() + "/" + identifier + ".desktop";
    EXPECT_EQ(loginItemPath(identifier), path);
    ASSERT_TRUE(SMLoginItemSetEnabled(identifier, true));
    EXPECT_EQ(IsolatedEnvironment::readFile(path),
              std::string("[Desktop Entry]\nType=Application\nName=") + program + "\nExec=\"" +
                  bundle + "/" + program + "\"\nTerminal=false\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(autostart()), 0700u);
    ASSERT_TRUE(SMLoginItemSetEnabled(identifier, true));  // again: replaced, still one entry
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 2);
}

TEST_F(LoginItemsTest, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
  makeBundle(env.root() + "/bundle");
  unsetenv("XDG_CONFIG_HOME");  // restored by the environment
  ASSERT_TRUE(SMLoginItemSetEnabled("com.velmora.QeltManagerNotify", true));
  EXPECT_TRUE(fs::exists(env.home() + "/.config/autostart/com.velmora.QeltManagerNotify.desktop"));
}

TEST_F(LoginItemsTest, ABundlePathWithBlanksAndShellCharactersStillStartsTheProgram) {
  if (access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  makeBundle(env.root() + "/My Apps/Qelt $HOME 'kit' \"q\" `x` back\\slash");
  ASSERT_TRUE(SMLoginItemSetEnabled("com.velmora.QeltManagerHelper", true));

  // The desktop's launcher reads the entry as a login session would and runs its Exec.
  const std::string entry = loginItemPath("com.velmora.QeltManagerHelper");
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/gio launch '" + entry + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The program's shell creates the marker before it writes the path into it: wait for the text.
  while (IsolatedEnvironment::readFile(marker()).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(IsolatedEnvironment::readFile(marker()), bundle + "/QeltManagerHelper");
}

TEST_F(LoginItemsTest, ExecQuotesThePathByTheDesktopEntryRules) {
  // Inside double quotes " ` $ \ take a backslash, % is doubled (field codes), and the key
  // file's own escaping then doubles every backslash.
  const struct {
    const char* dir;
    const char* exec;
  } cases[] = {
      {"/opt/My Apps", R"("/opt/My Apps/QeltManagerNotify")"},
      {"/opt/a$b`c", R"("/opt/a\\$b\\`c/QeltManagerNotify")"},
      {"/opt/say \"hi\"", R"("/opt/say \\"hi\\"/QeltManagerNotify")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash/QeltManagerNotify")"},
      {"/opt/100%", R"("/opt/100%%/QeltManagerNotify")"},
      {"/opt/it's;&|<>", R"("/opt/it's;&|<>/QeltManagerNotify")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    makeBundle(env.root() + c.dir);
    ASSERT_TRUE(SMLoginItemSetEnabled("com.velmora.QeltManagerNotify", true));
    const std::string text =
        IsolatedEnvironment::readFile(loginItemPath("com.velmora.QeltManagerNotify"));
    const std::string prefix = "Exec=\"" + env.root();
    const size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line, "Exec=\"" + env.root() + (c.exec + 1));
  }
}

TEST_F(LoginItemsTest, DisablingRemovesTheEntry) {
  makeBundle(env.root() + "/bundle");
  const std::string identifier = "com.velmora.QeltManagerHelper";
  ASSERT_TRUE(SMLoginItemSetEnabled(identifier, true));
  ASSERT_TRUE(SMLoginItemSetEnabled(identifier, false));
  EXPECT_FALSE(fs::exists(loginItemPath(identifier)));
  EXPECT_TRUE(SMLoginItemSetEnabled(identifier, false));  // nothing to remove is no failure
}

TEST_F(LoginItemsTest, FailuresAreReportedAndWriteNothing) {
  makeBundle(env.root() + "/bundle");
  const std::string helper = "com.velmora.QeltManagerHelper";

  EXPECT_FALSE(SMLoginItemSetEnabled("com.velmora.QeltManager", true));  // not a login item
  EXPECT_FALSE(SMLoginItemSetEnabled("../../QeltManagerHelper", true));
  EXPECT_FALSE(fs::exists(autostart()));

  fs::remove(bundle + "/QeltManagerHelper");  // the program is missing from the bundle
  EXPECT_FALSE(SMLoginItemSetEnabled(helper, true));
  EXPECT_FALSE(fs::exists(autostart()));
  makeBundle(bundle);

  // The autostart directory cannot be made (a file stands in its place; root ignores modes).
  IsolatedEnvironment::writeFile(autostart(), "");
  EXPECT_FALSE(SMLoginItemSetEnabled(helper, true));
  fs::remove(autostart());

  // The entry cannot be written, nor removed (a non-empty directory has its name).
  fs::create_directories(loginItemPath(helper) + "/inside");
  EXPECT_FALSE(SMLoginItemSetEnabled(helper, true));
  EXPECT_FALSE(SMLoginItemSetEnabled(helper, false));
  EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
}

}  // namespace
