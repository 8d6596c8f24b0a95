#pragma once
// The manager's requests: the service core's call pattern (manager logging, transport errors
// posted as notifications), waited for on the main thread in a local event loop that keeps the
// windows painting but takes no user input. Exceptions of the call (a 200 answer that is not
// JSON, for instance) come out of this function as the flows expect. Once the application quits
// the wait ends with no answer (null), and no further request is sent (see local_wait.h).
#include <cpprest/json.h>

#include <string>

#include "Utils/config_records.h"
#include "Utils/rest_call.h"

web::json::value managerRestPost(const ServiceInfo& info, const RestHeaders& headers,
                                 const std::string& path, const web::json::value& body,
                                 const std::string& logTag);
// The same wait with another logging style (the prompted authorisation logs as the token does).
web::json::value managerRestPost(const ServiceInfo& info, const RestHeaders& headers,
                                 const std::string& path, const web::json::value& body,
                                 const RestCallStyle& style);
// Whether a request whose wait a quit ended is still under way in the HTTP library's threads.
bool abandonedRequestsUnderWay();
