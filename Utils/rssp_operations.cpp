/*
 * Runs the service steps of a signature: requesting an OTP, authorising a credential with that
 * code or with a mobile confirmation, and signing a hash with a SAD. Both authorisations and
 * sendOTP begin with rsspPreamble, which reloads the configuration, refreshes the access token
 * when it is due and finds the stored certificate by thumbprint; signOpt only reloads and finds.
 * sendOTP keeps its answer's responseID as the thumbprint's bill code, which the code
 * authorisation sends as requestID and then releases. Each operation returns an RsspResponse,
 * where the default record (error 3255) means no usable answer; a std::exception is logged and the
 * record read so far returned.
 */
#include "Utils/rssp_operations.h"

#include <ctime>
#include <exception>

#include "Utils/answer_needs.h"
#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/request_bodies.h"
#include "Utils/rest_call.h"
#include "Utils/session_globals.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"

// The refresh call's request: the stored refresh token, the channel code as relying party and this
// machine's MAC address, with the language from the configuration.
RsspRequest refreshRequest(const ServiceInfo& info) {
  RsspRequest request;
  setLangFromId(request, info._lang.language);
  request.relyingParty = info._rest.channel_code;
  request.clientInfo.macAddr = getMACAddress();
  request.refreshToken = info._rest.refreshToken;
  return request;
}

// Authorization carries the refresh token instead of the access token, e.g. "Bearer r1" for
// refresh token "r1"; the value also stays in request.authorization.
RestHeaders refreshHeaders(RsspRequest& request) {
  return {{"Authorization", genRefreshAuthorizationHeader(request)},
          {"User-Agent", gen_userAgent_json()}};
}

void storeRefreshedAccessToken(ServiceInfo& info, const RsspResponse& response) {
  // The time is taken once before the update, and only loginedTime, lifeTime and accessToken
  // change in the record the callback receives; refreshAccessTokenIfDue compares the clock of
  // later calls against the first two.
  const std::string loginedTime = currentTime();
  updateConfig(info, [&](ServiceInfo& latest) {
    latest._rest.loginedTime = loginedTime;
    latest._rest.lifeTime = response.expiresIn;
    latest._rest.accessToken = response.accessToken;
  });
}

namespace {

using web::json::value;

const char* const kNotifyName = "QeltTokenNotify";

void logLine(const std::string& line) { foundation::writeSystemLog("[QeltToken] - " + line); }

std::string base64Of(const HashBytes& hash) {
  return base64_encode(hash.data(), static_cast<unsigned int>(hash.size()));
}

// One digest only: hashes is a one-element array holding request.hashes, with its algorithm OID
// beside it.
value documentDigests(const RsspRequest& request) {
  value digests;
  digests["hashAlgorithmOID"] = value::string(request.hashAlgorithmOID);
  value hashes = value::array(1);
  hashes[0] = value::string(request.hashes);
  digests["hashes"] = hashes;
  return digests;
}

// Takes the first stored certificate whose thumbprint matches exactly; logs under `tag` otherwise.
bool findCertificate(const ServiceInfo& info, const std::string& thumbprint, const std::string& tag,
                     CertInfo& found) {
  // An empty list and a missing thumbprint are logged apart; both leave found untouched.
  if (info._certs.certs.empty()) {
    logLine("{" + tag + "} certificate list is empty");
    return false;
  }
  for (const CertInfo& cert : info._certs.certs) {
    if (cert.thumbprint == thumbprint) {
      found = cert;
      return true;
    }
  }
  logLine("{" + tag + "} certificate not found");
  return false;
}

// Refreshes the access token when now - loginedTime >= lifeTime. nullopt means go on.
std::optional<RsspResponse> refreshAccessTokenIfDue(ServiceInfo& info) {
  RestInfo& rest = info._rest;
  // With lifeTime 3600 and loginedTime 10:00:00, a call at 10:59:59 gives 3599 and skips the
  // refresh; one at 11:00:00 gives 3600 and refreshes.
  const double seconds = std::difftime(std::time(nullptr), string2Time(rest.loginedTime));
  if (seconds < rest.lifeTime) return std::nullopt;

  RsspResponse response;
  try {
    RsspRequest request = refreshRequest(info);
    const RestHeaders headers = refreshHeaders(request);
    const value answer =
        restPost(info, request.contentType, headers, request.refreshTokenPath,
                 genLoginBody(request), {RestLogStyle::ExtensionRefresh, "refreshAccessToken"});
    // restPost has already logged why there was no answer; the default record (error 3255) stops
    // the caller.
    if (answer.is_null()) return RsspResponse();
    parse_response_json(response, answer);
    rejectIncompleteAnswer(response, answer, AnswerNeeds::session);
    // A refused refresh stops the operation with the service's own error instead of calling on
    // with the old token.
    if (response.error != 0) {
      logLine("Error Message {refreshAccessToken}: " + response.errorDescription);
      return response;
    }
    // Only a successful refresh is stored; nullopt lets the operation go on.
    storeRefreshedAccessToken(info, response);
    return std::nullopt;
  } catch (const std::exception& e) {
    logLine("exception {refreshAccessToken}: " + std::string(e.what()));
    // Any std::exception, a 200 answer whose JSON does not parse for instance, stops the operation
    // with the default record.
    return RsspResponse();
  }
}

// The request members every authorisation and OTP request takes from the configuration.
void fillSession(RsspRequest& request, const ServiceInfo& info) {
  setLangFromId(request, info._lang.language);
  request.accessToken = info._rest.accessToken;
  request.tokenType = info._rest.tokenType;
}

// The members both credential authorisations take from the stored credential.
void fillCredential(RsspRequest& request, const ServiceInfo& info, const CertInfo& cert) {
  fillSession(request, info);
  // A MaxAllow of 0 is sent as -1; any other count, such as 5, is sent as it is.
  request.numSignatures = cert.MaxAllow == 0 ? -1 : cert.MaxAllow;
  request.credentialID = cert.agreementUUID;
  request.clientInfo.macAddr = getMACAddress();
}

// The hash as the service takes it: its algorithm by length, and its base64 text.
void fillHash(RsspRequest& request, const HashBytes& hash) {
  // The OID is chosen from the hash's length in bytes, so a 32-byte hash asks get_algHashOID(32);
  // the bytes go as base64 text.
  request.hashAlgorithmOID = get_algHashOID(static_cast<int32_t>(hash.size()));
  request.hashes = base64Of(hash);
}

void postTokenNotify(const std::optional<std::string>& object) {
  foundation::DistributedNotificationCenter::defaultCenter().postNotification(kNotifyName, object);
}

// Posts the nil message that closes the waiting window, however the call ends.
struct WaitingWindowCloser {
  // Exceptions are caught here because one leaving a destructor during unwinding would end the
  // process.
  ~WaitingWindowCloser() {
    try {
      postTokenNotify(std::nullopt);
    } catch (const std::exception& e) {
      logLine("exception {authorizeZEQ}: " + std::string(e.what()));
    }
  }
};

}  // namespace

