#pragma once
// Hands one message to the system log's daemon, as syslog(3) would, without its locks.
#include <chrono>
#include <string>

namespace foundation {

// Sends `message` to the daemon's socket at `path`: one datagram, or, where that socket is a
// stream socket, a connection of its own carrying the message and its terminating NUL. Where the
// daemon's queue is full the message waits for room (the kernel wakes it as soon as the daemon
// reads) while the daemon takes messages of the process, and gives up only once `roomWait` passed
// without the daemon taking anything of the process (zero: one try). A message too long for a
// datagram goes over a stream where the daemon's socket is one, else is cut to what a datagram
// takes and marked as cut; one that cannot go whole over a stream before its wait runs out is cut
// where it stands and marked, never left to pass for a whole line.
// Takes no lock; safe in any process (a forked child sends on a socket of its own).
enum class Delivery {
  sent,    // whole, or cut and marked
  noRoom,  // the daemon took nothing of the process for `roomWait`: dropped
  dropped  // no daemon there, or another failure
};
Delivery sendToSystemLog(const char* path, const std::string& message,
                         std::chrono::milliseconds roomWait);

// What a cut message ends with.
inline constexpr char kCutMark[] = " [...cut]";

}  // namespace foundation
