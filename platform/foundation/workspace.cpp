#include "platform/foundation/workspace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/foundation/distributed_session_bus.h"
#include "platform/foundation/fork_safe_mutex.h"

namespace foundation::workspace {
namespace {

constexpr const char* kDefaultURLOpener = "/usr/bin/xdg-open";
constexpr std::chrono::milliseconds kPollInterval{50};

ForkSafeMutex& openerMutex() {
  static auto* mutex = new ForkSafeMutex;
  return *mutex;
}
std::string& openerProgram() {  // guarded by openerMutex()
  static auto* program = new std::string(kDefaultURLOpener);
  return *program;
}

// Marks every descriptor from 3 up close-on-exec in the child (async-signal-safe).
void closeInheritedDescriptorsOnExec(int fdLimit) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  for (int fd = 3; fd < fdLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void reportAndExit(int reportFd, int error) {
  ssize_t written = ::write(reportFd, &error, sizeof error);
  (void)written;
  ::_exit(127);
}

// Runs `argv[0]` in a grandchild of its own session; true when execv succeeded. With a delay the
// grandchild waits that long before execv, and true means it is waiting (the program was checked
// to be executable; a later failure of execv is not seen).
bool spawnDetached(const std::vector<std::string>& arguments,
                   std::chrono::nanoseconds delay = std::chrono::nanoseconds::zero()) {
  if (arguments.empty() || arguments.front().empty()) return false;
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  rlimit limit{};
  const int fdLimit = (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                          ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536))
                          : 65536;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent may have other threads.
    ::close(report[0]);
    if (::setsid() < 0) reportAndExit(report[1], errno);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) reportAndExit(report[1], errno);
    if (grandchild > 0) ::_exit(0);

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      ::sigaction(sig, &standard, nullptr);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    }
    closeInheritedDescriptorsOnExec(fdLimit);
    if (delay.count() > 0) {
      ::close(report[1]);  // the caller does not wait for the delay
      timespec remaining{static_cast<time_t>(delay.count() / 1000000000),
                         static_cast<long>(delay.count() % 1000000000)};
      while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
      }
    }
    ::execv(argv[0], argv.data());
    reportAndExit(report[1], errno);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Nothing to read: the report end was closed by a successful exec.
  return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool claimBusName(const std::string& bundleIdentifier) {
  return SessionBus::shared()->requestName(bundleIdentifier);
}

std::vector<std::string> runningApplicationIdentifiers() {
  std::vector<std::string> identifiers;
  auto names = SessionBus::shared()->listNames();
  if (!names) return identifiers;
  for (auto& name : *names) {
    if (name.empty() || name.front() == ':' || name == "org.freedesktop.DBus") continue;
    identifiers.push_back(std::move(name));
  }
  return identifiers;
}

bool isApplicationRunning(const std::string& bundleIdentifier) {
  return SessionBus::shared()->nameHasOwner(bundleIdentifier).value_or(false);
}

bool waitForApplication(const std::string& bundleIdentifier, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (isApplicationRunning(bundleIdentifier)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
}

bool launchApplication(const std::string& executablePath, const std::vector<std::string>& args) {
  std::vector<std::string> arguments{executablePath};
  arguments.insert(arguments.end(), args.begin(), args.end());
  return spawnDetached(arguments);
}

bool launchApplicationAfterDelay(const std::string& executablePath,
                                 const std::vector<std::string>& args,
                                 std::chrono::nanoseconds delay) {
  // execv's failure after the delay is not seen, so what it would refuse is refused here: a
  // directory passes the access check but cannot be executed.
  struct stat st {};
  if (::stat(executablePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(executablePath.c_str(), X_OK) != 0)
    return false;
  std::vector<std::string> arguments{executablePath};
  arguments.insert(arguments.end(), args.begin(), args.end());
  return spawnDetached(arguments, std::max(delay, std::chrono::nanoseconds::zero()));
}

bool openURL(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  std::string opener;
  {
    std::lock_guard<ForkSafeMutex> lock(openerMutex());
    opener = openerProgram();
  }
  return spawnDetached({opener, url});
}

void setURLOpenerForTesting(const std::string& programPath) {
  std::lock_guard<ForkSafeMutex> lock(openerMutex());
  openerProgram() = programPath.empty() ? std::string(kDefaultURLOpener) : programPath;
}

}  // namespace foundation::workspace
