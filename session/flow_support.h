#pragma once
// Small pieces the manager's flows share: the request record with the stored session's members,
// the Bearer headers, the log line of a caught exception and the one-line form of a text that
// goes into a one-line notification.
#include <cpprest/json.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "Utils/config_records.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"

// A fresh request with lang, relyingParty, tokenType and accessToken taken from `info`.
RsspRequest sessionRequest(const ServiceInfo& info);
// "Authorization" with the access token's value, then "User-Agent".
RestHeaders bearerHeaders(RsspRequest& request);
// managerRestPost, then the answer parsed. nullopt when no answer came (the call pattern has
// logged why), or when an exception stopped the call or the parse: then it is logged and its
// text handed to `showException`.
std::optional<RsspResponse> postAndParse(
    const ServiceInfo& info, const RestHeaders& headers, const std::string& path,
    const web::json::value& body, const std::string& logTag,
    const std::function<void(const std::string&)>& showException);
// showErr with the title "http_exception" for the HTTP library's exceptions, else "exception",
// and the exception's text.
void logFlowException(const std::exception& exception);
// Line feeds replaced by blanks: a text from the service or an exception must not select the
// notification application's multi-line layouts.
std::string oneLine(std::string text);
