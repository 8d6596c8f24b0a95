#pragma once
// Whether the network links or the IPv4 routes may have changed since the last look: a netlink
// socket subscribed to the kernel's link and route notices, read without waiting. What is derived
// from the links and the default route (the primary MAC address) is kept until the kernel tells of
// a change. When the kernel cannot tell (no socket, a notice lost to a full buffer), every look
// says "changed".
namespace foundation {

class NetworkChangeWatch {
 public:
  NetworkChangeWatch();
  ~NetworkChangeWatch();
  NetworkChangeWatch(const NetworkChangeWatch&) = delete;
  NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;

  // True on the first look, then when a notice came since the previous look.
  bool changedSinceLastLook();

 private:
  int socket_ = -1;
  bool looked_ = false;
};

}  // namespace foundation
