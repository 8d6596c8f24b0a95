// The system log's daemon as the process's lines meet it: late, stalled, or sent a line longer than
// a datagram; and the local time the lines carry across a change of daylight saving.
#include <errno.h>  // program_invocation_short_name
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/local_time.h"
#include "platform/foundation/log.h"
#include "platform/foundation/log_secrets.h"
#include "platform/foundation/system_log_transport.h"
#include "support/child_wait.h"
#include "support/isolated_env.h"
#include "support/system_log_socket.h"

namespace {

using namespace std::chrono_literals;
using qelt_test::IsolatedTest;
using qelt_test::SystemLogSocket;
using Clock = std::chrono::steady_clock;

const char* kindName(int kind) { return kind == SOCK_DGRAM ? "datagram socket" : "stream socket"; }

// What syslog(3) sends for a line: "<13>Mmm dd hh:mm:ss name: " and the text.
std::regex sentAsSyslogDoes(const std::string& text) {
  return std::regex(std::string("<13>[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ") +
                    program_invocation_short_name + ": " + text);
}

// How many datagrams the kernel queues on the daemon's socket before it refuses more.
size_t kernelDatagramQueue() {
  std::ifstream setting("/proc/sys/net/unix/max_dgram_qlen");
  size_t queue = 10;
  setting >> queue;
  return queue;
}

// The lines of one writer thread, how many it has written, and how long all of them took.
struct Writer {
  std::atomic<int> written{0};
  Clock::duration took{};
  std::thread thread;

  Writer(int lines, const std::string& text) {
    thread = std::thread([this, lines, text] {
      const auto start = Clock::now();
      for (int i = 0; i < lines; ++i) {
        foundation::writeSystemLog("line " + std::to_string(i) + " of " + text);
        ++written;
      }
      took = Clock::now() - start;
    });
  }
  ~Writer() {
    if (thread.joinable()) thread.join();
  }
};

// A daemon that starts reading 50 ms late, its queue full meanwhile (as when it writes its files),
// gets every line, in order, whole and masked.
TEST_F(IsolatedTest, EveryLineReachesASystemLogThatIsOnlyLate) {
  // Far beyond how late a busy machine lets the reader start.
  const auto before = foundation::setSystemLogRoomWaitForTesting(5s);
  foundation::maskInLog("late-log-secret");
  const int lines = static_cast<int>(kernelDatagramQueue()) + 30;  // more than its queue holds
  for (const int kind : {SOCK_DGRAM, SOCK_STREAM}) {
    SCOPED_TRACE(kindName(kind));
    SystemLogSocket daemon(env.root() + "/log.socket", kind);
    std::vector<std::string> received;
    std::thread reader([&] {
      std::this_thread::sleep_for(50ms);
      received = daemon.receiveUntil(static_cast<size_t>(lines), 20s);
    });
    { Writer writer(lines, "late-log-secret"); }
    reader.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i)
      EXPECT_TRUE(std::regex_match(daemon.text(received[static_cast<size_t>(i)]),
                                   sentAsSyslogDoes("line " + std::to_string(i) + " of \\*\\*\\*")))
          << received[static_cast<size_t>(i)];
  }
  foundation::setSystemLogRoomWaitForTesting(before);
}

