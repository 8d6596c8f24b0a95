#pragma once
// The PIN operation: sends the code the user typed as the credential's authorisation code and
// stores the SAD it yields in the session.
#include <memory>

#include "platform/ctk/TKTokenAuthOperation.h"

class QeltTokenSession;

class QeltAuthOperation : public TKTokenSmartCardPINAuthOperation {
 public:
  explicit QeltAuthOperation(std::shared_ptr<QeltTokenSession> session);
  static std::shared_ptr<QeltAuthOperation> initWithSession(
      std::shared_ptr<QeltTokenSession> session);

  const std::shared_ptr<QeltTokenSession>& session() const { return session_; }

  bool finishWithError(TKError* error) override;

 private:
  const std::shared_ptr<QeltTokenSession> session_;
};
