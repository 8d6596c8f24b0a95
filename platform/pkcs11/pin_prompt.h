#pragma once
// Asking the user for a PIN: a `pinentry` program spoken to over its Assuan protocol. The typed
// text is never logged.
#include <sys/types.h>

#include <optional>
#include <string>

namespace qelt::pkcs11 {

struct PinRequest {
  std::string title;
  std::string description;
  std::string prompt;
  std::string error;  // the line shown after a refused code; empty on the first prompt
};

class PinPrompt {
 public:
  virtual ~PinPrompt() = default;
  // The typed text; nullopt when the user cancelled or no prompt could be shown.
  virtual std::optional<std::string> askForPin(const PinRequest& request) = 0;
};

class PinentryPrompt : public PinPrompt {
 public:
  // `program`: absolute path of the pinentry program (run directly, no shell).
  explicit PinentryPrompt(std::string program) : program_(std::move(program)) {}
  // Waits for the last program started to end.
  ~PinentryPrompt() override;
  PinentryPrompt(const PinentryPrompt&) = delete;
  PinentryPrompt& operator=(const PinentryPrompt&) = delete;

  std::optional<std::string> askForPin(const PinRequest& request) override;

 private:
  void reapEndingProgram();

  std::string program_;
  // The program of the last prompt, told to end but maybe not ended yet: the signature goes on
  // while it exits, and it is waited for before the next prompt or when the prompt object goes.
  pid_t endingProgram_ = -1;
};

// The pinentry program of the deployment settings.
std::string deploymentPinentryProgram();

// Assuan text escaping: '%', CR and LF as %XX (for SETDESC and the like).
std::string assuanEscape(const std::string& text);
// Percent-decoding of a D line's data; nullopt for a broken escape.
std::optional<std::string> assuanUnescape(const std::string& data);

}  // namespace qelt::pkcs11
