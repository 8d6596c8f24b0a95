// Restart after a delay: the test seam, and the real path with a probe program that restarts
// itself once: the first instance quits at once, the second starts after the delay with the
// same arguments.
#include "platform/appkit/relaunch.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "support/isolated_env.h"

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Start {
  long pid = 0;
  long long ns = 0;
  std::string arguments;
};

Start parseStart(const std::string& line) {
  Start start;
  std::istringstream in(line);
  std::string word;
  in >> word >> start.pid >> start.ns;
  std::getline(in, start.arguments);
  return start;
}

long long valueOf(const std::string& line, const std::string& word) {
  EXPECT_EQ(line.rfind(word + " ", 0), 0u) << line;
  return std::stoll(line.substr(word.size() + 1));
}

TEST(Relaunch, SeamReceivesTheDelayAndNothingQuits) {
  std::vector<double> delays;
  appkit::setRelaunchHandlerForTesting([&](double seconds) { delays.push_back(seconds); });
  bool loopEnded = false;
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(appkit::relaunchAfterDelay(2.0));
    QTimer::singleShot(50, [&] { loopEnded = true; });
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return loopEnded; }, 5000));  // the application went on
  appkit::setRelaunchHandlerForTesting(nullptr);
  EXPECT_EQ(delays, std::vector<double>{2.0});
}

TEST(Relaunch, NewInstanceStartsAfterTheDelayWithTheSameArgumentsOnceTheFirstHasQuit) {
  qelt_test::IsolatedEnvironment env;
  const std::string log = env.root() + "/starts.log";
  // Far longer than a busy machine takes to end the first instance (its leak check included,
  // about 2 s at most), so that its end comes before the second start; a first instance that
  // waits for the delay before it quits takes all of it.
  const double delay = 5.0;
  QProcess first;
  first.setStandardOutputFile(QProcess::nullDevice());
  first.setStandardErrorFile(QProcess::nullDevice());
  first.start(QELTKIT_RELAUNCH_PROBE,
              {QString::fromStdString(log), QString::number(delay), "two words", "--option=é"});
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  const long long firstEnded = monotonicNs();

  ASSERT_TRUE(QTest::qWaitFor([&] { return linesOf(log).size() >= 4; }, 30000));
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 4u);
  const Start one = parseStart(lines[0]);
  const long long relaunch = valueOf(lines[1], "relaunch");
  const long long quit = valueOf(lines[2], "quit");
  const Start two = parseStart(lines[3]);
  const long long delayNs = static_cast<long long>(delay * 1e9);

  EXPECT_EQ(one.arguments, " " + log + "\t5\ttwo words\t--option=é");
  EXPECT_EQ(two.arguments, one.arguments);
  EXPECT_NE(two.pid, one.pid);
  EXPECT_LT(quit - relaunch, delayNs / 2);  // the first instance ended at once
  EXPECT_LT(firstEnded, two.ns);            // and was gone before the second started
  EXPECT_GE(two.ns - relaunch, delayNs);    // which waited for the delay
}

}  // namespace
