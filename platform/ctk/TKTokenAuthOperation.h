#pragma once
// The authentication a session asks for before it can go on: the PKCS#11 front fills in what
// the user typed and calls finishWithError().
#include <memory>
#include <optional>
#include <string>

#include "platform/ctk/TKError.h"
#include "platform/ctk/TKSmartCard.h"

class TKTokenAuthOperation {
 public:
  virtual ~TKTokenAuthOperation() = default;
  // Called once the user has answered. true: the operation may be tried again.
  virtual bool finishWithError(TKError* error) {
    (void)error;
    return true;
  }
};

// Asks the user for a PIN. PIN() is nullopt when the prompt was cancelled.
class TKTokenSmartCardPINAuthOperation : public TKTokenAuthOperation {
 public:
  const std::optional<std::string>& PIN() const { return PIN_; }
  void setPIN(std::optional<std::string> pin) { PIN_ = std::move(pin); }
  // The card of the session that made the operation (set by the caller before it finishes).
  const std::shared_ptr<TKSmartCard>& smartCard() const { return smartCard_; }
  void setSmartCard(std::shared_ptr<TKSmartCard> card) { smartCard_ = std::move(card); }

 private:
  std::optional<std::string> PIN_;
  std::shared_ptr<TKSmartCard> smartCard_;
};