// A daemon that keeps reading but pauses after every few lines (as while it writes its files),
// shared by many threads, with the wait the process ships with: a line that waits longer than that
// only because other threads' lines took the room first is late, not stalled, and neither it nor
// the lines after it are dropped. Every line arrives, whole and masked.
TEST_F(IsolatedTest, EveryLineOfManyThreadsReachesASystemLogThatPausesBetweenBursts) {
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 15;
  constexpr size_t kTotal = kThreads * kLinesEach;
  constexpr size_t kBurst = 20;
  // Some pauses long enough that a line losing the race for room twice waits past the bound.
  constexpr std::chrono::milliseconds kPauses[] = {300ms, 50ms, 250ms, 120ms, 300ms, 80ms};
  foundation::maskInLog("burst-log-secret");
  for (const int kind : {SOCK_DGRAM, SOCK_STREAM}) {
    SCOPED_TRACE(kindName(kind));
    SystemLogSocket daemon(env.root() + "/log.socket", kind);
    std::vector<std::string> received;
    std::atomic<bool> writersDone{false};
    std::thread reader([&] {
      const auto giveUp = Clock::now() + 60s;
      for (size_t pause = 0; received.size() < kTotal && Clock::now() < giveUp; ++pause) {
        size_t sinceThePause = 0;
        while (sinceThePause < kBurst && received.size() < kTotal && Clock::now() < giveUp) {
          const bool last = writersDone;  // read before, so that nothing written is left unread
          std::vector<std::string> now = daemon.receive(kBurst - sinceThePause);
          if (last && now.empty()) return;
          sinceThePause += now.size();
          for (std::string& message : now) received.push_back(std::move(message));
          std::this_thread::sleep_for(1ms);
        }
        if (!writersDone) std::this_thread::sleep_for(kPauses[pause % std::size(kPauses)]);
      }
    });
    {
      std::vector<std::unique_ptr<Writer>> writers;
      for (int t = 0; t < kThreads; ++t)
        writers.push_back(
            std::make_unique<Writer>(kLinesEach, "burst-log-secret from " + std::to_string(t)));
    }
    writersDone = true;
    reader.join();

    std::vector<std::vector<bool>> arrived(kThreads, std::vector<bool>(kLinesEach, false));
    const std::regex sent = sentAsSyslogDoes("line ([0-9]+) of \\*\\*\\* from ([0-9]+)");
    for (const std::string& message : received) {
      std::smatch parts;
      const std::string text = daemon.text(message);
      ASSERT_TRUE(std::regex_match(text, parts, sent)) << message;
      const int line = std::stoi(parts[1]);
      const int thread = std::stoi(parts[2]);
      ASSERT_TRUE(line < kLinesEach && thread < kThreads) << message;
      EXPECT_FALSE(arrived[thread][line]) << "twice: " << message;
      arrived[thread][line] = true;
    }
    size_t lost = 0;
    for (const auto& lines : arrived) lost += std::count(lines.begin(), lines.end(), false);
    EXPECT_EQ(lost, 0u) << "of " << kTotal << " lines";
  }
}

// A daemon that stops reading, its socket a datagram or a stream socket as either kind of daemon
// has it: the line that finds its queue full waits for room up to the bound and no longer, the
// lines after it do not wait, and another thread's fork meanwhile is not held up. The lines the
// daemon took arrive whole and masked; once it reads again, lines wait for room again.
TEST_F(IsolatedTest, LinesToASystemLogThatStopsReadingWaitOnceAndHoldUpNoFork) {
  // Long enough that a fork waiting for the line, or a second line waiting, shows far beyond any
  // delay of a loaded machine.
  constexpr auto kRoomWait = 3s;
  const auto before = foundation::setSystemLogRoomWaitForTesting(kRoomWait);
  foundation::maskInLog("stalled-log-secret");
  for (const int kind : {SOCK_DGRAM, SOCK_STREAM}) {
    SCOPED_TRACE(kindName(kind));
    SystemLogSocket daemon(env.root() + "/log.socket", kind);
    Writer writer(40, "stalled-log-secret");
    // Once the daemon's queue is full, the count stays put while a line waits for room.
    for (int seen = -1; writer.written != seen || seen == 0;) {
      seen = writer.written;
      std::this_thread::sleep_for(600ms);
    }
    const int writtenAtTheFork = writer.written;
    const auto forkAsked = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    const Clock::duration forkTook = Clock::now() - forkAsked;
    writer.thread.join();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(qelt_test::waitForChildWithin(child, 10s));
    EXPECT_LT(writtenAtTheFork, 40) << "every line went without waiting";
    EXPECT_LT(forkTook, 1s);
    EXPECT_GE(writer.took, kRoomWait);      // a line waited for room
    EXPECT_LT(writer.took, 2 * kRoomWait);  // and only one

    const std::vector<std::string> received = daemon.receive();
    ASSERT_FALSE(received.empty());
    EXPECT_LT(received.size(), 40u);
    for (const std::string& message : received)
      EXPECT_TRUE(std::regex_match(daemon.text(message),
                                   sentAsSyslogDoes("line [0-9]+ of \\*\\*\\*")))
          << message;

    // Reading again: the first line finds room, and the next ones wait for it as before.
    std::vector<std::string> again;
    std::thread reader([&] {
      std::this_thread::sleep_for(50ms);
      again = daemon.receiveUntil(20, 20s);
    });
    { Writer late(20, "stalled-log-secret"); }
    reader.join();
    EXPECT_EQ(again.size(), 20u);
  }
  foundation::setSystemLogRoomWaitForTesting(before);
}