std::optional<RsspResponse> rsspPreamble(ServiceInfo& info, CertInfo& cert,
                                         const std::string& thumbprint) {
  loadConfig(info);
  // A refresh that failed or was refused ends the operation with its response.
  if (auto stop = refreshAccessTokenIfDue(info)) return stop;
  // The lookup is logged under "authOpt" for each caller, sendOTP included.
  if (!findCertificate(info, thumbprint, "authOpt", cert)) return RsspResponse();
  return std::nullopt;
}

web::json::value genAuthorizeBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  body["authorizeCode"] = value::string(request.authorizeCode);
  body["numSignatures"] = value::number(request.numSignatures);
  // Sent only when set, so an empty bill code sends no requestID.
  if (!request.requestID.empty()) body["requestID"] = value::string(request.requestID);
  // With the default SCAL 1 no documentDigests is sent; only SCAL 2 adds them.
  if (request.SCAL == 2) body["documentDigests"] = documentDigests(request);
  body["clientInfo"] = clientInfoToJson(request.clientInfo);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value genAuthorizeZeqBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  body["numSignatures"] = value::number(request.numSignatures);
  body["signAlgo"] = value::string(request.signAlgo);
  body["documentDigests"] = documentDigests(request);
  body["clientInfo"] = clientInfoToJson(request.clientInfo);
  body["validityPeriod"] = value::number(request.validityPeriod);
  body["operationMode"] = value::string(request.operationMode);
  body["vcEnabled"] = value::boolean(request.vcEnabled);
  body["rpName"] = value::string(request.rpName);
  body["scaIdentity"] = value::string(request.scaIdentity);
  body["notificationMessage"] = value::string(request.notificationMessage);
  body["messageCaption"] = value::string(request.messageCaption);
  body["message"] = value::string(request.message);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value genSendOTPBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  addNotificationTexts(body, request);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value genSignHashBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  body["SAD"] = value::string(request.SAD);
  body["signAlgo"] = value::string(request.signAlgo);
  body["documentDigests"] = documentDigests(request);
  body["clientInfo"] = clientInfoToJson(request.clientInfo);
  body["profile"] = value::string(request.profile);
  return body;
}

RsspResponse authOpt(const std::string& code, const std::string& thumbprint) {
  RsspResponse response;
  try {
    ServiceInfo info;
    CertInfo cert;
    if (auto stop = rsspPreamble(info, cert, thumbprint)) return *stop;

    RsspRequest request;
    fillCredential(request, info, cert);
    request.authorizeCode = code;
    // The bill code sendOTP stored for this thumbprint from its answer's responseID.
    request.requestID = get_billCode(thumbprint);
    // The OTP request's id serves this one authorisation only.
    struct BillCodeRelease {
      std::string used;
      // Runs on every exit after this point, early return and exception alike, so the id is
      // released even when the call fails; an empty id is left alone.
      ~BillCodeRelease() {
        if (!used.empty()) clear_billCode_if(used);
      }
    } release{request.requestID};

    const RestHeaders headers = bearerHeaders(request);
    const value answer =
        restPost(info, request.contentType, headers, request.authorizePath,
                 genAuthorizeBody(request), {RestLogStyle::Extension, "authorize", true});
    if (answer.is_null()) return RsspResponse();
    parse_response_json(response, answer);
    // Error 1018 is returned to the caller like any other but without the log line.
    if (response.error != 0 && response.error != 1018) {
      logLine("Error Message {authorize}: " + response.errorDescription);
    }
  } catch (const std::exception& e) {
    logLine("exception {authorize}: " + std::string(e.what()));
  }
  return response;
}

