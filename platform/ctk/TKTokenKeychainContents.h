#pragma once
// The items a token publishes, looked up by object identifier.
#include <memory>
#include <mutex>

#include "platform/ctk/TKError.h"
#include "platform/ctk/TKTokenKeychainItem.h"

class TKTokenKeychainContents {
 public:
  // Replaces the contents.
  void fillWithItems(TKTokenKeychainItems items);
  TKTokenKeychainItems items() const;

  // The key item with that identifier; nullptr and TKErrorCodeObjectNotFound in `error`
  // (which may be null) when there is none.
  std::shared_ptr<TKTokenKeychainKey> keyForObjectID_error(const TKTokenObjectID& objectID,
                                                           TKError* error = nullptr) const;
  std::shared_ptr<TKTokenKeychainCertificate> certificateForObjectID_error(
      const TKTokenObjectID& objectID, TKError* error = nullptr) const;

 private:
  mutable std::mutex mutex_;  // guards items_
  TKTokenKeychainItems items_;
};
