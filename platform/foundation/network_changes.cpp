/*
 * Opens a non-blocking netlink route socket in the constructor and drains it on each look; each
 * notice read, each receive error other than EAGAIN, and each look without a socket count as a
 * change.
 */
#include "platform/foundation/network_changes.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace foundation {

NetworkChangeWatch::NetworkChangeWatch() {
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_ < 0) return;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

NetworkChangeWatch::~NetworkChangeWatch() {
  if (socket_ >= 0) ::close(socket_);
}

bool NetworkChangeWatch::changedSinceLastLook() {
  // The first look reports a change even with an empty queue, so values derived from the network
  // get computed once.
  bool changed = !looked_ || socket_ < 0;
  looked_ = true;
  if (socket_ < 0) return true;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    // Every queued notice is drained, so the next look starts from an empty queue.
    if (got > 0) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN: nothing more to read. Any other error (ENOBUFS: notices were lost) counts as a
    // change.
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) changed = true;
    return changed;
  }
}

}  // namespace foundation
