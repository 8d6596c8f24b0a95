#pragma once
// The loopback listener that receives the identity provider's redirect at the end of a
// single-sign-on authorisation in the browser. The redirect to "/" carries the authorisation code
// and the state; the listener checks the state, stores both in its session's configuration record,
// answers the browser "Done", closes the notification application's web window and completes the
// authorisation (after exchanging the code at the token endpoint when the session has a client
// secret). A redirect with another state, or none, is answered 400 "Reject"; every other request
// 404 "Reject". Both leave the authorisation open.
//
// The listener opens on a loopback address only; one that cannot open (the port taken, another
// address) says so through isOpen() and the session ends the login at once.
#include <cpprest/http_listener.h>
#include <cpprest/oauth2.h>

#include <memory>
#include <mutex>
#include <string>

#include "Utils/config_records.h"

class oauth2_code_listener {
 public:
  // Opens the listener on `listen_uri` and waits for the open; a failure is logged
  // ("http_exception" or "exception") and leaves the listener closed.
  oauth2_code_listener(web::uri listen_uri,
                       web::http::experimental::listener::http_listener_config config,
                       web::http::oauth2::experimental::oauth2_config& oauth2Config,
                       ServiceInfo& sessionInfo);
  // Closes the listener and waits for a code exchange still under way.
  ~oauth2_code_listener();
  oauth2_code_listener(const oauth2_code_listener&) = delete;
  oauth2_code_listener& operator=(const oauth2_code_listener&) = delete;

  bool isOpen() const;
  // Redirects are accepted from now on; the one that completes the authorisation must carry
  // `state`. Before this call a redirect is rejected like any other request.
  void expectRedirect(const std::string& state);
  // The authorisation's outcome; completed once (the first completion wins).
  pplx::task<bool> outcome() const;
  // Ends an authorisation that is still open as failed (its wait ran out); false when it had
  // ended already. A redirect arriving afterwards is rejected and stores nothing.
  bool abandon();
  // Closes the listener and waits for the close; closing twice does nothing.
  void close();

 private:
  void handle_redirect_request(web::http::http_request request);
  // Completes the authorisation as succeeded once `replied` (the answer to the browser) is done,
  // and closes the web window (nil message); under replyLock.
  void finishRedirect(const pplx::task<void>& replied);

  std::unique_ptr<web::http::experimental::listener::http_listener> listener;
  pplx::task_completion_event<bool> codeReceived;
  web::http::oauth2::experimental::oauth2_config& oauth2Config;
  std::mutex replyLock;  // guards sessionInfo's code and state and the members below
  ServiceInfo& sessionInfo;
  bool open_ = false;
  bool awaiting_ = false;  // expectRedirect was called and the authorisation is still open
  std::string expectedState_;
  pplx::task<void> exchange_ = pplx::task_from_result();  // the code exchange, when one runs
};

// True for the addresses the listener may open on: 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const std::string& host);
