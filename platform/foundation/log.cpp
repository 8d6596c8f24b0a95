#include "platform/foundation/log.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <mutex>

#include "platform/foundation/deployment.h"
#include "platform/foundation/local_time.h"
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

// Where the system log's daemon reads: _PATH_LOG, or the socket a test names.
std::atomic<const char*> systemLogSocketPath{_PATH_LOG};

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

// The process's socket for datagrams to the system log: made once per process (a child makes its
// own), unconnected, so that no daemon's restart leaves it pointing nowhere. Without a lock: the
// owner's pid and the descriptor are published together.
std::atomic<uint64_t> datagramSocketOfProcess{0};

int processDatagramSocket() {
  const auto self = static_cast<uint32_t>(::getpid());
  uint64_t current = datagramSocketOfProcess.load(std::memory_order_acquire);
  if (current != 0 && current >> 32 == self) return static_cast<int>(current & 0xffffffffu);
  const int made = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (made < 0) return -1;
  const uint64_t mine = uint64_t{self} << 32 | static_cast<uint32_t>(made);
  if (datagramSocketOfProcess.compare_exchange_strong(current, mine, std::memory_order_acq_rel))
    return made;
  close(made);  // another thread of this process made one first: `current` is it
  return current >> 32 == self ? static_cast<int>(current & 0xffffffffu) : -1;
}

// Sends one message to the system log's socket as syslog(3) would, without waiting and without a
// lock: one datagram, or, where the log's socket is a stream socket, one connection carrying the
// message and its terminating NUL. A daemon that does not read (restarting, hung, backed up)
// loses the line, as it would lose it from syslog(3) once its queue is full; no log line, and so
// no signature and no fork, ever waits for it.
void sendToSystemLog(const std::string& message) {
  const char* path = systemLogSocketPath.load(std::memory_order_acquire);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, path);
  const auto* to = reinterpret_cast<const sockaddr*>(&address);

  const int datagram = processDatagramSocket();
  if (datagram < 0) return;
  const ssize_t sent = sendto(datagram, message.data(), message.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL, to, sizeof address);
  if (sent >= 0 || errno != EPROTOTYPE) return;

  const int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (stream < 0) return;
  // A new connection's buffer takes a line whole, or nothing when the daemon's backlog is full.
  if (connect(stream, to, sizeof address) == 0)
    [[maybe_unused]] const ssize_t written =
        send(stream, message.c_str(), message.size() + 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  close(stream);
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
  // log's socket.
  if (systemLogPresent()) sendToSystemLog(systemLogMessage(local, line));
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
