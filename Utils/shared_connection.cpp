#include "Utils/shared_connection.h"

#include <openssl/ssl.h>
#include <pplx/threadpool.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace rest_connection {
namespace {

namespace http = web::http;
using Client = http::client::http_client;

// A request the library could not write did not reach the service whole: sending it again
// cannot repeat what the service did. (The library itself sends again a request whose answer
// ended before its first byte on a kept connection.)
bool wasNotWritten(const http::http_exception& failure) {
  const std::string text = failure.what();
  return text.rfind("Failed to write request", 0) == 0;
}

// The calls of a process go one after the other (a flow waits for each answer), and a call's
// continuations never block. Two workers, not one: closing the library's redirect listener waits
// on one worker for work it hands to another.
constexpr size_t kWorkerThreads = 2;

struct Registry {
  std::mutex mutex;  // guards all members
  pid_t owner = 0;
  std::map<std::string, std::shared_ptr<Client>> clients;
  // Clients inherited from a parent process: never used nor destroyed here (their connections
  // and the threads that served them belong to the parent).
  std::vector<std::map<std::string, std::shared_ptr<Client>>> inherited;
};

// Never destroyed: the module stays loaded (-z nodelete) and programs end with their kept
// connections open, so no client is torn down after the REST library's thread pool at exit.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

void setUpWorkers() {
  static const bool ready = [] {
    OPENSSL_init_ssl(0, nullptr);
    try {
      crossplat::threadpool::initialize_with_threads(kWorkerThreads);
    } catch (const std::exception&) {
      // Already started by the program: its own choice of threads is kept.
    }
    return true;
  }();
  (void)ready;
}

pplx::task<http::http_response> send(const std::string& baseUrl, const std::string& configKey,
                                     const std::function<http::client::http_client_config()>& makeConfig,
                                     const std::function<http::http_request()>& makeRequest) {
  std::shared_ptr<Client> client;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const pid_t self = getpid();
    if (r.owner != self) {
      if (!r.clients.empty()) r.inherited.push_back(std::move(r.clients));
      r.clients.clear();
      r.owner = self;
    }
    // The REST library starts its worker threads once per program. In a child forked after a
    // call they are the parent's and do not run here, so a call would never end; and serving
    // the parent's pending work here would close the parent's connections. It fails at once.
    if (!r.inherited.empty())
      throw http::http_exception("No service calls in a process forked after one was made");
    auto& shared = r.clients[baseUrl + '\n' + configKey];
    if (!shared) shared = std::make_shared<Client>(baseUrl, makeConfig());
    client = shared;
  }
  // The continuations run on the thread that finished the request (the task's internal `_Then`):
  // they only hand the answer on, and a hand-off to another worker for each would cost more than
  // the request on a busy machine.
  pplx::task_completion_event<http::http_response> answered;
  client->request(makeRequest())
      ._Then(
          [client, makeRequest, answered](pplx::task<http::http_response> sent) {
            try {
              answered.set(sent.get());
              return;
            } catch (const http::http_exception& failure) {
              if (!wasNotWritten(failure)) {
                answered.set_exception(std::current_exception());
                return;
              }
            } catch (...) {
              answered.set_exception(std::current_exception());
              return;
            }
            // Once more on a connection of its own: the other kept ones may be closed as well.
            auto fresh = std::make_shared<Client>(client->base_uri(), client->client_config());
            fresh->request(makeRequest())
                ._Then(
                    [fresh, answered](pplx::task<http::http_response> again) {
                      try {
                        answered.set(again.get());
                      } catch (...) {
                        answered.set_exception(std::current_exception());
                      }
                    },
                    nullptr);
          },
          nullptr);
  return pplx::create_task(answered);
}

}  // namespace rest_connection
