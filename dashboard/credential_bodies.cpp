/*
 * Builds the JSON bodies of the credential requests from the fields of an RsspRequest. Each
 * function starts from an empty object and sets string fields. The e-mail and phone changes share
 * two helpers that differ only in key names. First steps send requestType "request" with the texts
 * from addNotificationTexts; second steps send the requestID of the first step's answer with
 * requestType "confirm".
 */
#include "dashboard/credential_bodies.h"

#include "Utils/request_bodies.h"

using web::json::value;

namespace {

// The first step of a contact change: the new value under `newKey`.
value contactStep1Body(const RsspRequest& request, const char* newKey,
                       const std::string& newValue) {
  value body;
  body["lang"] = value::string(request.lang);
  // For example, "newEmail" takes authNewEmail and "newPhone" takes authNewPhone.
  body[newKey] = value::string(newValue);
  body["requestType"] = value::string("request");
  body["credentialID"] = value::string(request.credentialID);
  // Adds the texts that addNotificationTexts takes from the request.
  addNotificationTexts(body, request);
  body["profile"] = value::string(request.profile);
  return body;
}

// The second step of a contact change: the codes sent to the old and to the new value.
value contactStep2Body(const RsspRequest& request, const char* oldOtpKey, const char* newOtpKey) {
  value body;
  body["requestID"] = value::string(request.requestID);
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  // The old contact's code, authOtpOld, goes under oldOtpKey, and the new one's, authOtpNew, under
  // newOtpKey.
  body[oldOtpKey] = value::string(request.authOtpOld);
  body[newOtpKey] = value::string(request.authOtpNew);
  body["requestType"] = value::string("confirm");
  body["profile"] = value::string(request.profile);
  return body;
}

}  // namespace

// Changing the passphrase takes one step, so this body has no requestType or requestID.
web::json::value genChangePPBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  body["oldPassphrase"] = value::string(request.oldPassphrase);
  body["newPassphrase"] = value::string(request.newPassphrase);
  body["profile"] = value::string(request.profile);
  return body;
}

// Has the shape of contactStep1Body, but carries no new value.
web::json::value genResetPP_Step1_Body(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["requestType"] = value::string("request");
  body["credentialID"] = value::string(request.credentialID);
  addNotificationTexts(body, request);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value genResetPP_Step2_Body(const RsspRequest& request) {
  value body;
  body["requestID"] = value::string(request.requestID);
  body["lang"] = value::string(request.lang);
  // The one-time code from the first step, sent together with the new passphrase.
  body["authorizeCode"] = value::string(request.authorizeCode);
  body["newPassphrase"] = value::string(request.newPassphrase);
  body["credentialID"] = value::string(request.credentialID);
  body["requestType"] = value::string("confirm");
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value genAuthInfoBody(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["credentialID"] = value::string(request.credentialID);
  body["certificates"] = value::string("none");
  // The only non-string value in these bodies; "certificates" is the string "none".
  body["authInfo"] = value::boolean(true);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value genChangeAuthEmail_Step1_Body(const RsspRequest& request) {
  // The new address goes under "newEmail".
  return contactStep1Body(request, "newEmail", request.authNewEmail);
}

web::json::value genChangeAuthEmail_Step2_Body(const RsspRequest& request) {
  // The codes go under "otpOldEmail" and "otpNewEmail".
  return contactStep2Body(request, "otpOldEmail", "otpNewEmail");
}

web::json::value genChangeAuthPhone_Step1_Body(const RsspRequest& request) {
  return contactStep1Body(request, "newPhone", request.authNewPhone);
}

// The codes go under "otpOldPhone" and "otpNewPhone".
web::json::value genChangeAuthPhone_Step2_Body(const RsspRequest& request) {
  return contactStep2Body(request, "otpOldPhone", "otpNewPhone");
}
