/*
 * Reads the token's current configuration, builds a token and its session through the driver, and
 * lists the signing mechanisms the session's keys support, with the key sizes found for each.
 */
#include "platform/pkcs11/token_view.h"

#include <algorithm>

#include "platform/pkcs11/mechanisms.h"
#include "platform/pkcs11/objects.h"

namespace qelt::pkcs11 {

std::shared_ptr<TKTokenConfiguration> currentConfiguration(const std::string& classID) {
  auto configurations = TKTokenDriverConfiguration(classID).tokenConfigurations();
  if (configurations.empty()) return nullptr;
  return configurations.begin()->second;
}

BuiltToken buildToken(TKTokenDriver& driver,
                      const std::shared_ptr<TKTokenConfiguration>& configuration, CK_RV* rv) {
  *rv = CKR_DEVICE_ERROR;
  BuiltToken built;
  // The error out-parameters are null, so either refusal leaves only *rv, already
  // CKR_DEVICE_ERROR, to report it.
  built.token = driver.tokenDriver_tokenForConfiguration_error(driver, configuration, nullptr);
  if (!built.token) return {};
  built.session = built.token->token_createSessionWithError(*built.token, nullptr);
  if (!built.session) return {};
  *rv = CKR_OK;
  return built;
}

std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> supportedMechanisms(TKTokenSession& session) {
  std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> result;
  for (const auto& item : session.token()->keychainContents().items()) {
    auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(item);
    if (!key) continue;
    const KeyShape shape = keyShapeOf(*key);
    for (CK_MECHANISM_TYPE mechanism : knownMechanisms()) {
      bool supported = false;
      // A mechanism counts for a key when any of its candidate forms is supported; once one is,
      // the || skips asking about the rest.
      for (const SignForm& form : candidateForms(mechanism, shape))
        supported = supported || session.tokenSession_supportsOperation_usingKey_algorithm(
                                     session, TKTokenOperationSignData, key->objectID(),
                                     form.algorithm);
      if (!supported) continue;
      const CK_ULONG bits = shape.bits;
      // The first key supporting the mechanism sets both bounds, and later keys widen them: RSA
      // keys of 2048 and 4096 bits give a minimum of 2048 and a maximum of 4096.
      auto [entry, added] = result.try_emplace(mechanism, CK_MECHANISM_INFO{bits, bits, 0});
      entry->second.ulMinKeySize = std::min(entry->second.ulMinKeySize, bits);
      entry->second.ulMaxKeySize = std::max(entry->second.ulMaxKeySize, bits);
      entry->second.flags = CKF_HW | CKF_SIGN;
      if (shape.type == kSecAttrKeyTypeECSECPrimeRandom)
        entry->second.flags |= CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
    }
  }
  return result;
}

}  // namespace qelt::pkcs11
