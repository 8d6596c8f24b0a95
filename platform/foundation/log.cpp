#include "platform/foundation/log.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/foundation/deployment.h"
#include "platform/foundation/fork_safe_mutex.h"
#include "platform/foundation/log_secrets.h"
#include "platform/foundation/process_local.h"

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

// Held around syslog() and localtime_r(): both hold a lock of the C library that a forked child
// would otherwise find taken by a thread it does not have, and its own first line would wait for
// good. A fork waits for a line being sent to the system log meanwhile.
ForkSafeMutex& emitting() {
  static ForkSafeMutex* const mutex = new ForkSafeMutex;
  return *mutex;
}

// Whether the system log's socket is there, looked up at most once a second. Without it syslog()
// drops the line, after trying to connect again for every line.
bool systemLogPresent() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> nextLookup{Clock::duration::min().count()};
  static std::atomic<bool> present{false};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  if (now >= nextLookup.load(std::memory_order_relaxed)) {
    present.store(access(_PATH_LOG, F_OK) == 0, std::memory_order_relaxed);
    nextLookup.store(
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count(),
        std::memory_order_relaxed);
  }
  return present.load(std::memory_order_relaxed);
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

// The local time as the log file shows it.
std::string localStamp() {
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%F %T", &local);
  return stamp;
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
  const std::string line = maskLogSecrets(text);
  // No openlog(): inside a host application the module must not change its ident. Without it
  // syslog uses the process name, which is what we want.
  // The file the deployment settings name, where a desktop has no system log.
  const std::string& logFile = deploymentSettings().log_file;
  std::string stamp;
  {
    std::lock_guard<ForkSafeMutex> lock(emitting());
    if (systemLogPresent()) syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
    if (!logFile.empty()) stamp = localStamp();
  }
  if (!logFile.empty()) appendToLogFile(logFile, stamp, line);
  CaptureRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (LogCapture* capture : reg.captures) capture->append(line);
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
