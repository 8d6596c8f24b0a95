// main of the manager's test executables: one private session for the process, set up before
// anything touches the bus, then the application object the windows need.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "notify/private_session.h"

namespace manager_test {
std::unique_ptr<testing_support::PrivateSession> g_session;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  manager_test::g_session = std::make_unique<testing_support::PrivateSession>();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Programs, string tables and images come from the build tree's bundle, as for the program.
  setenv("QELTKIT_BUNDLE_DIR", QELTKIT_BUILD_BUNDLE_DIR, 1);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const int status = RUN_ALL_TESTS();
  manager_test::g_session.reset();
  return status;
}
