#include "session/sso_code_listener.h"

#include <arpa/inet.h>

#include "Utils/logging.h"
#include "Utils/shared_connection.h"
#include "platform/foundation/distributed_notifications.h"
#include "session/flow_support.h"

using web::http::http_request;
using web::http::status_codes;
using web::http::experimental::listener::http_listener;
using web::http::experimental::listener::http_listener_config;
using web::http::oauth2::experimental::oauth2_config;
using web::http::oauth2::experimental::oauth2_exception;

namespace {

const char* const kTextPlain = "text/plain; charset=utf-8";

// The nil message: the notification application closes its windows (the web window with the
// identity provider's page among them).
void closeWebWindow() {
  foundation::DistributedNotificationCenter::defaultCenter().postNotification("QeltTokenNotify",
                                                                              std::nullopt);
}

pplx::task<void> reject(const http_request& request, web::http::status_code status) {
  return request.reply(status, std::string("Reject"), kTextPlain);
}

// A reply the browser did not take (it went away) changes nothing for the login.
void ignoreFailure(const pplx::task<void>& sent) {
  try {
    sent.wait();
  } catch (...) {
  }
}

// The log line of an exception that ended the code exchange.
void logExchangeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const oauth2_exception& e) {
    showErr("oauth2_exception", e.what());
  } catch (const std::exception& e) {
    logFlowException(e);
  } catch (...) {
    showErr("exception", "unknown");
  }
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  std::string literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, literal.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

oauth2_code_listener::oauth2_code_listener(web::uri listen_uri, http_listener_config config,
                                           oauth2_config& config2, ServiceInfo& info)
    : oauth2Config(config2), sessionInfo(info) {
  try {
    if (!isLoopbackHost(listen_uri.host()))
      throw std::invalid_argument("the redirect listener opens on a loopback address only, not " +
                                  listen_uri.host());
    rest_connection::setUpWorkers();
    listener = std::make_unique<http_listener>(listen_uri, config);
    listener->support([this](http_request request) { handle_redirect_request(request); });
    listener->open().wait();
    open_ = true;
  } catch (const std::exception& e) {
    logFlowException(e);
  }
}

oauth2_code_listener::~oauth2_code_listener() {
  close();
  try {
    exchange_.wait();
  } catch (...) {
    // The exchange's own continuation has logged its failure.
  }
}

bool oauth2_code_listener::isOpen() const { return open_; }

void oauth2_code_listener::expectRedirect(const std::string& state) {
  std::lock_guard<std::mutex> lock(replyLock);
  expectedState_ = state;
  awaiting_ = true;
}

pplx::task<bool> oauth2_code_listener::outcome() const { return pplx::task<bool>(codeReceived); }

bool oauth2_code_listener::abandon() {
  std::lock_guard<std::mutex> lock(replyLock);
  awaiting_ = false;
  return codeReceived.set(false);
}

void oauth2_code_listener::close() {
  if (!open_) return;
  open_ = false;
  try {
    listener->close().wait();
  } catch (const std::exception& e) {
    showErr("exception", e.what());
  }
}

void oauth2_code_listener::handle_redirect_request(http_request request) {
  const web::uri& uri = request.request_uri();
  if (uri.path() != "/" || uri.query().empty()) {
    // The browser's icon request and the like: refused, the authorisation stays open.
    reject(request, status_codes::NotFound);
    return;
  }

  std::lock_guard<std::mutex> lock(replyLock);
  if (!awaiting_) {
    reject(request, status_codes::NotFound);
    return;
  }
  const auto query = web::uri::split_query(uri.query());
  const auto state = query.find("state");
  if (state == query.end() || web::uri::decode(state->second) != expectedState_) {
    // Not the answer to our authorisation request (any local program can send one): its code is
    // not taken, and the login goes on waiting for the genuine redirect.
    showErr("Authorization", "the redirect's state is not the one of this login");
    reject(request, status_codes::BadRequest);
    return;
  }

  const auto code = query.find("code");
  if (code != query.end()) sessionInfo._rest.ssoCode = code->second;
  sessionInfo._rest.ssoState = state->second;
  const pplx::task<void> replied = request.reply(status_codes::OK, std::string("Done"), kTextPlain);

  if (oauth2Config.client_secret().empty()) {
    finishRedirect(replied);
    return;
  }
  // The client exchanges the code itself; the outcome waits for the token endpoint.
  awaiting_ = false;
  pplx::task_completion_event<bool> completion = codeReceived;
  exchange_ = replied
                  .then([this, uri](pplx::task<void> sent) {
                    ignoreFailure(sent);
                    return oauth2Config.token_from_redirected_uri(uri);
                  })
                  .then([completion](pplx::task<void> exchanged) {
                    try {
                      exchanged.get();
                      completion.set(true);
                    } catch (...) {
                      logExchangeFailure(std::current_exception());
                      completion.set(false);
                    }
                  });
  closeWebWindow();
}

void oauth2_code_listener::finishRedirect(const pplx::task<void>& replied) {
  awaiting_ = false;
  // Completed once the browser has its answer: the listener may be closed right after.
  pplx::task_completion_event<bool> completion = codeReceived;
  replied.then([completion](pplx::task<void> sent) {
    ignoreFailure(sent);
    completion.set(true);
  });
  closeWebWindow();
}
