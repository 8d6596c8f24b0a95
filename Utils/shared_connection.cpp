#include "Utils/shared_connection.h"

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

pplx::task<http::http_response> send(const std::string& baseUrl, const std::string& configKey,
                                     const http::client::http_client_config& config,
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
    if (!shared) shared = std::make_shared<Client>(baseUrl, config);
    client = shared;
  }
  return client->request(makeRequest())
      .then([client,
             makeRequest](pplx::task<http::http_response> sent) -> pplx::task<http::http_response> {
        try {
          return pplx::task_from_result(sent.get());
        } catch (const http::http_exception& failure) {
          if (!wasNotWritten(failure)) throw;
        }
        // Once more on a connection of its own: the other kept ones may be closed as well.
        auto fresh = std::make_shared<Client>(client->base_uri(), client->client_config());
        return fresh->request(makeRequest()).then([fresh](http::http_response answer) {
          return answer;
        });
      });
}

}  // namespace rest_connection
