/*
 * Builds the pieces of a user login: the Basic credential and the login headers, the
 * mobile-confirmation digest and body, the alert text of a refusal, and the copy of a successful
 * answer into the stored session. makeMobileConfirmation's hash fields reach gen_loginZEQ_json
 * through the request, and completeLogin runs applyLoginAnswer under the file's lock.
 */
#include "session/login_helpers.h"

#include "Utils/code_tables.h"
#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "Utils/random.h"
#include "Utils/relying_party.h"
#include "Utils/request_bodies.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/strings.h"

using web::json::value;

std::string gen_basic_authorization(RsspRequest& request) {
  // For example, userType "U", user "u1" and password "pw" are encoded as "U:u1:pw".
  const std::string text = request.userType + ":" + request.user + ":" + request.password;
  request.authorization =
      "Basic " + base64_encode(reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned int>(text.size()));
  return request.authorization;
}

// A braced list evaluates its entries left to right, so the SSL2 value is generated before the
// Basic one.
RestHeaders userLoginHeaders(RsspRequest& request) {
  return {{"Authorization", gen_ssl2_authorization(request)},
          {"Authorization", gen_basic_authorization(request)},
          {"User-Agent", gen_userAgent_json()}};
}

web::json::value gen_zeqNotification_json(const RsspRequest& request) {
  value zeq;
  zeq["validityPeriod"] = value::number(request.validityPeriod);
  zeq["vcEnabled"] = value::boolean(request.vcEnabled);
  zeq["rpName"] = value::string(request.rpName);
  zeq["scaIdentity"] = value::string(request.scaIdentity);
  zeq["notificationMessage"] = value::string(request.notificationMessage);
  zeq["messageCaption"] = value::string(request.messageCaption);
  zeq["message"] = value::string(request.message);
  zeq["hashAlgorithmOID"] = value::string(request.hashAlgorithmOID);
  zeq["hashes"] = value::string(request.hashes);
  return zeq;
}

web::json::value gen_loginZEQ_json(const RsspRequest& request) {
  // Starts from the password login's body, so the mobile login sends all of its fields plus
  // zeqNotification.
  value body = genLoginBody(request);
  body["zeqNotification"] = gen_zeqNotification_json(request);
  return body;
}

MobileConfirmation makeMobileConfirmation() {
  char random[64] = {0};
  generate_rand_string(random, 32);
  MobileConfirmation confirmation;
  // The digest covers the first 32 bytes of the zero-filled buffer.
  confirmation.digest = crypto::sha256(reinterpret_cast<const uint8_t*>(random), 32);
  const auto length = static_cast<unsigned int>(confirmation.digest.size());
  confirmation.hashes = base64_encode(confirmation.digest.data(), length);
  // The OID is picked by the digest's length, and the verification code comes from the same
  // digest, so the code shown belongs to the hash that is sent.
  confirmation.hashAlgorithmOID = get_algHashOID(static_cast<int32_t>(length));
  confirmation.verificationCode = genDTBS_R(confirmation.digest.data(), length);
  return confirmation;
}

std::string refusedAnswerText(const RsspResponse& response) {
  if (response.error == 3000)
    return foundation::formatLocalized(foundation::localizedString("_INVALID_USER_PW_"),
                                       {std::to_string(response.remainingCounter)});
  if (isTemporaryBlock(response.error))
    return foundation::formatLocalized(foundation::localizedString("_TEMPORARILY_BLOCKED_"),
                                       {std::to_string(response.tempLockoutDuration)});
  return loggedErrorDescription(response.errorDescription);
}

bool isTemporaryBlock(int32_t error) { return error == 1005 || error == 3002 || error == 3011; }

void applyLoginAnswer(ServiceInfo& target, const RsspResponse& answer, bool ssoEnabled) {
  // An owner_timeCache of -1 counts as non-zero here, so a cache without a time limit also clears
  // requireLogin.
  if (target._cache.owner_cacheEnable && target._cache.owner_timeCache != 0)
    target._cache.requireLogin = false;
  RestInfo& rest = target._rest;
  rest.loginedTime = currentTime();
  // expiresIn becomes the lifetime that decideLaunch compares with the seconds since loginedTime.
  rest.lifeTime = answer.expiresIn;
  rest.accessToken = answer.accessToken;
  rest.refreshToken = answer.refreshToken;
  rest.owner_fullname = answer.ownerInfo.fullName;
  rest.owner_email = answer.ownerInfo.email;
  rest.owner_phoneNo = answer.ownerInfo.phone;
  rest.ssoEnabled = ssoEnabled;
}
