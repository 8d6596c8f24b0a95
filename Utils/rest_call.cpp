#include "Utils/rest_call.h"

#include <cpprest/producerconsumerstream.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "Utils/answer_bound.h"
#include "Utils/answer_transfer_cut.h"
#include "Utils/logging.h"
#include "Utils/request_secrets.h"
#include "Utils/rest_request.h"
#include "Utils/session_globals.h"
#include "Utils/system_info.h"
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

// Once the answer's body has been read whole, runs `use` with it on the thread that read it.
template <typename Use>
void whenBodyRead(const http::http_response& response, Use use) {
  auto message = response._get_impl();
  pplx::create_task(message->_get_data_available())
      ._Then([message, use](pplx::task<utility::size64_t> read) { use(read, *message); }, nullptr);
}

// The answer, its body read whole within the bound: the JSON of a 200 answer, else null after
// logging the rejection.
template <typename Fail>
void useAnswer(http::http_response response, const RestCallStyle& style,
               const pplx::task_completion_event<value>& done, const Fail& fail) {
  if (response.status_code() == http::status_codes::OK) {
    if (style.captureEntityName) {
      const auto& answerHeaders = response.headers();
      auto found = answerHeaders.find("rssp-entity-name");
      set_rssp_entity_name(found == answerHeaders.end() ? std::string() : found->second);
    }
    whenBodyRead(response, [done, fail](pplx::task<utility::size64_t> read,
                                        http::details::http_msg_base& message) {
      try {
        read.get();
        done.set(message._extract_json());
      } catch (...) {
        fail(std::current_exception());
      }
    });
    return;
  }
  const int status = response.status_code();
  const std::string reason = response.reason_phrase();
  whenBodyRead(response, [style, done, status, reason](pplx::task<utility::size64_t> read,
                                                       http::details::http_msg_base& message) {
    std::string text;
    try {
      read.get();
      text = message.extract_utf8string(true);
    } catch (const std::exception&) {
      text.clear();
    }
    logRejected(style, describeRejectedResponse(status, reason, text));
    done.set(value::null());
  });
}

// Turns the answer (or its failure) into the call's value: the JSON of a 200 answer, null after
// logging anything else. Exceptions other than transport failures (a 200 answer whose JSON does
// not parse) are the call's exception.
void finishCall(pplx::task<http::http_response> sent, const RestCallStyle& style,
                const pplx::task_completion_event<value>& done) {
  auto fail = [style, done](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const http::http_exception& transport) {
      if (wasCutAtAnswerBound(transport))
        logRejected(style, answerAboveBound("transfer").what());
      else
        logTransportFailure(style, transport.what());
      done.set(value::null());
    } catch (const AnswerTooLarge& tooLarge) {
      logRejected(style, tooLarge.what());
      done.set(value::null());
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  };
  http::http_response response;
  try {
    response = sent.get();
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  try {
    readBoundedBody(response)._Then(
        [style, done, fail](pplx::task<http::http_response> bounded) {
          try {
            useAnswer(bounded.get(), style, done, fail);
          } catch (...) {
            fail(std::current_exception());
          }
        },
        nullptr);
  } catch (...) {
    // A Content-Length above the bound is refused before any read.
    fail(std::current_exception());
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

RestHeaders bearerHeaders(RsspRequest& request) {
  return {{"Authorization", genAuthorizationHeader(request)}, {"User-Agent", gen_userAgent_json()}};
}

void setRestNotificationHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(notifierMutex);
  notifier = std::move(handler);
}

pplx::task<web::json::value> restPostTask(const ServiceInfo& info, const std::string& contentType,
                                          const RestHeaders& headers, const std::string& path,
                                          const web::json::value& body,
                                          const RestCallStyle& style) {
  rest_connection::setUpWorkers();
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
    // Closed for writing at once; the task only reports it (waiting for it on a worker would
    // wait for that same worker).
    once.close(std::ios_base::out);
    request.set_body(once.create_istream(), text.size(), "application/json");
    return request;
  };
  // Every step runs on the thread that finished the one before (the tasks' internal `_Then`),
  // and the answer is handed to the caller once: each hand-off to another worker costs a thread
  // wake-up, more than the work of the step on a busy machine.
  pplx::task_completion_event<value> done;
  // The call travels on the process's kept-alive connection to this service. The configuration
  // differs between calls only by the CA file; it is built when that connection's client is made,
  // with the cut that drops an answer's transfer once it passes the bound.
  rest_connection::send(
      info._rest.service_url, foundation::deploymentSettings().service_ca_file,
      [&info] { return withAnswerTransferCut(client_config_for_proxy(info)); }, makeRequest)
      ._Then([style, done](pplx::task<http::http_response> sent) { finishCall(sent, style, done); },
             nullptr);
  return pplx::create_task(done);
}

web::json::value restPost(const ServiceInfo& info, const std::string& contentType,
                          const RestHeaders& headers, const std::string& path,
                          const web::json::value& body, const RestCallStyle& style) {
  return restPostTask(info, contentType, headers, path, body, style).get();
}
