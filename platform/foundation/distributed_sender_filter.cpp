/*
 * Checks a sender's uid against ours, consulting the cache first and calling the lookup, a
 * blocking bus call, outside the lock only on a miss.
 */
#include "platform/foundation/distributed_sender_filter.h"

namespace foundation {

SenderUidFilter::SenderUidFilter(uid_t ourUid, UidLookup lookup)
    : ourUid_(ourUid), lookup_(std::move(lookup)) {}

bool SenderUidFilter::accepts(const std::string& uniqueName) {
  if (uniqueName.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = known_.find(uniqueName); it != known_.end()) return it->second == ourUid_;
  }
  const std::optional<uid_t> uid = lookup_ ? lookup_(uniqueName) : std::nullopt;
  if (!uid) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A full cache is emptied whole rather than trimmed entry by entry; dropped names are simply
  // looked up again.
  if (known_.size() >= kMaxCached) known_.clear();
  known_[uniqueName] = *uid;
  return *uid == ourUid_;
}

}  // namespace foundation
