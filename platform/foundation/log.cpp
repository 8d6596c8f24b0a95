#include "platform/foundation/log.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <forward_list>
#include <mutex>

#include "platform/foundation/deployment.h"
#include "platform/foundation/local_time.h"
#include "platform/foundation/log_secrets.h"
#include "platform/foundation/process_local.h"
#include "platform/foundation/system_log_transport.h"

namespace foundation {

struct LogCapture::State {
  mutable std::mutex mutex;  // guards lines
  std::vector<std::string> lines;
};

namespace {

// The captures alive. Each process has its own: a child's lines are not its parent's captures'
// to collect, and a capture's lock that a thread of the parent held at the fork is not the
// child's to wait for. Never destroyed, so that logging during static destruction stays safe.
struct CaptureRegistry {
  std::mutex mutex;  // guards captures
  std::vector<LogCapture*> captures;
};

CaptureRegistry& registry() {
  static PerProcess<CaptureRegistry> perProcess([] { return new CaptureRegistry; });
  return perProcess.get();
}

// Where the system log's daemon reads: _PATH_LOG, or the socket a test names.
std::atomic<const char*> systemLogSocketPath{_PATH_LOG};

// How long a line waits for room in the daemon's queue with the daemon taking nothing of the
// process meanwhile: well beyond a healthy daemon's pauses while it writes its files, on a busy
// machine too, and short enough that a stalled one delays a signature only a little.
std::atomic<long> systemLogRoomWaitMs{500};

// Set once a line waited for room in vain, the daemon taking nothing of the process meanwhile:
// the lines after it go only where there is room at once, until one gets through again, so that a
// stalled daemon delays the process only once.
std::atomic<bool> systemLogStalled{false};

void sendLineToSystemLog(const std::string& message) {
  const bool stalled = systemLogStalled.load(std::memory_order_relaxed);
  const std::chrono::milliseconds wait(
      stalled ? 0 : systemLogRoomWaitMs.load(std::memory_order_relaxed));
  const Delivery delivery =
      sendToSystemLog(systemLogSocketPath.load(std::memory_order_acquire), message, wait);
  // Another thread may have marked the daemon stalled while this line waited: a line that got
  // through clears the mark whoever set it.
  if (delivery == Delivery::sent && systemLogStalled.load(std::memory_order_relaxed))
    systemLogStalled.store(false, std::memory_order_relaxed);
  else if (delivery == Delivery::noRoom && !stalled)
    systemLogStalled.store(true, std::memory_order_relaxed);
}

// What syslog(3) sends for a line of ours (LOG_USER | LOG_NOTICE, ident the process name, as
// without openlog()): "<13>Dec  5 09:30:00 name: text".
std::string systemLogMessage(const CalendarTime& local, const std::string& line) {
  char header[48];
  const int n = std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ",
                              LOG_USER | LOG_NOTICE, monthAbbreviation(local.month), local.day,
                              local.hour, local.minute, local.second);
  std::string message(header, n > 0 ? static_cast<size_t>(n) : 0);
  message += program_invocation_short_name;
  message += ": ";
  message += line;
  return message;
}

// Whether the system log's socket is there, looked up at most once a second: most desktops
// without a system log have no socket either, and a line need not try it each time.
using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> nextSystemLogLookup{Clock::duration::min().count()};
std::atomic<bool> systemLogThere{false};

bool systemLogPresent() {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  if (now >= nextSystemLogLookup.load(std::memory_order_acquire)) {
    systemLogThere.store(access(systemLogSocketPath.load(std::memory_order_acquire), F_OK) == 0,
                         std::memory_order_relaxed);
    nextSystemLogLookup.store(
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count(),
        std::memory_order_release);
  }
  return systemLogThere.load(std::memory_order_relaxed);
}

// The line as one entry of the log file: without the line feeds it ends with, and with each
// control character inside it written as the system log's daemon writes it ("#012" for a line
// feed), so that a text with line breaks stays one line and cannot pass for another entry.
std::string oneLineEntry(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == '\n') --end;
  std::string entry;
  entry.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) {
      const char escaped[] = {'#', static_cast<char>('0' + (c >> 6)),
                              static_cast<char>('0' + ((c >> 3) & 7)),
                              static_cast<char>('0' + (c & 7))};
      entry.append(escaped, sizeof escaped);
    } else {
      entry += static_cast<char>(c);
    }
  }
  return entry;
}

// Appends the line, behind its time and the process's name and pid as the system log shows them,
// to `path` (the demo run's log). One write per line with O_APPEND, so that the lines of the
// programs and host applications sharing the file stay whole.
void appendToLogFile(const std::string& path, const std::string& stamp, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  const std::string entry = stamp + " " + program_invocation_short_name + "[" +
                            std::to_string(getpid()) + "]: " + oneLineEntry(line) + "\n";
  // A line that cannot be written is dropped, as the system log drops one.
  [[maybe_unused]] const ssize_t written = write(fd, entry.data(), entry.size());
  close(fd);
}

}  // namespace

void writeSystemLog(const std::string& text) {
  const int callersErrno = errno;  // as syslog(3) leaves it
  const std::string line = maskLogSecrets(text);
  // Stamped by the offset from UTC the process holds: the C library's local time takes a lock
  // that a child forked while another thread converted a time would find taken for good.
  const CalendarTime local = localCalendarByHeldOffset(time(nullptr));
  // No openlog(): inside a host application the module must not change its ident; the process
  // name is what we want. No syslog() either: it takes the C library's locks and waits on the
  // log's socket without a bound.
  if (systemLogPresent()) sendLineToSystemLog(systemLogMessage(local, line));
  // The file the deployment settings name, where a desktop has no system log.
  const std::string& logFile = deploymentSettings().log_file;
  if (!logFile.empty()) appendToLogFile(logFile, isoDateTime(local), line);
  CaptureRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (LogCapture* capture : reg.captures) capture->append(line);
  errno = callersErrno;
}

void setSystemLogSocketForTesting(const std::string& path) {
  // Every path named is kept for good: a thread may be sending to the one named before.
  static auto* const named = new std::forward_list<std::string>;
  named->push_front(path);
  systemLogSocketPath.store(named->front().c_str(), std::memory_order_release);
  nextSystemLogLookup.store(Clock::duration::min().count(), std::memory_order_release);
  systemLogStalled.store(false, std::memory_order_relaxed);  // another daemon
}

std::chrono::milliseconds setSystemLogRoomWaitForTesting(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(
      systemLogRoomWaitMs.exchange(static_cast<long>(wait.count()), std::memory_order_relaxed));
}

LogCapture::LogCapture() : state_(new State) {
  CaptureRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.captures.push_back(this);
}

LogCapture::~LogCapture() {
  {
    CaptureRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.captures.erase(std::remove(reg.captures.begin(), reg.captures.end(), this),
                       reg.captures.end());
  }
  delete state_;
}

void LogCapture::append(const std::string& line) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.push_back(line);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(const std::string& part) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace foundation
