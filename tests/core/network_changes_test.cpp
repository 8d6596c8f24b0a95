// The network change watch that keeps the MAC address of the client description: quiet while
// nothing changes, "changed" after a link changed. Run in a private network namespace (a child
// process in a user namespace of its own), where this test alone changes anything.
#include "platform/foundation/network_changes.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kNoNamespace = 77;

bool bringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  done = done && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return done;
}

// The child's exit code: 0 when every look said what it should, the failing step otherwise.
int looksInPrivateNetwork() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return kNoNamespace;
  foundation::NetworkChangeWatch watch;
  if (!watch.changedSinceLastLook()) return 1;  // the first look always reads
  if (watch.changedSinceLastLook()) return 2;   // nothing happened since
  if (!bringLoopbackUp()) return kNoNamespace;
  if (!watch.changedSinceLastLook()) return 3;  // the link came up
  if (watch.changedSinceLastLook()) return 4;   // each notice counts once
  return 0;
}

TEST(NetworkChangeWatch, QuietUntilALinkChanges) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(looksInPrivateNetwork());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace)
    GTEST_SKIP() << "no private user and network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed";
}

}  // namespace
