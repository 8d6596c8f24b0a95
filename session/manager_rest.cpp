#include <atomic>
#include <memory>
#include <mutex>
// Qt before cpprest, which the interface brings in: cpprest's U() macro breaks Qt's templates.
#include "session/application_thread.h"
#include "session/local_wait.h"
#include "session/manager_rest.h"

namespace {

const char* const kContentType = "application/json";

// Requests whose wait a quit ended while they were still under way.
std::atomic<int> abandonedUnderWay{0};

// One call as its wait and its continuation see it.
struct CallState {
  std::mutex mutex;
  bool finished = false;   // guarded by mutex
  bool abandoned = false;  // guarded by mutex
};

}  // namespace

bool abandonedRequestsUnderWay() { return abandonedUnderWay.load() > 0; }

web::json::value managerRestPost(const ServiceInfo& info, const RestHeaders& headers,
                                 const std::string& path, const web::json::value& body,
                                 const std::string& logTag) {
  return managerRestPost(info, headers, path, body, {RestLogStyle::Manager, logTag, false});
}

web::json::value managerRestPost(const ServiceInfo& info, const RestHeaders& headers,
                                 const std::string& path, const web::json::value& body,
                                 const RestCallStyle& style) {
  if (!onApplicationThread()) {
    // No event loop to keep alive here (a tool or a worker thread): a plain wait.
    return restPostTask(info, kContentType, headers, path, body, style).get();
  }
  // A quitting application sends nothing more: its flow is abandoned.
  if (applicationQuitting()) return web::json::value::null();

  pplx::task<web::json::value> call = restPostTask(info, kContentType, headers, path, body, style);
  // The continuation only wakes the main thread; the answer (or its exception) is taken there.
  auto wait = std::make_shared<LocalWait>();
  auto state = std::make_shared<CallState>();
  call.then([wait, state](pplx::task<web::json::value> done) {
    try {
      done.wait();  // observed here too: an abandoned call's failure has no one else to see it
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->finished = true;
      if (state->abandoned) --abandonedUnderWay;
    }
    wait->wake();
  });
  const LocalWait::End end =
      wait->run([&call] { return call.is_done(); }, QEventLoop::ExcludeUserInputEvents);
  if (end == LocalWait::End::quitting) {
    // A quit ends the wait without an answer; the request itself ends within the client's
    // timeout, or with the process.
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->finished) {
      state->abandoned = true;
      ++abandonedUnderWay;
    }
    return web::json::value::null();
  }
  return call.get();
}
