#include "launcher/helper_app.h"

#include <condition_variable>
#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/log.h"
#include "platform/foundation/workspace.h"

namespace launcher {

namespace {
const char kManagerIdentifier[] = "com.velmora.QeltManager";
const char kHelperIdentifier[] = "com.velmora.QeltManagerHelper";
const char kTerminateHelper[] = "QELT_TERMINATEHELPER";

// killApp: set by the manager's signal, waited for by the main thread.
struct QuitRequest {
  std::mutex mutex;
  std::condition_variable raised;
  bool requested = false;  // guarded by mutex
};
}  // namespace

std::string managerPath() { return foundation::bundleDirectory() + "/QeltManager"; }

int runHelper() {
  namespace ws = foundation::workspace;
  // The manager already runs: nothing to start.
  if (ws::isApplicationRunning(kManagerIdentifier)) return 0;
  // Another helper of this session does the job.
  if (!ws::claimBusName(kHelperIdentifier)) return 0;

  // Observe before launching, so that the manager's signal at its start cannot be missed.
  QuitRequest quit;
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  const int token = center.addObserver(kTerminateHelper, std::string(kManagerIdentifier),
                                       [&quit](const std::string&, const std::optional<std::string>&) {
                                         {
                                           std::lock_guard<std::mutex> lock(quit.mutex);
                                           quit.requested = true;
                                         }
                                         quit.raised.notify_all();
                                       });

  const std::string path = managerPath();
  foundation::writeSystemLog("[QeltToken]: helper path: " + path);
  ws::launchApplication(path);  // a failed start leaves the helper idle until it is ended

  {
    std::unique_lock<std::mutex> lock(quit.mutex);
    quit.raised.wait(lock, [&quit] { return quit.requested; });
  }
  center.removeObserver(token);
  return 0;
}

}  // namespace launcher
