/*
 * Serves one PKCS#11 session over a token session built from the driver. refresh re-reads the
 * configuration before finds, attribute reads and sign init. It rebuilds the token and objects
 * only when the items' fingerprint changed and no signature is in progress. Objects take their
 * handles from the handle assigner by identity. A find collects matching handles at init and hands
 * them out in batches. A signature is set up by signInit and finished through sign, or signUpdate
 * then signFinal, with signStep deciding after each step whether the operation ends.
 */
#include "platform/pkcs11/session.h"

#include <cstring>

#include "platform/pkcs11/sign_loop.h"

namespace qelt::pkcs11 {

CK_RV Session::refresh() {
  auto configuration = currentConfiguration(classID_);
  if (!configuration) return CKR_TOKEN_NOT_PRESENT;
  const std::string fingerprint = itemsFingerprint(configuration->keychainItems());
  // While a signature is in progress the token is kept even if the items changed, so the
  // operation's key and token session stay the ones it was set up with.
  if (built_.session && (fingerprint == fingerprint_ || sign_)) return CKR_OK;

  CK_RV rv = CKR_OK;
  // buildToken reports failure through rv; on failure the previous token, objects and fingerprint
  // stay in place.
  BuiltToken built = buildToken(*driver_, configuration, &rv);
  if (rv != CKR_OK) return rv;
  built_ = std::move(built);
  fingerprint_ = fingerprint;
  objects_.clear();
  for (TokenObject& object : objectsFromItems(built_.token->keychainContents().items())) {
    const CK_OBJECT_HANDLE handle = handles_(object.identity());
    objects_.emplace_back(handle, std::move(object));
  }
  return CKR_OK;  // a find in progress goes on: handles stay the same across rebuilds
}

const TokenObject* Session::object(CK_OBJECT_HANDLE handle) const {
  for (const auto& [h, object] : objects_)
    if (h == handle) return &object;
  return nullptr;
}

CK_RV Session::findObjectsInit(CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
  if (templ == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
  // Only one find at a time; refresh runs only after the argument checks pass.
  if (found_) return CKR_OPERATION_ACTIVE;
  if (CK_RV rv = refresh(); rv != CKR_OK) return rv;
  std::vector<CK_OBJECT_HANDLE> handles;
  for (const auto& [handle, object] : objects_)
    if (matchesTemplate(object, templ, count)) handles.push_back(handle);
  found_ = std::move(handles);
  foundPosition_ = 0;
  return CKR_OK;
}

CK_RV Session::findObjects(CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count) {
  if (count == nullptr || (objects == nullptr && max > 0)) return CKR_ARGUMENTS_BAD;
  if (!found_) return CKR_OPERATION_NOT_INITIALIZED;
  // Hands out handles from foundPosition_ on; once all are given, each call returns a count of 0.
  CK_ULONG n = 0;
  while (n < max && foundPosition_ < found_->size()) objects[n++] = (*found_)[foundPosition_++];
  *count = n;
  return CKR_OK;
}

CK_RV Session::findObjectsFinal() {
  if (!found_) return CKR_OPERATION_NOT_INITIALIZED;
  found_.reset();
  return CKR_OK;
}

CK_RV Session::getAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
  if (templ == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = refresh(); rv != CKR_OK) return rv;
  const TokenObject* found = object(handle);
  if (found == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  return readAttributes(*found, templ, count);
}

CK_RV Session::signInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE keyHandle) {
  if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
  if (sign_) return CKR_OPERATION_ACTIVE;
  if (CK_RV rv = refresh(); rv != CKR_OK) return rv;
  const TokenObject* key = object(keyHandle);
  if (key == nullptr || key->objectClass != CKO_PRIVATE_KEY || !key->key)
    return CKR_KEY_HANDLE_INVALID;
  if (!key->key->canSign()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  bool known = false;
  for (CK_MECHANISM_TYPE m : knownMechanisms()) known = known || m == mechanism->mechanism;
  if (!known) return CKR_MECHANISM_INVALID;
  if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0)
    return CKR_MECHANISM_PARAM_INVALID;

  const KeyShape shape = keyShapeOf(*key->key);
  const auto forms = candidateForms(mechanism->mechanism, shape);
  if (forms.empty()) return CKR_KEY_TYPE_INCONSISTENT;
  // Candidate forms are tried in order, and the first one the token session supports for signing
  // with this key becomes the operation.
  for (const SignForm& form : forms) {
    if (!built_.session->tokenSession_supportsOperation_usingKey_algorithm(
            *built_.session, TKTokenOperationSignData, key->key->objectID(), form.algorithm))
      continue;
    SignOperation operation;
    operation.mechanism = mechanism->mechanism;
    operation.key = key->key;
    operation.shape = shape;
    operation.form = form;
    sign_ = std::move(operation);
    return CKR_OK;
  }
  return CKR_MECHANISM_INVALID;
}

namespace {
Bytes bytesOf(const CK_BYTE* data, CK_ULONG length) {
  return data == nullptr ? Bytes{} : Bytes(data, data + length);
}
}  // namespace

template <typename Step>
CK_RV Session::signStep(bool goesOnAfterOk, Step&& step) {
  if (!sign_) return CKR_OPERATION_NOT_INITIALIZED;
  CK_RV rv = CKR_GENERAL_ERROR;
  try {
    rv = step();
  } catch (...) {
    sign_.reset();  // the entry point turns this into CKR_GENERAL_ERROR
    throw;
  }
  // A sign call with a null buffer that answers OK keeps the operation for the real call. The same
  // call with a buffer that answers OK ends it, as does any answer other than
  // CKR_BUFFER_TOO_SMALL.
  if (rv != CKR_BUFFER_TOO_SMALL && !(rv == CKR_OK && goesOnAfterOk)) sign_.reset();
  return rv;
}

CK_RV Session::sign(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                    CK_ULONG_PTR length) {
  return signStep(signature == nullptr, [&] {
    if (length == nullptr || (data == nullptr && dataLength > 0)) return CKR_ARGUMENTS_BAD;
    // A multi-part signature ends with C_SignFinal.
    if (sign_->multiPart) return CKR_OPERATION_ACTIVE;
    return finishSignature(bytesOf(data, dataLength), signature, length);
  });
}

CK_RV Session::signUpdate(CK_BYTE_PTR part, CK_ULONG partLength) {
  return signStep(true, [&] {
    if (part == nullptr && partLength > 0) return CKR_ARGUMENTS_BAD;
    // Updates for a mechanism that is not multi-part are refused, and that answer ends the
    // operation.
    if (!isMultiPart(sign_->mechanism)) return CKR_FUNCTION_NOT_SUPPORTED;
    sign_->multiPart = true;
    sign_->data.insert(sign_->data.end(), part, part + partLength);
    return CKR_OK;
  });
}

CK_RV Session::signFinal(CK_BYTE_PTR signature, CK_ULONG_PTR length) {
  return signStep(signature == nullptr, [&] {
    if (length == nullptr) return CKR_ARGUMENTS_BAD;
    if (!isMultiPart(sign_->mechanism)) return CKR_FUNCTION_NOT_SUPPORTED;
    // A copy is signed, so the collected data stays usable as finishedFor for a kept result.
    const Bytes data = sign_->data;
    return finishSignature(data, signature, length);
  });
}

CK_RV Session::finishSignature(const Bytes& data, CK_BYTE_PTR signature, CK_ULONG_PTR length) {
  SignOperation& operation = *sign_;
  CK_RV rv = CKR_OK;
  // Input is prepared before the length check, so data that prepareInput rejects fails even a size
  // query.
  const std::optional<Bytes> input = prepareInput(operation.form, operation.shape, data, &rv);
  if (!input) return rv;
  const size_t expected = signatureLength(operation.shape);
  if (signature == nullptr) {  // length query: nothing reaches the token
    *length = operation.finished ? operation.finished->size() : expected;
    return CKR_OK;
  }
  // A kept signature is reused only for the same data. Otherwise the buffer must hold the expected
  // length before the token is asked, so a short buffer never leads to a PIN prompt.
  if (!operation.finished || operation.finishedFor != data) {
    if (*length < expected) {
      *length = expected;
      return CKR_BUFFER_TOO_SMALL;
    }
    if (!currentConfiguration(classID_)) return CKR_TOKEN_NOT_PRESENT;
    // Each signature gets a new prompt from the factory.
    std::unique_ptr<PinPrompt> prompt = prompts_();
    const SignResult result =
        signWithSession(*built_.session, *operation.key, operation.form.algorithm, *input, *prompt);
    if (result.rv != CKR_OK) return result.rv;
    std::optional<Bytes> converted = pkcs11Signature(operation.shape, result.signature);
    if (!converted) return CKR_FUNCTION_FAILED;
    operation.finished = std::move(converted);
    operation.finishedFor = data;
  }
  const Bytes& finished = *operation.finished;
  if (*length < finished.size()) {
    *length = finished.size();
    return CKR_BUFFER_TOO_SMALL;  // the signature is kept for the next call
  }
  std::memcpy(signature, finished.data(), finished.size());
  *length = finished.size();
  return CKR_OK;
}

}  // namespace qelt::pkcs11
