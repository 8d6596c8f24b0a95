#pragma once
// Request bodies sent by more than one caller. Each reads the request and changes nothing;
// JSON objects keep their members sorted by key on the wire.
#include <cpprest/json.h>

#include "Utils/rest_request.h"

// Adds "notificationTemplate" and "notificationSubject", each only when its member is not empty
// (every body that asks the service to send an OTP carries them this way).
void addNotificationTexts(web::json::value& body, const RsspRequest& request);

// The texts of a request the user confirms in the mobile application: who asks (the client
// description and the process name) and the three localised texts the phone shows.
void fillMobileConfirmationTexts(RsspRequest& request);
// The six-line waiting message with the verification code, shown while the phone confirms.
std::string mobileWaitingMessage(const std::string& applicationName,
                                 const std::string& verificationCode);

// "auth/login": password logins, the relying-party login before a password reset, the refresh.
web::json::value genLoginBody(const RsspRequest& request);
// "auth/preLogin".
web::json::value get_preLoginBody(const RsspRequest& request);
// "qrCode/sendRequest".
web::json::value get_LoginQR_sendReqBody(const RsspRequest& request);
// "qrCode/getResult".
web::json::value get_LoginQR_getResultBody(const RsspRequest& request);
// "owner/resetPassword", first step (asks for an OTP).
web::json::value get_resetPw_step1Body(const RsspRequest& request);
// "owner/resetPassword", second step (OTP from `oldPassword`, the new password).
web::json::value get_resetPw_step2Body(const RsspRequest& request);
