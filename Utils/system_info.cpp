#include "Utils/system_info.h"

#include <cpprest/json.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "platform/foundation/network_changes.h"
#include "platform/foundation/process_local.h"
#include "platform/foundation/system_info.h"

namespace {

kern readKernelVersion() {
  kern version;
  const std::string release = foundation::kernelRelease();
  if (release.empty()) return version;
  std::sscanf(release.c_str(), "%hd.%hd.%hd", &version.major, &version.minor, &version.patch);
  return version;
}

std::string clientInfoJson() {
  std::string text;
  try {
    web::json::value info;
    info["OS"] = web::json::value::string(getOSVer());
    info["COMPUTER NAME"] = web::json::value::string(getPCName());
    info["MAC"] = web::json::value::string(getMACAddress());
    text = info.serialize();
  } catch (const std::exception& e) {
    showErr("exception", e.what());
  }
  return text;
}

// The MAC address as last read, read again when the network changed. Each process has its own:
// a forked child watches for itself (the parent's socket would hand each notice to only one of
// them), and never waits for a lock a thread of its parent held.
struct MacAddressCache {
  std::mutex mutex;  // guards the members below
  foundation::NetworkChangeWatch watch;  // opened before the first read: no change goes unseen
  std::string text;
};

MacAddressCache& macAddressCache() {
  // Never destroyed: requests may run at exit.
  static foundation::PerProcess<MacAddressCache> perProcess([] { return new MacAddressCache; });
  return perProcess.get();
}

std::string readMACAddress() {
  const std::array<uint8_t, 6> mac = foundation::primaryMacAddress();
  return ByteArrayToHexString(mac.data(), mac.size());
}

}  // namespace

void GetKernelVersion(kern& version) {
  static const kern running = readKernelVersion();  // read once per process
  version = running;
}

int CompareKernelVersion(int16_t major, int16_t minor, int16_t patch) {
  kern running;
  GetKernelVersion(running);
  if (major != running.major) return major - running.major;
  if (minor != running.minor) return minor - running.minor;
  if (patch != running.patch) return patch - running.patch;
  return 0;
}

std::string getOSVer() {
  // The installed system does not change under a running process: read once.
  static const std::string text = [] {
    const foundation::OsRelease release = foundation::osReleaseNameAndVersion();
    if (release.version_id.empty()) return release.name;
    return release.name + " {" + release.version_id + "}";
  }();
  return text;
}

std::string getPCName() { return foundation::hostName(); }

std::string getMACAddress() {
  MacAddressCache& cache = macAddressCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.watch.changedSinceLastLook()) cache.text = readMACAddress();
  return cache.text;
}

std::string gen_userAgent_json() { return clientInfoJson(); }

std::string gen_rpName_json() { return clientInfoJson(); }

std::string getInfoApplication() {
  const std::string name = foundation::processName();
  return name.empty() ? "QELT" : name;
}
