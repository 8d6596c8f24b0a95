#include <QEventLoop>
#include <atomic>
#include <memory>
// Qt before cpprest, which the interface brings in: cpprest's U() macro breaks Qt's templates.
#include "session/application_thread.h"
#include "session/manager_rest.h"

namespace {

const char* const kContentType = "application/json";

}  // namespace

web::json::value managerRestPost(const ServiceInfo& info, const RestHeaders& headers,
                                 const std::string& path, const web::json::value& body,
                                 const std::string& logTag) {
  return managerRestPost(info, headers, path, body, {RestLogStyle::Manager, logTag, false});
}

web::json::value managerRestPost(const ServiceInfo& info, const RestHeaders& headers,
                                 const std::string& path, const web::json::value& body,
                                 const RestCallStyle& style) {
  pplx::task<web::json::value> call = restPostTask(info, kContentType, headers, path, body, style);
  if (!onApplicationThread()) {
    // No event loop to keep alive here (a tool or a worker thread): a plain wait.
    return call.get();
  }

  // The continuation only wakes the main thread; the answer (or its exception) is taken there.
  QEventLoop loop;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  call.then([finished, target = &loop](pplx::task<web::json::value>) {
    QMetaObject::invokeMethod(
        target,
        [finished, target] {
          finished->store(true);
          target->quit();
        },
        Qt::QueuedConnection);
  });
  // Another exit of the loop (an application quitting) does not end the wait early: the
  // request still ends within the client's timeout.
  while (!finished->load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return call.get();
}
