#pragma once
// Bodies of the dashboard's operations on one credential: its passphrase change and reset, the
// authorisation information asked for before a contact change, and the changes of its
// authorisation e-mail and phone. Each reads the request and changes nothing; every value is a
// JSON string unless said otherwise.
#include <cpprest/json.h>

#include "Utils/rest_request.h"

// "credentials/changePassphrase": the old and the new passphrase.
web::json::value genChangePPBody(const RsspRequest& request);
// "credentials/resetPassphrase", first step: asks the service to send a one-time code.
web::json::value genResetPP_Step1_Body(const RsspRequest& request);
// "credentials/resetPassphrase", second step: the code (`authorizeCode`) and the new passphrase
// under the first step's answer (`requestID`).
web::json::value genResetPP_Step2_Body(const RsspRequest& request);

// "credentials/info" for the authorisation e-mail and phone only ("authInfo" is a boolean).
web::json::value genAuthInfoBody(const RsspRequest& request);
// "credentials/changeEmail": the new address, then the codes sent to the old and the new one.
web::json::value genChangeAuthEmail_Step1_Body(const RsspRequest& request);
web::json::value genChangeAuthEmail_Step2_Body(const RsspRequest& request);
// "credentials/changePhone": the new number, then the codes sent to the old and the new one.
web::json::value genChangeAuthPhone_Step1_Body(const RsspRequest& request);
web::json::value genChangeAuthPhone_Step2_Body(const RsspRequest& request);
