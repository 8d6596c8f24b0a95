/*
 * Holds a token's published items behind a mutex and finds a key or certificate among them by
 * object identifier.
 */
#include "platform/ctk/TKTokenKeychainContents.h"

void TKTokenKeychainContents::fillWithItems(TKTokenKeychainItems items) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_ = std::move(items);
}

TKTokenKeychainItems TKTokenKeychainContents::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

namespace {
// Returns the first item with a matching ID that is of type Item. An item with that ID but the
// other type is passed over, so a key and a certificate may share an ID; null entries are skipped.
template <typename Item>
std::shared_ptr<Item> find(const TKTokenKeychainItems& items, const TKTokenObjectID& objectID,
                           TKError* error) {
  for (const auto& item : items) {
    if (!item || item->objectID() != objectID) continue;
    if (auto typed = std::dynamic_pointer_cast<Item>(item)) return typed;
  }
  TKSetError(error, TKErrorCodeObjectNotFound);
  return nullptr;
}
}  // namespace

std::shared_ptr<TKTokenKeychainKey> TKTokenKeychainContents::keyForObjectID_error(
    const TKTokenObjectID& objectID, TKError* error) const {
  // items() returns a copy taken under the lock, so the search runs without holding it.
  return find<TKTokenKeychainKey>(items(), objectID, error);
}

std::shared_ptr<TKTokenKeychainCertificate> TKTokenKeychainContents::certificateForObjectID_error(
    const TKTokenObjectID& objectID, TKError* error) const {
  return find<TKTokenKeychainCertificate>(items(), objectID, error);
}
