#include "platform/foundation/system_log_transport.h"

#include <errno.h>
#include <linux/sockios.h>  // SIOCOUTQ
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/foundation/process_local.h"

namespace foundation {
namespace {

using Clock = std::chrono::steady_clock;

// A message that finds no room waits in the kernel, which wakes it as soon as the daemon reads,
// for this long at a time, for as long as its RoomWait lets it.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// How much of the process's messages the daemon has taken: each datagram, connection and part of
// a stream it took counts one. Only ever compared with itself, so a forked child may go on from
// its parent's count.
std::atomic<uint64_t> takenFromProcess{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a log line takes no lock");

void taken() { takenFromProcess.fetch_add(1, std::memory_order_relaxed); }

// How long a message may still wait for room. A daemon that takes the process's messages is only
// late, however many threads share what it takes: the bound counts again from each moment
// something of the process got through, and runs out only after that long without any.
class RoomWait {
 public:
  explicit RoomWait(std::chrono::milliseconds bound)
      : bound_(bound), seen_(takenFromProcess.load(std::memory_order_relaxed)),
        since_(Clock::now()) {}

  bool mayGoOn() {
    const Clock::time_point now = Clock::now();
    const uint64_t count = takenFromProcess.load(std::memory_order_relaxed);
    if (count != seen_) {
      seen_ = count;
      since_ = now;
    }
    return now - since_ < bound_;
  }

 private:
  const std::chrono::milliseconds bound_;
  uint64_t seen_;
  Clock::time_point since_;
};

enum class Sent {
  whole,
  noRoom,        // the daemon's queue (or our buffer) is full now
  otherKind,     // the daemon's socket is not of the kind tried
  tooLong,       // longer than a datagram can be
  undeliverable  // no daemon there, or another failure: dropped
};

// A socket to the daemon: one whose waits for room last a slice at most, or one that never
// waits (its connection refused at once where the daemon's backlog is full).
int daemonSocket(int type, bool mayWait) {
  const int made = socket(AF_UNIX, type | SOCK_CLOEXEC | (mayWait ? 0 : SOCK_NONBLOCK), 0);
  if (made < 0 || !mayWait) return made;
  const timeval slice{0, static_cast<suseconds_t>(
                             std::chrono::microseconds(kWaitSlice).count())};
  setsockopt(made, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
  return made;
}

// The process's socket for datagrams to the system log: made once per process (a child makes its
// own), unconnected, so that no daemon's restart leaves it pointing nowhere. A send that must not
// wait says so.
struct DatagramSocket {
  std::atomic<int> descriptor{-1};
};

int processDatagramSocket() {
  static PerProcess<DatagramSocket> perProcess([] { return new DatagramSocket; });
  DatagramSocket& socket = perProcess.get();
  int current = socket.descriptor.load(std::memory_order_acquire);
  if (current >= 0) return current;
  const int made = daemonSocket(SOCK_DGRAM, true);
  if (made < 0) return -1;
  if (socket.descriptor.compare_exchange_strong(current, made, std::memory_order_acq_rel))
    return made;
  close(made);  // another thread of this process made one first: `current` is it
  return current;
}

Sent failure(int error) {
  switch (error) {
    case EAGAIN:
    case ENOBUFS:
    case EINTR:
      return Sent::noRoom;
    case EPROTOTYPE:
      return Sent::otherKind;
    case EMSGSIZE:
      return Sent::tooLong;
    default:
      return Sent::undeliverable;
  }
}

// Tries `attempt` once without waiting, then, while it finds no room, waiting a slice at a time
// for as long as `wait` lets it.
template <typename Attempt>
Sent retryWhile(RoomWait& wait, Attempt attempt) {
  Sent sent = attempt(false);
  while (sent == Sent::noRoom && wait.mayGoOn()) sent = attempt(true);
  return sent;
}

Sent sendDatagram(int socket, const sockaddr_un& to, const char* data, size_t size,
                  RoomWait& wait) {
  return retryWhile(wait, [&](bool mayWait) {
    const ssize_t sent = sendto(socket, data, size, MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT),
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) return failure(errno);
    taken();
    return Sent::whole;
  });
}

// The most of a stream message sent at once, and the room a connection's buffer keeps free beyond
// each part: more than the kernel counts for a part on top of its bytes, so that after any part
// the cut mark and the NUL still find room at once.
constexpr size_t kPart = 16 * 1024;
constexpr size_t kRoomKept = 16 * 1024;

bool insideCharacter(const std::string& message, size_t at) {
  return at < message.size() && (static_cast<unsigned char>(message[at]) & 0xc0) == 0x80;
}

// The message and its NUL over a connected stream, a part at a time, each only where the buffer
// keeps room for the cut mark and the NUL behind it. Where the wait runs out before the daemon
// took all of it, the parts sent so far are ended by the rest of the character they stop in, the
// mark and the NUL: the daemon reads a line cut and marked, never a part that passes for a line.
Sent sendParts(int stream, const std::string& message, RoomWait& wait) {
  // A buffer too small to keep that room and take parts besides is made larger where the system
  // lets it (the kernel doubles what is asked); the default is far larger.
  int buffer = 0;
  socklen_t length = sizeof buffer;
  if (getsockopt(stream, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0) return Sent::undeliverable;
  if (static_cast<size_t>(buffer) < 4 * (kPart + kRoomKept)) {
    const int wanted = static_cast<int>(2 * (kPart + kRoomKept));
    setsockopt(stream, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    if (getsockopt(stream, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0)
      return Sent::undeliverable;
  }
  const size_t total = message.size() + 1;  // with its NUL
  size_t written = 0;
  while (written < total) {
    int queued = 0;
    if (ioctl(stream, SIOCOUTQ, &queued) != 0) queued = buffer;  // room unknown: none
    const size_t used = static_cast<size_t>(std::max(queued, 0)) + kRoomKept;
    const size_t room = static_cast<size_t>(buffer) > used ? static_cast<size_t>(buffer) - used : 0;
    size_t end = std::min(total, written + std::min(room, kPart));
    while (end > written && insideCharacter(message, end)) --end;
    if (end > written) {
      const ssize_t n =
          send(stream, message.c_str() + written, end - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        written += static_cast<size_t>(n);
        taken();
        continue;
      }
      if (n < 0 && failure(errno) != Sent::noRoom) return failure(errno);
    }
    if (!wait.mayGoOn()) break;
    // Woken once the daemon has read most of what is queued, or after a slice.
    pollfd writable{stream, POLLOUT, 0};
    poll(&writable, 1, static_cast<int>(kWaitSlice.count()));
  }
  if (written == total) return Sent::whole;
  if (written == 0) return Sent::noRoom;
  // The rest of the character the parts stop in, then the mark unless nothing else was left.
  size_t upTo = written;
  while (insideCharacter(message, upTo)) ++upTo;
  std::string last = message.substr(written, upTo - written);
  if (upTo < message.size()) last += kCutMark;
  last += '\0';
  for (size_t sent = 0; sent < last.size();) {
    const ssize_t n =
        send(stream, last.data() + sent, last.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return Sent::undeliverable;
    sent += static_cast<size_t>(n);
  }
  return Sent::whole;
}

// A connection of its own carrying the message and its NUL; a stream daemon reads up to that.
Sent sendOverStream(const sockaddr_un& to, const std::string& message, RoomWait& wait) {
  const int stream = daemonSocket(SOCK_STREAM, wait.mayGoOn());
  if (stream < 0) return Sent::undeliverable;
  // A full backlog refuses the connection for now; a blocking connect waits a slice for room.
  Sent sent = retryWhile(wait, [&](bool) {
    return connect(stream, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
               ? Sent::whole
               : failure(errno);
  });
  if (sent == Sent::whole) {
    taken();
    sent = sendParts(stream, message, wait);
  }
  close(stream);
  return sent;
}

// The first `size` bytes of `message` (not ending inside a UTF-8 character) and the cut mark.
std::string cutTo(const std::string& message, size_t size) {
  const size_t markSize = sizeof kCutMark - 1;
  size_t kept = size > markSize ? size - markSize : 0;
  while (kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xc0) == 0x80) --kept;
  return message.substr(0, kept) + kCutMark;
}

// A message too long for a datagram, where the daemon's socket is a datagram socket: cut to
// what the socket's buffer takes, and shorter again should the kernel still refuse it.
Sent sendCutDatagram(int socket, const sockaddr_un& to, const std::string& message,
                     RoomWait& wait) {
  int buffer = 0;
  socklen_t length = sizeof buffer;
  if (getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0 || buffer <= 1024)
    buffer = 1024;
  size_t size = static_cast<size_t>(buffer) - 512;  // room for the kernel's own accounting
  for (int tries = 0; tries < 8; ++tries, size /= 2) {
    const std::string cut = cutTo(message, size);
    const Sent sent = sendDatagram(socket, to, cut.data(), cut.size(), wait);
    if (sent != Sent::tooLong) return sent;
  }
  return Sent::undeliverable;
}

Sent deliver(const sockaddr_un& to, const std::string& message, RoomWait& wait) {
  const int datagram = processDatagramSocket();
  if (datagram < 0) return Sent::undeliverable;
  const Sent sent = sendDatagram(datagram, to, message.data(), message.size(), wait);
  if (sent != Sent::otherKind && sent != Sent::tooLong) return sent;
  // A datagram that is too long is refused before the daemon's socket is looked at: whether
  // that one takes streams is only known by trying.
  const Sent streamed = sendOverStream(to, message, wait);
  if (sent == Sent::tooLong && streamed == Sent::otherKind)
    return sendCutDatagram(datagram, to, message, wait);
  return streamed;
}

}  // namespace

Delivery sendToSystemLog(const char* path, const std::string& message,
                         std::chrono::milliseconds roomWait) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return Delivery::dropped;
  std::strcpy(address.sun_path, path);
  RoomWait wait(roomWait);
  switch (deliver(address, message, wait)) {
    case Sent::whole:
      return Delivery::sent;
    case Sent::noRoom:
      return Delivery::noRoom;
    default:
      return Delivery::dropped;
  }
}

}  // namespace foundation
