#pragma once
// Decides whether a notification comes from a process of our own user: the bus daemon is asked
// for the unix uid of the sending connection, and the answer is kept per unique bus name (unique
// names are never reused while the bus runs).
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace foundation {

class SenderUidFilter {
 public:
  // nullopt from the lookup = unknown (the sender has gone, or the bus did not answer).
  using UidLookup = std::function<std::optional<uid_t>(const std::string& uniqueName)>;

  SenderUidFilter(uid_t ourUid, UidLookup lookup);

  // True only when the sender's uid is known and equals ours. Unknown senders are not cached.
  bool accepts(const std::string& uniqueName);

 private:
  static constexpr size_t kMaxCached = 1024;

  uid_t ourUid_;
  UidLookup lookup_;
  std::mutex mutex_;  // guards known_
  std::unordered_map<std::string, uid_t> known_;
};

}  // namespace foundation
