#pragma once
// A single-sign-on authorisation: the identity provider's page is shown in the notification
// application's web window, the user signs in there, and the provider redirects the browser to
// the session's loopback listener with an authorisation code. The session runs on the manager's
// main thread; while it waits for the redirect, windows keep painting but take no user input.
//
// The wait is bounded: by default the service client's timeout (360 s). Tests shorten it with
// setSsoWaitLimit(); a test that opens the redirect listener (port 8888 of the fixed redirect URI)
// carries the CTest property RESOURCE_LOCK "qelt_sso_port_8888".
#include <cpprest/http_listener.h>
#include <cpprest/oauth2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Utils/config_records.h"
#include "session/sso_code_listener.h"

// How long run_session waits for the redirect; nullopt restores the client timeout.
void setSsoWaitLimit(std::optional<std::chrono::milliseconds> limit);

// The authorisation endpoint of a login: the provider's `authUrl` with "login_hint" = the user
// name, percent-encoded.
std::string ssoAuthorizationEndpoint(const std::string& authUrl, const std::string& user);

class oauth2_session {
 public:
  // Opens the listener on `redirect_uri` at once (see oauth2_code_listener).
  oauth2_session(const std::string& name, const std::string& client_key,
                 const std::string& client_secret, const std::string& auth_endpoint,
                 const std::string& token_endpoint, const std::string& redirect_uri,
                 const ServiceInfo& info,
                 const web::http::experimental::listener::http_listener_config& config);
  virtual ~oauth2_session();
  oauth2_session(const oauth2_session&) = delete;
  oauth2_session& operator=(const oauth2_session&) = delete;

  // Posts the authorisation URI to the notification application, waits for the redirect and
  // returns run_authorized() once the authorisation succeeded; false when it was skipped (no
  // client key), the listener is not open, the redirect failed, or none came within the bound.
  bool run_session();
  // The authorisation URI: the provider's parameters, then "codeChallenge" and
  // "CodeChallengeMethod" from the pre-login answer as the service sent them.
  std::string authorization_uri();
  // Posts authorization_uri() as "URI\nOATH2", which opens it in the web window; the
  // notification application is not launched for it.
  void open_authorization_uri();
  // What the session does once authorised.
  virtual bool run_authorized() = 0;

  // The session's configuration record: after a successful run it holds the redirect's code and
  // state.
  const ServiceInfo& info() const { return sessionInfo; }
  oauth2_code_listener& listener() { return *codeListener; }

 protected:
  web::http::oauth2::experimental::oauth2_config oauth2Config;
  ServiceInfo sessionInfo;
  std::unique_ptr<oauth2_code_listener> codeListener;
  std::string sessionName;
};

// The session of a single-sign-on login: authorised is all it needs, the login itself follows
// with "auth/loginSSO".
class loginsso_session : public oauth2_session {
 public:
  using oauth2_session::oauth2_session;
  bool run_authorized() override { return true; }
};
