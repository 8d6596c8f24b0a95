#pragma once
// What a flow stores from a successful answer. An answer with error 0 that lacks it is a failed
// call: storing it would replace a session with an empty token or empty the token's credentials.
#include <cpprest/json.h>

#include "Utils/rest_response.h"

enum class AnswerNeeds {
  nothing,
  session,         // logins and access-token refreshes: a non-empty string "accessToken"
  credentialList,  // credentials/list: a "certs" array (an empty one is a list without credentials)
  otpRequest,  // the OTP request: a non-empty string "responseID", the authorisation's requestID
};

// When `response` (parsed from `answer`) has error 0 but lacks what `needs` asks for, logs it and
// turns `response` into an answer that was not read (3255, "_UNKNOW_"), which every caller takes
// for a failed call.
void rejectIncompleteAnswer(RsspResponse& response, const web::json::value& answer,
                            AnswerNeeds needs);