// A line longer than a datagram can be (a service's whole answer, logged when refused): over a
// stream where the daemon's socket is one, whole; else cut to what a datagram takes, and marked.
TEST_F(IsolatedTest, ALineLongerThanADatagramArrivesWholeOverAStreamElseCut) {
  // The stream's reader takes the line as it comes, however late a busy machine lets it start.
  const auto before = foundation::setSystemLogRoomWaitForTesting(5s);
  const std::string line = "long line " + std::string(300 * 1024, 'x');
  {
    SystemLogSocket daemon(env.root() + "/log.socket", SOCK_STREAM);
    std::vector<std::string> received;
    std::thread reader([&] { received = daemon.receiveUntil(1, 20s); });
    foundation::writeSystemLog(line);
    reader.join();
    ASSERT_EQ(received.size(), 1u);
    const std::string text = daemon.text(received[0]);
    ASSERT_GT(text.size(), line.size());
    EXPECT_EQ(text.substr(text.size() - line.size()), line);
    EXPECT_EQ(received[0].back(), '\0');
  }
  {
    SystemLogSocket daemon(env.root() + "/log.socket", SOCK_DGRAM);
    foundation::writeSystemLog(line);
    const std::vector<std::string> received = daemon.receive();
    ASSERT_EQ(received.size(), 1u);
    const std::string& text = received[0];
    EXPECT_TRUE(std::regex_match(text.substr(0, 200), sentAsSyslogDoes("long line x+")));
    EXPECT_LT(text.size(), line.size());
    EXPECT_GT(text.size(), 64u * 1024u);
    const std::string mark = foundation::kCutMark;
    ASSERT_GT(text.size(), mark.size());
    EXPECT_EQ(text.substr(text.size() - mark.size()), mark);
  }
  foundation::setSystemLogRoomWaitForTesting(before);
}

// "" when `message`, as a stream daemon got it, is `line` whole with its NUL, or a part of it (not
// ending inside a character) ended by the cut mark and the NUL; else what is wrong with it.
std::string wholeOrMarkedAsCut(const SystemLogSocket& daemon, const std::string& message,
                               const std::string& line) {
  const std::string size = std::to_string(message.size()) + " bytes";
  if (message.empty() || message.back() != '\0') return "no NUL at the end of " + size;
  std::string text = daemon.text(message);
  if (!std::regex_match(text.substr(0, 64), sentAsSyslogDoes("long line .*")))
    return "not a line of ours: " + text.substr(0, 64);
  text.erase(0, text.find("long line "));
  if (text == line) return "";
  const std::string mark = foundation::kCutMark;
  if (text.size() < mark.size() || text.compare(text.size() - mark.size(), mark.size(), mark) != 0)
    return "neither whole nor marked as cut: " + size;
  const size_t kept = text.size() - mark.size();
  if (kept >= line.size() || text.compare(0, kept, line, 0, kept) != 0)
    return "not a part of the line: " + size;
  if ((static_cast<unsigned char>(line[kept]) & 0xc0) == 0x80) return "cut inside a character";
  return "";
}

