#include "platform/foundation/system_log_transport.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/foundation/process_local.h"

namespace foundation {
namespace {

using Clock = std::chrono::steady_clock;

// A message that finds no room waits in the kernel, which wakes it as soon as the daemon reads,
// for this long at a time, until its own bound has passed.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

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
// until `until` has passed.
template <typename Attempt>
Sent retryUntil(Clock::time_point until, Attempt attempt) {
  Sent sent = attempt(false);
  while (sent == Sent::noRoom && Clock::now() < until) sent = attempt(true);
  return sent;
}

Sent sendDatagram(int socket, const sockaddr_un& to, const char* data, size_t size,
                  Clock::time_point until) {
  return retryUntil(until, [&](bool mayWait) {
    const ssize_t sent = sendto(socket, data, size, MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT),
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent >= 0 ? Sent::whole : failure(errno);
  });
}

// A connection of its own carrying the message and its NUL; a stream daemon reads up to that.
Sent sendOverStream(const sockaddr_un& to, const std::string& message, Clock::time_point until) {
  const int stream = daemonSocket(SOCK_STREAM, Clock::now() < until);
  if (stream < 0) return Sent::undeliverable;
  // A full backlog refuses the connection for now; a blocking connect waits a slice for room.
  Sent sent = retryUntil(until, [&](bool) {
    return connect(stream, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
               ? Sent::whole
               : failure(errno);
  });
  size_t written = 0;
  const size_t total = message.size() + 1;
  if (sent == Sent::whole) {
    sent = retryUntil(until, [&](bool mayWait) {
      while (written < total) {
        const ssize_t n = send(stream, message.c_str() + written, total - written,
                               MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT));
        if (n < 0) return failure(errno);
        written += static_cast<size_t>(n);
      }
      return Sent::whole;
    });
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
                     Clock::time_point until) {
  int buffer = 0;
  socklen_t length = sizeof buffer;
  if (getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0 || buffer <= 1024)
    buffer = 1024;
  size_t size = static_cast<size_t>(buffer) - 512;  // room for the kernel's own accounting
  for (int tries = 0; tries < 8; ++tries, size /= 2) {
    const std::string cut = cutTo(message, size);
    const Sent sent = sendDatagram(socket, to, cut.data(), cut.size(), until);
    if (sent != Sent::tooLong) return sent;
  }
  return Sent::undeliverable;
}

Sent deliver(const sockaddr_un& to, const std::string& message, Clock::time_point until) {
  const int datagram = processDatagramSocket();
  if (datagram < 0) return Sent::undeliverable;
  const Sent sent = sendDatagram(datagram, to, message.data(), message.size(), until);
  if (sent != Sent::otherKind && sent != Sent::tooLong) return sent;
  // A datagram that is too long is refused before the daemon's socket is looked at: whether
  // that one takes streams is only known by trying.
  const Sent streamed = sendOverStream(to, message, until);
  if (sent == Sent::tooLong && streamed == Sent::otherKind)
    return sendCutDatagram(datagram, to, message, until);
  return streamed;
}

}  // namespace

Delivery sendToSystemLog(const char* path, const std::string& message,
                         std::chrono::milliseconds roomWait) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return Delivery::dropped;
  std::strcpy(address.sun_path, path);
  switch (deliver(address, message, Clock::now() + roomWait)) {
    case Sent::whole:
      return Delivery::sent;
    case Sent::noRoom:
      return Delivery::noRoom;
    default:
      return Delivery::dropped;
  }
}

}  // namespace foundation
