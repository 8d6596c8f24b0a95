#pragma once
// One connection to the session bus with its own dispatch thread; shared by the notification
// center and the workspace functions. Internal to platform/foundation.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
class IProxy;
}  // namespace sdbus

namespace foundation {

inline constexpr const char* kNotificationInterface =
    "com.velmora.Qeltkit.DistributedNotifications";
inline constexpr const char* kNotificationPath = "/com/velmora/Qeltkit/DistributedNotifications";
inline constexpr const char* kNotificationSignal = "Post";

// One received Post signal.
struct ReceivedPost {
  std::string sender;  // unique bus name of the sending connection
  std::string name;
  std::optional<std::string> object;
};

class SessionBus {
 public:
  // The process-wide connection; never destroyed.
  static std::shared_ptr<SessionBus> shared();

  SessionBus();
  ~SessionBus();  // stops the dispatch thread and closes the connection
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Runs on the dispatch thread for each Post signal, outside any lock of the bus library.
  void setPostHandler(std::function<void(const ReceivedPost&)> handler);

  // Each returns false / nullopt when the bus cannot be reached; none throws.
  bool emitPost(const std::string& name, const std::optional<std::string>& object);
  std::optional<uid_t> connectionUnixUser(const std::string& busName);
  bool requestName(const std::string& name);
  std::optional<std::vector<std::string>> listNames();
  std::optional<bool> nameHasOwner(const std::string& name);

  // Connects (once) and subscribes to posts; false when the bus cannot be reached.
  bool ensureConnected();

  bool onDispatchThread() const;

  // Ends the dispatch thread: waits for it (at most `maxWait` when given; never when called on
  // it), then leaves the connection idle. Idempotent.
  void stop(std::optional<std::chrono::milliseconds> maxWait = std::nullopt);

 private:
  void dispatchLoop();
  void wakeDispatchThread();
  template <typename Result, typename Call>
  std::optional<Result> callBusDaemon(Call call);

  std::mutex connectMutex_;  // guards creating the connection and the fields below it
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> emitter_;
  std::unique_ptr<sdbus::IProxy> daemon_;
  std::shared_ptr<void> matchSlot_;
  std::thread dispatchThread_;
  std::thread::id dispatchThreadId_;

  std::mutex handlerMutex_;  // guards postHandler_ and queued_
  std::function<void(const ReceivedPost&)> postHandler_;
  std::vector<ReceivedPost> queued_;  // filled by the match callback, drained by the loop

  std::mutex loopEndMutex_;  // guards loopEnded_
  std::condition_variable loopEndedSignal_;
  bool loopEnded_ = false;

  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> broken_{false};
};

}  // namespace foundation
