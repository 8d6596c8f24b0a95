// One private session (directories and bus) for the whole test process, set up before Qt
// touches the bus, then the application object the windows need.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "notify/private_session.h"
#include "notify_test_support.h"

namespace {
std::unique_ptr<testing_support::PrivateSession> g_session;
}

testing_support::PrivateSession& testSession() { return *g_session; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  g_session = std::make_unique<testing_support::PrivateSession>(testing_support::kAnyUserBusConfig);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The windows read their texts from the build tree's bundle, as the program does.
  setenv("QELTKIT_BUNDLE_DIR", QELTKIT_BUILD_BUNDLE_DIR, 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const int status = RUN_ALL_TESTS();
  g_session.reset();
  return status;
}
