#pragma once
// One kept-alive TLS connection per process for each service address and client configuration.
// Every call goes through the process-wide client of its base URL, whose connection pool keeps
// the TLS connection open between calls. A new TLS connection costs far more CPU than the request
// it carries (the system CA store is loaded again for each one), so the calls of a signature, or
// of a window's flow, reuse one. The server certificate is verified as for any new connection (the
// shared client is made with the caller's configuration).
#include <cpprest/http_client.h>

#include <functional>
#include <string>

namespace rest_connection {

// Sets up, once per process and before the REST library's first use, what its calls run on:
// OpenSSL first (so that its exit-time clean-up comes after the workers have released their
// per-thread state), then the library's worker threads, few of them. Every step of a call is a
// short non-blocking continuation; with the library's default of forty threads each step wakes
// another thread, which costs more than the step. Where the process had already started the
// library (a program of its own using it), its workers stay as they are.
void setUpWorkers();

// False in a child forked after its parent had started the REST library's workers: they are the
// parent's and do not run in the child, so no call of this process could ever end. (Such a child
// also leaves the parent's workers alone at its exit.)
bool callsPossibleInThisProcess();

inline constexpr const char kNoCallsInForkedChild[] =
    "No service calls in a process forked after one was made";

// Sends the request `makeRequest()` builds through the process-wide client of `baseUrl` and
// `configKey` (the text that tells configurations apart), made with `makeConfig()` on first use.
// When the request could not be written (the service had closed the kept connection),
// `makeRequest()` builds it again and it is sent once more; a request that was written is never
// sent twice. A child forked after its parent had started the library's workers has no worker
// threads of the library at all: there this throws an http_exception (kNoCallsInForkedChild) at
// once, and the parent's clients and connections are never touched.
pplx::task<web::http::http_response> send(
    const std::string& baseUrl, const std::string& configKey,
    const std::function<web::http::client::http_client_config()>& makeConfig,
    const std::function<web::http::http_request()>& makeRequest);

}  // namespace rest_connection
