/*
 * Fills a request's derived members and builds the client configuration every call uses. Both
 * header builders leave their composed value in request.authorization, so that member holds
 * whichever one was built last.
 */
#include "Utils/rest_request.h"

#include <boost/asio/ssl.hpp>
#include <chrono>

#include "Utils/logging.h"
#include "platform/foundation/deployment.h"

void setLangFromId(RsspRequest& request, int32_t languageId) {
  // 1033 gives "EN"; every other id, 0 included, gives "VN".
  request.lang = languageId == 1033 ? "EN" : "VN";
}

std::string genAuthorizationHeader(RsspRequest& request) {
  // With the default "Bearer" and an access token "abc" this is "Bearer abc"; an empty token still
  // yields "Bearer " with its trailing space.
  request.authorization = request.tokenType + " " + request.accessToken;
  return request.authorization;
}

std::string genRefreshAuthorizationHeader(RsspRequest& request) {
  request.authorization = request.tokenType + " " + request.refreshToken;
  return request.authorization;
}

web::json::value clientInfoToJson(const ClientInfo& info) {
  web::json::value json;
  if (!info.iccid.empty()) json["iccid"] = web::json::value::string(info.iccid);
  if (!info.macAddr.empty()) json["macAddr"] = web::json::value::string(info.macAddr);
  if (!info.imei.empty()) json["imei"] = web::json::value::string(info.imei);
  return json;
}

web::http::client::http_client_config client_config_for_proxy(const ServiceInfo& /*info*/) {
  web::http::client::http_client_config config;
  config.set_timeout(std::chrono::seconds(360));
  // Verification stays on: the system store plus the deployment's own CA file, if any.
  config.set_validate_certificates(true);
  const std::string caFile = foundation::deploymentSettings().service_ca_file;
  // The CA path is read once, when the configuration is built; a file that fails to load is only
  // logged, and the peer is still verified.
  config.set_ssl_context_callback([caFile](boost::asio::ssl::context& context) {
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    if (caFile.empty()) return;
    boost::system::error_code error;
    context.load_verify_file(caFile, error);
    if (error) showErr("service_ca_file", caFile + ": " + error.message());
  });
  return config;
}
