#include "Utils/rest_call.h"

#include <cpprest/producerconsumerstream.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "Utils/answer_bound.h"
#include "Utils/logging.h"
#include "Utils/request_secrets.h"
#include "Utils/rest_request.h"
#include "Utils/session_globals.h"
#include "Utils/shared_connection.h"
#include "platform/foundation/deployment.h"
#include "platform/foundation/log.h"

namespace {

using web::json::value;
namespace http = web::http;

std::mutex notifierMutex;
// Guarded by notifierMutex.
std::function<void(const std::string&)> notifier;

void logRejected(const RestCallStyle& style, const std::string& text) {
  switch (style.style) {
    case RestLogStyle::Manager:
      showErr("RESPONSE {" + style.tag + "}", text);
      break;
    case RestLogStyle::ExtensionRefresh:
      showErr("RESPONSE {refreshAccessToken}", text);
      break;
    case RestLogStyle::Extension:
      foundation::writeSystemLog("[QeltToken] - RESPONSE {" + style.tag + "}: " + text);
      break;
  }
}

void logTransportFailure(const RestCallStyle& style, const std::string& text) {
  switch (style.style) {
    case RestLogStyle::Manager: {
      showErr("http_exception", text);
      std::function<void(const std::string&)> notify;
      {
        std::lock_guard<std::mutex> lock(notifierMutex);
        notify = notifier;
      }
      if (notify) notify(text);
      break;
    }
    case RestLogStyle::ExtensionRefresh:
      foundation::writeSystemLog("[QeltToken] - http_exception {refreshAccessToken}: " + text);
      break;
    case RestLogStyle::Extension:
      foundation::writeSystemLog("[QeltToken] - http_exception {" + style.tag + "}: " + text);
      break;
  }
}

}  // namespace

web::json::value redactSecrets(const web::json::value& json) {
  if (json.is_object()) {
    value copy = json;
    for (auto& field : copy.as_object()) {
      if (isSecretKey(field.first)) {
        if (!field.second.is_null()) field.second = value::string("***");
      } else {
        field.second = redactSecrets(field.second);
      }
    }
    return copy;
  }
  if (json.is_array()) {
    value copy = json;
    for (auto& element : copy.as_array()) element = redactSecrets(element);
    return copy;
  }
  return json;
}

std::string describeRejectedResponse(int statusCode, const std::string& reason,
                                     const std::string& body) {
  std::string text = "HTTP/1.1 " + std::to_string(statusCode) + " " + reason;
  if (body.empty()) return text;
  std::error_code error;
  const value json = value::parse(body, error);
  if (error) return text + " [" + std::to_string(body.size()) + " bytes of body not shown]";
  return text + " " + redactSecrets(json).serialize();
}

void setRestNotificationHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(notifierMutex);
  notifier = std::move(handler);
}

pplx::task<web::json::value> restPostTask(const ServiceInfo& info, const std::string& contentType,
                                          const RestHeaders& headers, const std::string& path,
                                          const web::json::value& body,
                                          const RestCallStyle& style) {
  // OpenSSL is set up before the client's worker threads exist, so that its exit-time clean-up
  // runs after those threads have released their per-thread state.
  static const bool sslReady = OPENSSL_init_ssl(0, nullptr) == 1;
  (void)sslReady;
  // Whatever the answer repeats of the request, or a flow logs after it, stays out of the log.
  maskRequestSecretsInLog(headers, body);
  const std::string text = body.serialize();
  auto makeRequest = [contentType, headers, path, text] {
    http::http_request request(http::methods::POST);
    request.headers().set_content_type(contentType);
    for (const auto& header : headers) request.headers().add(header.first, header.second);
    request.set_request_uri(path);
    // A body the library can read only once: a request whose answer never came is not sent
    // again by the library on its own (the service may have acted on it); only a request that
    // could not be written is sent again (rest_connection::send).
    concurrency::streams::producer_consumer_buffer<uint8_t> once;
    once.putn_nocopy(reinterpret_cast<const uint8_t*>(text.data()), text.size()).wait();
    once.close(std::ios_base::out).wait();
    request.set_body(once.create_istream(), text.size(), "application/json");
    return request;
  };
  const http::client::http_client_config config = client_config_for_proxy(info);
  // The call travels on the process's kept-alive connection to this service. The configuration
  // differs between calls only by the CA file and the time-out.
  return rest_connection::send(info._rest.service_url,
                               foundation::deploymentSettings().service_ca_file + '\n' +
                                   std::to_string(config.timeout().count()),
                               config, makeRequest)
      .then([](http::http_response response) { return readBoundedBody(response); })
      .then([style](http::http_response response) -> pplx::task<value> {
        if (response.status_code() == http::status_codes::OK) {
          if (style.captureEntityName) {
            const auto& answerHeaders = response.headers();
            auto found = answerHeaders.find("rssp-entity-name");
            set_rssp_entity_name(found == answerHeaders.end() ? std::string() : found->second);
          }
          return response.extract_json();
        }
        const int status = response.status_code();
        const std::string reason = response.reason_phrase();
        return response.extract_utf8string(true).then(
            [style, status, reason](pplx::task<std::string> read) {
              std::string text;
              try {
                text = read.get();
              } catch (const std::exception&) {
                text.clear();
              }
              logRejected(style, describeRejectedResponse(status, reason, text));
              return value::null();
            });
      })
      .then([style](pplx::task<value> answer) -> value {
        try {
          return answer.get();
        } catch (const http::http_exception& failure) {
          logTransportFailure(style, failure.what());
          return value::null();
        } catch (const AnswerTooLarge& tooLarge) {
          logRejected(style, tooLarge.what());
          return value::null();
        }
      });
}

web::json::value restPost(const ServiceInfo& info, const std::string& contentType,
                          const RestHeaders& headers, const std::string& path,
                          const web::json::value& body, const RestCallStyle& style) {
  return restPostTask(info, contentType, headers, path, body, style).get();
}
