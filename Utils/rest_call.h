#pragma once
// The one way every call reaches the service: the kept-alive client of the configured base URL, a
// POST with the caller's headers and JSON body, and three continuations that turn the answer into a
// JSON value (null when there was no usable answer, after logging why). Call sites differ only
// in their logging style, their tag and whether they keep the "rssp-entity-name" header.
#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Utils/config_records.h"

enum class RestLogStyle {
  // showErr "RESPONSE {tag}" / "http_exception", and a notification of transport errors.
  Manager,
  // "[QeltToken] - RESPONSE {tag}: …" / "[QeltToken] - http_exception {tag}: …", no notification.
  Extension,
  // The token's access-token refresh: showErr "RESPONSE {refreshAccessToken}" for a non-200
  // answer, the extension's line for a transport error, no notification.
  ExtensionRefresh,
};

struct RestCallStyle {
  RestLogStyle style = RestLogStyle::Manager;
  std::string tag;
  // Copy the "rssp-entity-name" header of a 200 answer into the process global.
  bool captureEntityName = false;
};

// Headers in the order they are added after Content-Type; a name given twice is sent once with
// both values joined by ", " (the user logins' "SSL2 …, Basic …").
using RestHeaders = std::vector<std::pair<std::string, std::string>>;

struct RsspRequest;
// The headers of a call in the user's session: "Authorization" with the request's token type and
// access token (left in request.authorization), then "User-Agent".
RestHeaders bearerHeaders(RsspRequest& request);

// Starts the call; the task yields the answer's JSON or null. Exceptions other than transport
// failures (a 200 answer whose JSON does not parse, for instance) come out of the task's get().
pplx::task<web::json::value> restPostTask(const ServiceInfo& info, const std::string& contentType,
                                          const RestHeaders& headers, const std::string& path,
                                          const web::json::value& body, const RestCallStyle& style);

// restPostTask, waited for on the calling thread.
web::json::value restPost(const ServiceInfo& info, const std::string& contentType,
                          const RestHeaders& headers, const std::string& path,
                          const web::json::value& body, const RestCallStyle& style);

// Where the manager style sends the text of a transport error (the application delegate's
// notification). Called on a worker thread; unset means no notification.
void setRestNotificationHandler(std::function<void(const std::string&)> handler);

// Secrets (passwords, PINs, OTPs, codes, SAD, tokens) replaced by "***", at any depth.
web::json::value redactSecrets(const web::json::value& json);
// What a non-200 answer logs, on one line: the status line, then the body as JSON with its
// secrets redacted; a body that is not JSON is left out and only its size is told.
std::string describeRejectedResponse(int statusCode, const std::string& reason,
                                     const std::string& body);
