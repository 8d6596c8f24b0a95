#include "Utils/shared_connection.h"

#include <openssl/ssl.h>
#include <pplx/threadpool.h>

#include <atomic>
#include <boost/asio/detail/thread.hpp>  // the type of the REST library's worker threads
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/this_process.h"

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

// The process whose REST library workers run the calls: the one that started them (0 before).
std::atomic<foundation::ProcessIdentity> workersOwner{0};

// The REST library's shared thread pool as the library lays it out: the public base, the worker
// threads and a work guard, followed in the library's static by the flag that has the pool
// destroyed at exit (stop, then join every worker). The library keeps the type to itself.
using WorkerThreads = std::vector<std::unique_ptr<boost::asio::detail::thread>>;
struct LibraryPoolLayout final : crossplat::threadpool {
  WorkerThreads threads;
  boost::asio::io_service::work work;
};
static_assert(sizeof(LibraryPoolLayout) == sizeof(crossplat::threadpool) + sizeof(WorkerThreads) +
                                               sizeof(boost::asio::io_service::work),
              "the pool's members follow one another without padding");

// The pool's exit-time flag, found at the layout's place, when what lies there is what the
// layout says (the thread list holds the pool's workers, the flag is set); else nullptr.
bool* poolDestroyedAtExitFlag(size_t expectedThreads) {
  auto* pool = reinterpret_cast<unsigned char*>(&crossplat::threadpool::shared_instance());
  const auto* threads =
      reinterpret_cast<const WorkerThreads*>(pool + sizeof(crossplat::threadpool));
  auto* flag = reinterpret_cast<bool*>(pool + sizeof(LibraryPoolLayout));
  const size_t count = threads->size();
  const bool threadsAsExpected = expectedThreads != 0 ? count == expectedThreads : count > 0;
  return threadsAsExpected && *reinterpret_cast<const unsigned char*>(flag) == 1 ? flag : nullptr;
}

bool* poolFlag = nullptr;  // set once, with the workers

// At the exit of a child forked after the workers started, the library's pool is the parent's:
// its threads are not in the child (glibc's join of one reads a stack the child does not have,
// and crashes), and a lock of its io_service may have been held at the fork. The library is
// kept from destroying it. Registered after the pool was made, so it runs before that.
void leaveParentsPoolAtExit() {
  if (poolFlag != nullptr && workersOwner.load() != foundation::thisProcess()) *poolFlag = false;
}

struct Registry {
  std::mutex mutex;  // guards clients
  std::map<std::string, std::shared_ptr<Client>> clients;
};

// Never destroyed: the module stays loaded (-z nodelete) and programs end with their kept
// connections open, so no client is torn down after the REST library's thread pool at exit.
// Only the process whose workers run the calls has clients: a child forked after its parent had
// made some never gets here (send fails first), so it never touches them or their lock.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

void setUpWorkers() {
  static const bool ready = [] {
    // Claimed before the workers start: a child forked while they start is not the process that
    // runs the calls, so its calls fail at once instead of waiting for this set-up to end.
    workersOwner = foundation::thisProcess();
    OPENSSL_init_ssl(0, nullptr);
    size_t expectedThreads = kWorkerThreads;
    try {
      crossplat::threadpool::initialize_with_threads(kWorkerThreads);
    } catch (const std::exception&) {
      // Already started by the program: its own choice of threads is kept.
      expectedThreads = 0;
    }
    poolFlag = poolDestroyedAtExitFlag(expectedThreads);
    std::atexit(leaveParentsPoolAtExit);
    return true;
  }();
  (void)ready;
}

bool callsPossibleInThisProcess() {
  const foundation::ProcessIdentity owner = workersOwner.load();
  return owner == 0 || owner == foundation::thisProcess();
}

pplx::task<http::http_response> send(const std::string& baseUrl, const std::string& configKey,
                                     const std::function<http::client::http_client_config()>& makeConfig,
                                     const std::function<http::http_request()>& makeRequest) {
  // The library starts its worker threads once per program. In a child forked after they
  // started they are the parent's and do not run here, so a call would never end; and serving
  // the parent's pending work here would close the parent's connections. It fails at once.
  if (!callsPossibleInThisProcess()) throw http::http_exception(kNoCallsInForkedChild);
  std::shared_ptr<Client> client;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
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
