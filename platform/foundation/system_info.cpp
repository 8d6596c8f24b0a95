/*
 * Collects facts about the host from uname, gethostname, the os-release file and the network
 * interfaces. The MAC address takes two steps: defaultRouteInterface picks the interface of an up
 * default route from /proc/net/route text, then primaryMacAddress walks getifaddrs for a
 * non-loopback Ethernet link of that name, keeping the first such link as a fallback. Each getter
 * returns an empty or zeroed value instead of reporting a failure.
 */
#include "platform/foundation/system_info.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/foundation/file_text.h"

namespace foundation {

std::string kernelRelease() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return names.release;
}

namespace {

// Value of an os-release assignment: quotes removed and backslash escapes undone.
std::string unquote(const std::string& raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    std::string out;
    const std::string inner = raw.substr(1, raw.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      // Inside double quotes a backslash is dropped and the next character kept, so "a\"b" gives
      // a"b; single-quoted values are copied as written, and a trailing lone backslash stays.
      if (inner[i] == '\\' && i + 1 < inner.size() && raw.front() == '"') ++i;
      out += inner[i];
    }
    return out;
  }
  return raw;
}

}  // namespace

OsRelease parseOsRelease(const std::string& content) {
  OsRelease release;
  bool haveName = false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Keys are compared as written, so a line with spaces around '=' sets nothing.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = unquote(line.substr(eq + 1));
    if (key == "NAME") {
      release.name = value;
      haveName = true;
    } else if (key == "VERSION_ID") {
      release.version_id = value;
    }
  }
  // os-release(5): NAME defaults to "Linux".
  if (!haveName || release.name.empty()) release.name = "Linux";
  return release;
}

OsRelease osReleaseNameAndVersion() {
  std::optional<std::string> content = readWholeFile("/etc/os-release");
  // The second file is read only when the first cannot be; with neither, the empty text yields
  // name "Linux" and an empty version.
  if (!content) content = readWholeFile("/usr/lib/os-release");
  return parseOsRelease(content.value_or(std::string()));
}

std::string hostName() {
  char buffer[256] = {};
  // The buffer starts zeroed and one byte less is passed, so the result stays NUL-terminated even
  // when the name is truncated.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::string defaultRouteInterface(const std::string& procNetRoute) {
  std::istringstream lines(procNetRoute);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // Lines with fewer than eight fields, such as blank lines, are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
      continue;
    // Default route: destination and mask 0, route up (RTF_UP = 1).
    const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    // Fields are compared as text and flags parsed as hex: destination and mask "00000000" with
    // flags "0003" match, since 3 & 1 is 1; the first matching line wins.
    if (destination == "00000000" && mask == "00000000" && (flagBits & 1UL) != 0) return iface;
  }
  return {};
}

std::array<uint8_t, 6> primaryMacAddress() {
  std::array<uint8_t, 6> mac{};
  const std::string routeIface =
      defaultRouteInterface(readWholeFile("/proc/net/route").value_or(""));

  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return mac;
  bool haveFallback = false;
  std::array<uint8_t, 6> fallback{};
  bool found = false;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // A link named like the default-route interface ends the search at once; otherwise only the
    // first eligible link is remembered.
    if (!routeIface.empty() && routeIface == entry->ifa_name) {
      std::memcpy(mac.data(), link->sll_addr, 6);
      found = true;
      break;
    }
    if (!haveFallback) {
      std::memcpy(fallback.data(), link->sll_addr, 6);
      haveFallback = true;
    }
  }
  freeifaddrs(list);
  // With no eligible link the result stays all zeros, as it does when getifaddrs fails.
  if (!found && haveFallback) mac = fallback;
  return mac;
}

std::string processName() { return program_invocation_short_name; }

}  // namespace foundation
