#pragma once
// Small pieces the manager's flows share: the request records with the stored session's or the
// relying party's members, their headers, the call with its answer parsed, the log line of a caught
// exception and the one-line form of a text that goes into a one-line notification.
#include <cpprest/json.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "Utils/answer_needs.h"
#include "Utils/config_records.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"

// A fresh request with lang, relyingParty and accessToken taken from `info`; the token type stays
// the request's own "Bearer" (the dashboard's and the account page's calls).
RsspRequest bearerRequest(const ServiceInfo& info);
// bearerRequest with the stored token type as well (the delegate's credential list and
// authorisation).
RsspRequest sessionRequest(const ServiceInfo& info);
// A fresh request with the relying party's credential, lang and relyingParty taken from `info`:
// the start of every request made before a user session exists.
RsspRequest relyingPartyRequest(const ServiceInfo& info);
// "Authorization" with the relying party's "SSL2" value as the only one, then "User-Agent".
RestHeaders ssl2Headers(RsspRequest& request);
// managerRestPost, then the answer parsed; nullopt when no answer came (the call pattern has
// logged why). An answer with error 0 that lacks what the caller `needs` comes back as one that
// was not read (3255). Exceptions of the call or the parse go to the caller.
std::optional<RsspResponse> postForResponse(const ServiceInfo& info, const RestHeaders& headers,
                                            const std::string& path, const web::json::value& body,
                                            const std::string& logTag,
                                            AnswerNeeds needs = AnswerNeeds::nothing);
// postForResponse, with an exception logged and its text handed to `showException` (then
// nullopt as well).
std::optional<RsspResponse> postAndParse(
    const ServiceInfo& info, const RestHeaders& headers, const std::string& path,
    const web::json::value& body, const std::string& logTag,
    const std::function<void(const std::string&)>& showException,
    AnswerNeeds needs = AnswerNeeds::nothing);
// showErr with the title "http_exception" for the HTTP library's exceptions, else "exception",
// and the exception's text.
void logFlowException(const std::exception& exception);
// Line feeds replaced by blanks: a text from the service or an exception must not select the
// notification application's multi-line layouts.
std::string oneLine(std::string text);
