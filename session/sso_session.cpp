/*
 * Runs one bounded single-sign-on authorisation. run_session sets scope and state on the OAuth
 * configuration, arms the listener with the state, and posts the authorisation URI to the web
 * window. It then waits in waitForOutcome, either on a condition variable off the main thread or
 * in a local event loop on it. When the wait ends without an answer, abandon() decides the race
 * with the listener: either the authorisation is failed here, or the outcome that has just
 * completed is taken.
 */
#include <condition_variable>
#include <mutex>

#include "session/local_wait.h"
// Qt before cpprest, whose U() macro breaks Qt's templates.
#include <cpprest/uri_builder.h>

#include "Utils/logging.h"
#include "Utils/rest_request.h"
#include "platform/foundation/distributed_notifications.h"
#include "session/application_thread.h"
#include "session/sso_session.h"

using web::http::experimental::listener::http_listener_config;

namespace {

// A process-wide override of the wait, shared by every session and read once per run_session.
std::mutex limitMutex;
std::optional<std::chrono::milliseconds> waitLimitOverride;  // guarded by limitMutex

// The override wins; otherwise the client's timeout is converted, so a 2 s timeout gives 2000 ms.
std::chrono::milliseconds waitLimit(const ServiceInfo& info) {
  {
    std::lock_guard<std::mutex> lock(limitMutex);
    if (waitLimitOverride) return *waitLimitOverride;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      client_config_for_proxy(info).timeout());
}

// Where the outcome's continuation leaves its value for a wait off the main thread.
struct WaitState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> outcome;
};

// The authorisation's outcome, or nullopt when it did not come within `limit` or the application
// began to quit. On the main thread of the application the wait turns a local event loop that
// takes no user input.
std::optional<bool> waitForOutcome(const pplx::task<bool>& outcome,
                                   std::chrono::milliseconds limit) {
  auto state = std::make_shared<WaitState>();
  auto wait = std::make_shared<LocalWait>();
  // Takes its own copies of both pointers for the same reason: nothing of this frame may be used
  // once the wait has given up.
  outcome.then([state, wait](pplx::task<bool> done) {
    bool value = false;
    try {
      value = done.get();
    } catch (...) {
      // A failed outcome counts as false.
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->outcome = value;
    }
    // Both waiters are signalled because only one of them is in use, depending on the thread.
    state->changed.notify_all();
    wait->wake();
  });

  auto arrived = [&] {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->outcome.has_value();
  };
  if (!onApplicationThread()) {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers spurious wakeups; a timeout leaves `outcome` empty, which is returned
    // as nullopt.
    state->changed.wait_for(lock, limit, [&] { return state->outcome.has_value(); });
    return state->outcome;
  }
  // Any end other than done, the bound or a quit, counts as no outcome.
  if (wait->run(arrived, QEventLoop::ExcludeUserInputEvents, limit) != LocalWait::End::done)
    return std::nullopt;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->outcome;
}

void postToWebWindow(const std::optional<std::string>& object) {
  foundation::DistributedNotificationCenter::defaultCenter().postNotification("QeltTokenNotify",
                                                                              object);
}

}  // namespace

void setSsoWaitLimit(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard<std::mutex> lock(limitMutex);
  waitLimitOverride = limit;
}

// An authUrl that already has a query gets "&login_hint=…" appended after it.
std::string ssoAuthorizationEndpoint(const std::string& authUrl, const std::string& user) {
  web::uri_builder endpoint(authUrl);
  endpoint.append_query("login_hint", user, true);
  return endpoint.to_string();
}

// oauth2Config and sessionInfo are declared before codeListener, so the listener is given
// references to members that already exist. Because they are destroyed in reverse order, the
// listener is closed and destroyed before they are.
oauth2_session::oauth2_session(const std::string& name, const std::string& client_key,
                               const std::string& client_secret, const std::string& auth_endpoint,
                               const std::string& token_endpoint, const std::string& redirect_uri,
                               const ServiceInfo& info, const http_listener_config& config)
    : oauth2Config(client_key, client_secret, auth_endpoint, token_endpoint, redirect_uri),
      sessionInfo(info),
      codeListener(std::make_unique<oauth2_code_listener>(web::uri(redirect_uri), config,
                                                          oauth2Config, sessionInfo)),
      sessionName(name) {}

oauth2_session::~oauth2_session() = default;

bool oauth2_session::run_session() {
  // Only an empty key skips. With an empty secret the session still runs, and the listener then
  // completes without a token exchange.
  if (oauth2Config.client_key().empty()) {
    showErr("Authorization", "Skipped: " + sessionName +
                                 " session sample because app key or secret is empty. Please see "
                                 "instructions.");
    return false;
  }
  oauth2Config.set_scope(sessionInfo._rest.ssoScope);
  oauth2Config.set_state(sessionInfo._rest.ssoState);

  // Starts as false so that a listener that did not open falls through to the failure below.
  std::optional<bool> outcome = false;
  if (codeListener->isOpen()) {
    // No page is shown when its redirect could not arrive.
    codeListener->expectRedirect(sessionInfo._rest.ssoState);
    open_authorization_uri();
    const std::chrono::milliseconds limit = waitLimit(sessionInfo);
    outcome = waitForOutcome(codeListener->outcome(), limit);
    // abandon() succeeds only when it completes the outcome first. If the listener completed it
    // between the wait's end and this call, the else branch below reads that result without
    // blocking.
    if (!outcome && codeListener->abandon()) {
      // During a quit no error is shown, but the web window is still closed.
      if (!applicationQuitting())
        showErr("Authorization", "no redirect within " + std::to_string(limit.count()) + " ms");
      postToWebWindow(std::nullopt);  // the page cannot end the login any more
      outcome = false;
    } else if (!outcome) {
      outcome = codeListener->outcome().get();  // completed just as the bound ran out
    }
  }
  if (!*outcome) {
    showErr("Authorization", "Authorization failed for: " + sessionName);
    return false;
  }
  return run_authorized();
}

std::string oauth2_session::authorization_uri() {
  web::uri_builder uri(oauth2Config.build_authorization_uri(false));
  // Appended without encoding (false), so the values go out exactly as stored.
  uri.append_query("codeChallenge=" + sessionInfo._rest.ssoCodeChallenge, false);
  uri.append_query("CodeChallengeMethod=" + sessionInfo._rest.ssoCodeChallengeMethod, false);
  return uri.to_string();
}

void oauth2_session::open_authorization_uri() {
  // The URI, a newline, then the "OATH2" marker that the web window reads.
  postToWebWindow(authorization_uri() + "\n" + "OATH2");
}
