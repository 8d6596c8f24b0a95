/*
 * Builds request records from the stored configuration and wraps managerRestPost so that a JSON
 * answer becomes an RsspResponse or nullopt. postForResponse lets exceptions through to its
 * caller; postAndParse catches them, logs them and shows them.
 */
#include "session/flow_support.h"

#include <cpprest/http_msg.h>

#include <algorithm>

#include "Utils/logging.h"
#include "Utils/relying_party.h"
#include "Utils/system_info.h"
#include "session/manager_rest.h"

RsspRequest bearerRequest(const ServiceInfo& info) {
  RsspRequest request;
  setLangFromId(request, info._lang.language);
  request.relyingParty = info._rest.channel_code;
  request.accessToken = info._rest.accessToken;
  return request;
}

// Built on bearerRequest, so language, relying party and access token are filled the same way in
// both.
RsspRequest sessionRequest(const ServiceInfo& info) {
  RsspRequest request = bearerRequest(info);
  request.tokenType = info._rest.tokenType;
  return request;
}

RsspRequest relyingPartyRequest(const ServiceInfo& info) {
  RsspRequest request;
  request.ssl2Credential = get_ssl2_cre(info);
  setLangFromId(request, info._lang.language);
  request.relyingParty = info._rest.channel_code;
  return request;
}

RestHeaders ssl2Headers(RsspRequest& request) {
  return {{"Authorization", gen_ssl2_authorization(request)}, {"User-Agent", gen_userAgent_json()}};
}

std::optional<RsspResponse> postForResponse(const ServiceInfo& info, const RestHeaders& headers,
                                            const std::string& path, const web::json::value& body,
                                            const std::string& logTag, AnswerNeeds needs) {
  const web::json::value answer = managerRestPost(info, headers, path, body, logTag);
  if (answer.is_null()) return std::nullopt;
  RsspResponse response;
  parse_response_json(response, answer);
  // The completeness check runs after the parse, so it sees both the parsed fields and the raw
  // JSON; an answer it rejects still comes back as a value, not as nullopt.
  rejectIncompleteAnswer(response, answer, needs);
  return response;
}

std::optional<RsspResponse> postAndParse(
    const ServiceInfo& info, const RestHeaders& headers, const std::string& path,
    const web::json::value& body, const std::string& logTag,
    const std::function<void(const std::string&)>& showException, AnswerNeeds needs) {
  try {
    return postForResponse(info, headers, path, body, logTag, needs);
  } catch (const std::exception& e) {
    logFlowException(e);
    if (showException) showException(e.what());
    return std::nullopt;
  }
}

void logFlowException(const std::exception& exception) {
  // The title is chosen by dynamic type: an http_exception, or any class derived from it, gets the
  // transport title.
  const bool transport = dynamic_cast<const web::http::http_exception*>(&exception) != nullptr;
  showErr(transport ? "http_exception" : "exception", exception.what());
}

std::string oneLine(std::string text) {
  // Only '\n' is replaced; a '\r' stays, so "a\r\nb" becomes "a\r b".
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}
