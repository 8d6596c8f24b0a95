#pragma once
// One PKCS#11 session: a token session of the driver, the objects of its token, and the
// find and sign operations in progress. Every member is guarded by `mutex`; the module
// lock may be taken while it is held, never the other way round.
#include <p11-kit/pkcs11.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pkcs11/mechanisms.h"
#include "platform/pkcs11/objects.h"
#include "platform/pkcs11/pin_prompt.h"
#include "platform/pkcs11/token_view.h"

namespace qelt::pkcs11 {

// Gives an object the same handle for as long as the module is loaded.
using HandleAssigner = std::function<CK_OBJECT_HANDLE(const std::string& identity)>;
using PinPromptFactory = std::function<std::unique_ptr<PinPrompt>()>;

class Session {
 public:
  Session(std::string classID, std::shared_ptr<TKTokenDriver> driver, HandleAssigner handles,
          PinPromptFactory prompts)
      : classID_(std::move(classID)),
        driver_(std::move(driver)),
        handles_(std::move(handles)),
        prompts_(std::move(prompts)) {}

  std::mutex mutex;

  // Re-reads the configuration; rebuilds the token when it changed (not during a signature).
  CK_RV refresh();

  CK_RV findObjectsInit(CK_ATTRIBUTE_PTR templ, CK_ULONG count);
  CK_RV findObjects(CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count);
  CK_RV findObjectsFinal();
  CK_RV getAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count);

  // A signing operation ends with every answer of sign, signUpdate and signFinal except
  // CKR_BUFFER_TOO_SMALL, a successful length query and a successful update.
  CK_RV signInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
  CK_RV sign(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature, CK_ULONG_PTR length);
  CK_RV signUpdate(CK_BYTE_PTR part, CK_ULONG partLength);
  CK_RV signFinal(CK_BYTE_PTR signature, CK_ULONG_PTR length);
  bool isSigning() const { return sign_.has_value(); }

 private:
  struct SignOperation {
    CK_MECHANISM_TYPE mechanism = 0;
    std::shared_ptr<TKTokenKeychainKey> key;
    KeyShape shape;
    SignForm form;
    Bytes data;  // collected by C_SignUpdate
    bool multiPart = false;
    std::optional<Bytes> finished;  // kept when the caller's buffer was too small
    Bytes finishedFor;
  };

  // Runs one step of the signing operation and ends the operation unless the step's answer
  // lets the caller go on (`goesOnAfterOk`: a length query or an update).
  template <typename Step>
  CK_RV signStep(bool goesOnAfterOk, Step&& step);
  CK_RV finishSignature(const Bytes& data, CK_BYTE_PTR signature, CK_ULONG_PTR length);
  const TokenObject* object(CK_OBJECT_HANDLE handle) const;

  std::string classID_;
  std::shared_ptr<TKTokenDriver> driver_;
  HandleAssigner handles_;
  PinPromptFactory prompts_;
  BuiltToken built_;
  std::string fingerprint_;
  std::vector<std::pair<CK_OBJECT_HANDLE, TokenObject>> objects_;
  std::optional<std::vector<CK_OBJECT_HANDLE>> found_;
  size_t foundPosition_ = 0;
  std::optional<SignOperation> sign_;
};

}  // namespace qelt::pkcs11
