/*
 * Builds the JSON bodies of the authentication, QR-login and password-reset requests from fields
 * of an RsspRequest, and fills the texts of a mobile confirmation. Each body starts as a null
 * value that cpprest turns into an object on its first keyed assignment. The client description
 * comes from clientInfoToJson, and the localised texts are looked up in the platform's string
 * table by key.
 */
#include "Utils/request_bodies.h"

#include "Utils/system_info.h"
#include "platform/foundation/strings.h"

using web::json::value;

void addNotificationTexts(web::json::value& body, const RsspRequest& request) {
  // An empty text adds no member at all, rather than an empty string.
  if (!request.notificationTemplate.empty())
    body["notificationTemplate"] = value::string(request.notificationTemplate);
  if (!request.notificationSubject.empty())
    body["notificationSubject"] = value::string(request.notificationSubject);
}

web::json::value genLoginBody(const RsspRequest& request) {
  value body;
  body["relyingParty"] = value::string(request.relyingParty);
  body["rememberMe"] = value::boolean(request.rememberMe);
  body["lang"] = value::string(request.lang);
  // The client description is nested as the object clientInfoToJson builds, not as text.
  body["clientInfo"] = clientInfoToJson(request.clientInfo);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value get_preLoginBody(const RsspRequest& request) {
  value body;
  body["relyingParty"] = value::string(request.relyingParty);
  body["lang"] = value::string(request.lang);
  body["userType"] = value::string(request.userType);
  body["user"] = value::string(request.user);
  body["profile"] = value::string(request.profile);
  // ssoInfo goes as a JSON boolean; every other member of this body is a string copied from the
  // request.
  body["ssoInfo"] = value::boolean(request.ssoInfo);
  return body;
}

web::json::value get_LoginQR_sendReqBody(const RsspRequest& request) {
  value body;
  body["relyingParty"] = value::string(request.relyingParty);
  body["lang"] = value::string(request.lang);
  body["profile"] = value::string(request.profile);
  body["action"] = value::string(request.action);
  // width and height go as JSON numbers; action and format go as strings.
  body["width"] = value::number(request.width);
  body["height"] = value::number(request.height);
  body["format"] = value::string(request.format);
  body["clientInfo"] = clientInfoToJson(request.clientInfo);
  return body;
}

web::json::value get_LoginQR_getResultBody(const RsspRequest& request) {
  value body;
  body["relyingParty"] = value::string(request.relyingParty);
  body["lang"] = value::string(request.lang);
  body["profile"] = value::string(request.profile);
  body["requestID"] = value::string(request.requestID);
  body["qrCodeUUID"] = value::string(request.qrCodeUUID);
  return body;
}

web::json::value get_resetPw_step1Body(const RsspRequest& request) {
  value body;
  body["lang"] = value::string(request.lang);
  body["userType"] = value::string(request.userType);
  body["user"] = value::string(request.user);
  // This literal requestType, against "confirm" in the second step, tells the service which step
  // of the reset is meant.
  body["requestType"] = value::string("request");
  addNotificationTexts(body, request);
  body["profile"] = value::string(request.profile);
  return body;
}

web::json::value get_resetPw_step2Body(const RsspRequest& request) {
  value body;
  // requestID is copied as the caller set it; an empty one is sent as an empty string.
  body["requestID"] = value::string(request.requestID);
  body["lang"] = value::string(request.lang);
  body["authorizeCode"] = value::string(request.oldPassword);
  body["newPassword"] = value::string(request.newPassword);
  body["userType"] = value::string(request.userType);
  body["user"] = value::string(request.user);
  body["requestType"] = value::string("confirm");
  body["profile"] = value::string(request.profile);
  return body;
}

void fillMobileConfirmationTexts(RsspRequest& request) {
  // Overwrites five request members: rpName from gen_rpName_json, scaIdentity from
  // getInfoApplication and three texts by their string-table keys.
  request.rpName = gen_rpName_json();
  request.scaIdentity = getInfoApplication();
  request.notificationMessage = foundation::localizedString("_ZEQ_NOTIFICATION_MSG_");
  request.message = foundation::localizedString("_ZEQ_MSG_");
  request.messageCaption = foundation::localizedString("_ZEQ_MSG_CAPTION_");
}

std::string mobileWaitingMessage(const std::string& applicationName,
                                 const std::string& verificationCode) {
  // The application name fills the template's first placeholder and the verification code its
  // second.
  return foundation::formatLocalized(foundation::localizedString("_ZEQ_AUTHORIZE_MSG_"),
                                     {applicationName, verificationCode});
}
