#pragma once
// A stand-in for the system log's daemon that reads only when asked: a socket of either kind a
// daemon listens on (datagram or stream, the latter with a backlog of 4 connections), which the
// process's log lines are sent to while it lives. Header-only.
#include <fcntl.h>
#include <syslog.h>  // _PATH_LOG
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"

namespace qelt_test {

class SystemLogSocket {
 public:
  SystemLogSocket(std::string path, int kind) : path_(std::move(path)), kind_(kind) {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, kind | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path)
      throw std::runtime_error("no socket for the system log");
    std::strcpy(address.sun_path, path_.c_str());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (kind == SOCK_STREAM && ::listen(fd_, 4) != 0))
      throw std::runtime_error("cannot listen at " + path_);
    foundation::setSystemLogSocketForTesting(path_);
  }

  ~SystemLogSocket() {
    foundation::setSystemLogSocketForTesting(_PATH_LOG);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  SystemLogSocket(const SystemLogSocket&) = delete;
  SystemLogSocket& operator=(const SystemLogSocket&) = delete;

  // Every message waiting now, or the first `most` of them, in the order sent: each datagram, or
  // the whole of each connection (read until its writer closes it).
  std::vector<std::string> receive(size_t most = SIZE_MAX) {
    std::vector<std::string> messages;
    std::vector<char> buffer(1 << 20);
    if (kind_ == SOCK_DGRAM) {
      for (ssize_t n; messages.size() < most &&
                      (n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0;)
        messages.emplace_back(buffer.data(), static_cast<size_t>(n));
      return messages;
    }
    for (int connection; messages.size() < most &&
                         (connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      std::string message;
      for (ssize_t n; (n = ::read(connection, buffer.data(), buffer.size())) > 0;)
        message.append(buffer.data(), static_cast<size_t>(n));
      ::close(connection);
      messages.push_back(std::move(message));
    }
    return messages;
  }

  // Reads as a daemon does, from now until `count` messages came or `bound` passed.
  std::vector<std::string> receiveUntil(size_t count, std::chrono::milliseconds bound) {
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
      for (std::string& message : receive()) messages.push_back(std::move(message));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return messages;
  }

  // The message as the daemon reads it: a stream message without its terminating NUL.
  std::string text(std::string message) const {
    if (kind_ == SOCK_STREAM && !message.empty() && message.back() == '\0') message.pop_back();
    return message;
  }

 private:
  std::string path_;
  int kind_;
  int fd_ = -1;
};

}  // namespace qelt_test