// A line of a megabyte over a stream, with the wait the process ships with, where the daemon takes
// it too late for the whole of it to go: the daemon gets it whole with its NUL, or cut (not inside
// a character) and ended by the cut mark and the NUL; never a part of it that passes for a line.
TEST_F(IsolatedTest, ALongLineOverAStreamThatCannotGoWholeArrivesMarkedAsCut) {
  // Characters of two and three bytes, so that a cut at any byte could fall inside one.
  std::string line = "long line ";
  while (line.size() < (1u << 20)) line += "\xc3\xa9\xe2\x82\xac";  // "é€"
  struct Case {
    const char* name;
    bool stalledFirst;  // the process took the daemon as stalled before the line
  };
  for (const Case& c : {Case{"a daemon that starts reading 600 ms late", false},
                        Case{"a daemon already taken as stalled, read after the line", true}}) {
    SCOPED_TRACE(c.name);
    SystemLogSocket daemon(env.root() + "/log.socket", SOCK_STREAM);
    std::vector<std::string> received;
    if (c.stalledFirst) {
      // Its backlog fills with lines it does not read, until a line waits for room in vain.
      bool gaveUp = false;
      for (int i = 0; i < 12 && !gaveUp; ++i) {
        const auto start = Clock::now();
        foundation::writeSystemLog("short line " + std::to_string(i));
        gaveUp = Clock::now() - start >= 400ms;
      }
      ASSERT_TRUE(gaveUp);
      daemon.receive();  // the lines it took: its backlog is empty again
      foundation::writeSystemLog(line);
      received = daemon.receive();
    } else {
      std::thread reader([&] {
        std::this_thread::sleep_for(600ms);
        received = daemon.receiveUntil(1, 20s);
      });
      foundation::writeSystemLog(line);
      reader.join();
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(wholeOrMarkedAsCut(daemon, received[0], line), "");
  }
}

// The local time a line carries, "Mmm dd hh:mm:ss" as syslog(3) writes it, for `seconds` at the
// offset from UTC `offset`.
std::string stampAt(time_t seconds, long offset) {
  const foundation::CalendarTime local = foundation::utcCalendar(seconds + offset);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", foundation::monthAbbreviation(local.month),
                local.day, local.hour, local.minute, local.second);
  return stamp;
}

// Logs `text` and tells whether the daemon got it with the time of a moment of the write at
// `offset`; "" when it did, else what it got.
std::string lineStampedAt(SystemLogSocket& daemon, const std::string& text, long offset) {
  const time_t from = time(nullptr);
  foundation::writeSystemLog(text);
  const time_t to = time(nullptr);
  const std::vector<std::string> received = daemon.receiveUntil(1, 10s);
  if (received.size() != 1) return "no line";
  for (time_t t = from; t <= to; ++t)
    if (received[0].rfind("<13>" + stampAt(t, offset) + " ", 0) == 0) return "";
  return received[0];
}

// The process's lines, and those of a child it forks, show the new local hour as soon as summer
// time starts, with no conversion of a time in between: in a zone of UTC+5:17 whose summer time
// (UTC+6:17) starts three seconds after the zone is taken up.
TEST_F(IsolatedTest, LinesShowTheNewHourAsSoonAsDaylightSavingChanges) {
  constexpr long kStandard = 5 * 3600 + 17 * 60;
  constexpr long kSummer = kStandard + 3600;
  const time_t change = time(nullptr) + 3;
  const foundation::CalendarTime startsAt = foundation::utcCalendar(change + kStandard);
  const long dayOfYear =
      (foundation::utcSeconds({startsAt.year, startsAt.month, startsAt.day, 0, 0, 0}) -
       foundation::utcSeconds({startsAt.year, 1, 1, 0, 0, 0})) / 86400;
  char zone[96];
  std::snprintf(zone, sizeof zone, "QLT-5:17QLD-6:17,%ld/%02d:%02d:%02d,%ld/0", dayOfYear,
                startsAt.hour, startsAt.minute, startsAt.second, (dayOfYear + 180) % 365);
  const char* const previousZone = std::getenv("TZ");
  const std::string restoredZone = previousZone != nullptr ? previousZone : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  // A conversion through the C library, as a login or a signature makes: the zone is taken up.
  foundation::localSeconds(foundation::utcCalendar(time(nullptr)));

  SystemLogSocket daemon(env.root() + "/log.socket", SOCK_DGRAM);
  if (time(nullptr) < change - 1) {
    EXPECT_EQ(lineStampedAt(daemon, "before the change", kStandard), "");
  }
  while (time(nullptr) <= change) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lineStampedAt(daemon, "after the change", kSummer), "");

  const pid_t child = ::fork();
  if (child == 0) _exit(lineStampedAt(daemon, "a child's line", kSummer).empty() ? 0 : 1);
  ASSERT_GT(child, 0);
  const std::optional<int> status = qelt_test::waitForChildWithin(child, 10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  if (previousZone != nullptr)
    ::setenv("TZ", restoredZone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  foundation::localSeconds(foundation::utcCalendar(time(nullptr)));
}

}  // namespace