RsspResponse authOpt(const std::string& thumbprint, const HashBytes& hash) {
  RsspResponse response;
  try {
    ServiceInfo info;
    CertInfo cert;
    if (auto stop = rsspPreamble(info, cert, thumbprint)) return *stop;

    RsspRequest request;
    fillCredential(request, info, cert);
    fillHash(request, hash);
    fillMobileConfirmationTexts(request);
    const value body = genAuthorizeZeqBody(request);
    const RestHeaders headers = bearerHeaders(request);

    // Derived from the hash and shown in the waiting message.
    const std::string verificationCode =
        genDTBS_R(hash.data(), static_cast<unsigned int>(hash.size()));
    postTokenNotify(mobileWaitingMessage(request.scaIdentity, verificationCode));
    // Declared after the post, so no close message follows a post that threw; it fires after
    // restPost returns or throws, before the catch below logs.
    WaitingWindowCloser closer;

    const value answer = restPost(info, request.contentType, headers, request.authorizePath, body,
                                  {RestLogStyle::Extension, "authorizeZEQ", true});
    if (answer.is_null()) return RsspResponse();
    parse_response_json(response, answer);
    if (response.error != 0 && response.error != 1018) {
      logLine("Error Message {authorizeZEQ}: " + response.errorDescription);
    }
  } catch (const std::exception& e) {
    logLine("exception {authorizeZEQ}: " + std::string(e.what()));
  }
  return response;
}

RsspResponse sendOTP(const std::string& thumbprint, const HashBytes& hash) {
  RsspResponse response;
  // Cleared before anything else, so a request that fails at any step leaves no earlier id for the
  // code authorisation.
  set_billCode(thumbprint, std::string());
  try {
    ServiceInfo info;
    CertInfo cert;
    if (auto stop = rsspPreamble(info, cert, thumbprint)) return *stop;

    const std::string verificationCode =
        genDTBS_R(hash.data(), static_cast<unsigned int>(hash.size()));
    RsspRequest request;
    fillSession(request, info);
    request.credentialID = cert.agreementUUID;
    request.notificationSubject = foundation::localizedString("_OTP_SUBJECT_");
    request.notificationTemplate =
        foundation::formatLocalized(foundation::localizedString("_OTP_TEMP_"), {verificationCode});

    const RestHeaders headers = bearerHeaders(request);
    const value answer =
        restPost(info, request.contentType, headers, request.authorizePath, genSendOTPBody(request),
                 {RestLogStyle::Extension, "sendOTP", true});
    if (answer.is_null()) return RsspResponse();
    parse_response_json(response, answer);
    rejectIncompleteAnswer(response, answer, AnswerNeeds::otpRequest);
    if (response.error == 0) {
      // The id is kept only when the service accepted the request; authOpt reads and then releases
      // it.
      set_billCode(thumbprint, response.responseID);
    } else {
      logLine("Error Message {sendOTP}: " + response.errorDescription);
    }
  } catch (const std::exception& e) {
    logLine("exception {sendOTP}: " + std::string(e.what()));
  }
  return response;
}

RsspResponse signOpt(const std::string& SAD, const std::string& thumbprint, const HashBytes& hash) {
  RsspResponse response;
  try {
    ServiceInfo info;
    loadConfig(info);
    CertInfo cert;
    // No refresh here; a missing certificate returns the default record (error 3255).
    if (!findCertificate(info, thumbprint, "signOpt", cert)) return response;

    // The access token is sent as it is; only the authorisation requests refresh it.
    RsspRequest request;
    fillHash(request, hash);
    fillSession(request, info);
    request.credentialID = cert.agreementUUID;
    request.SAD = SAD;
    request.clientInfo.macAddr = getMACAddress();

    // Built by hand to add the "rssp-entity-name" kept by an earlier authorisation, between
    // Authorization and User-Agent.
    const RestHeaders headers = {{"Authorization", genAuthorizationHeader(request)},
                                 {"rssp-entity-name", get_rssp_entity_name()},
                                 {"User-Agent", gen_userAgent_json()}};
    const value answer = restPost(info, request.contentType, headers, request.signHashPath,
                                  genSignHashBody(request), {RestLogStyle::Extension, "signHash"});
    // A null answer returns the default record, error 3255.
    if (!answer.is_null()) {
      parse_response_json(response, answer);
      if (response.error != 0) logLine("Error Message {signHash}: " + response.errorDescription);
    }
  } catch (const std::exception& e) {
    logLine("exception {signHash}: " + std::string(e.what()));
  }
  return response;
}
