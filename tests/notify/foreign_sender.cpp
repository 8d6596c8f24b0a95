// Test helper: sends one "QeltTokenNotify" signal from another user's connection.
// Usage: foreign_sender BUS_ADDRESS TEXT — as root it first becomes the user "nobody" (65534),
// and it stays connected a moment after sending so that receivers can look at who sent it.
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 3;
  try {
    auto connection = sdbus::createSessionBusConnectionWithAddress(argv[1]);
    auto object = sdbus::createObject(*connection, "/com/velmora/Qeltkit/DistributedNotifications");
    object->finishRegistration();
    object->emitSignal("Post")
        .onInterface("com.velmora.Qeltkit.DistributedNotifications")
        .withArguments(std::string("QeltTokenNotify"), true, std::string(argv[2]));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  } catch (const sdbus::Error& e) {
    std::fprintf(stderr, "foreign_sender: %s\n", e.what());
    return 1;
  }
  return 0;
}
