#pragma once
// Facts about the running system for the client description sent to the service.
#include <array>
#include <cstdint>
#include <string>

namespace foundation {

struct OsRelease {
  std::string name;        // NAME ("Linux" when the file does not say)
  std::string version_id;  // VERSION_ID, empty when missing
};

std::string kernelRelease();          // uname(2) release, e.g. "6.1.0-18-amd64"; empty on failure
OsRelease osReleaseNameAndVersion();  // /etc/os-release, else /usr/lib/os-release
OsRelease parseOsRelease(const std::string& content);
std::string hostName();  // gethostname(2)
// Interface of the default route (/proc/net/route), else the first non-loopback Ethernet
// interface; zeros when none.
std::array<uint8_t, 6> primaryMacAddress();
// Name of the interface carrying the default route in /proc/net/route content; empty when none.
std::string defaultRouteInterface(const std::string& procNetRoute);
std::string processName();  // program_invocation_short_name

}  // namespace foundation
