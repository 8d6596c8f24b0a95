// A second process on the test bus: posts, claims names or checks its own exit path, as the
// platform tests tell it on its command line. Prints one word when done, then waits for its
// standard input to close so the test decides how long its connection lives.
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"

namespace {

void say(const char* word) { std::cout << word << std::endl; }

void waitForStdinClose() {
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

bool becomeUser(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return false;
  ::prctl(PR_SET_DUMPABLE, 1);  // the leak checker at exit needs to trace this process
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string name = argv[2];
  using foundation::DistributedNotificationCenter;

  if (mode == "post") {  // post NAME OBJECT|--nil [UID]
    if (argc < 4) return 2;
    if (argc > 4 && !becomeUser(static_cast<uid_t>(std::atoi(argv[4])))) return 3;
    std::optional<std::string> object;
    if (std::strcmp(argv[3], "--nil") != 0) object = argv[3];
    say(DistributedNotificationCenter::defaultCenter().postNotification(name, object)
            ? "posted"
            : "unreachable");
    waitForStdinClose();
    return 0;
  }
  if (mode == "claim") {  // claim NAME [DELAY_MS]
    if (argc > 3) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    say(foundation::workspace::claimBusName(name) ? "claimed" : "refused");
    waitForStdinClose();
    return 0;
  }
  if (mode == "round-trip") {  // observe NAME on the default center, post it, return from main
    std::mutex mutex;
    std::condition_variable arrived;
    bool received = false;
    auto& center = DistributedNotificationCenter::defaultCenter();
    center.addObserver(name, std::nullopt,
                       [&](const std::string&, const std::optional<std::string>&) {
                         std::lock_guard<std::mutex> lock(mutex);
                         received = true;
                         arrived.notify_all();
                       });
    if (!center.postNotification(name, std::string("exit-check"))) {
      say("unreachable");
      return 0;
    }
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(3), [&] { return received; });
    say(received ? "received" : "lost");
    return 0;  // the center and its dispatch thread are still alive here
  }
  return 2;
}
