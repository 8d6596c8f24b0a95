#pragma once
// Records every "QeltTokenNotify" object posted on the test's session bus, in order
// (PostedNotifications only answers "was it posted").
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/manager_test_support.h"
#include "platform/foundation/distributed_notifications.h"

namespace manager_test {

class NotifyLog {
 public:
  NotifyLog() {
    token_ = center_.addObserver("QeltTokenNotify", std::nullopt,
                                 [this](const std::string&, const std::optional<std::string>& o) {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   objects_.push_back(o);
                                   changed_.notify_all();
                                 });
  }
  ~NotifyLog() { center_.removeObserver(token_); }
  // Waits (turning the event loop) until `count` objects arrived; returns what arrived.
  std::vector<std::optional<std::string>> waitFor(size_t count) {
    processEventsUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return objects_.size() >= count;
    });
    return objects();
  }
  // The same without the event loop, for a thread beside the main one.
  std::vector<std::optional<std::string>> waitOffMainThread(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return objects_.size() >= count; });
    return objects_;
  }
  std::vector<std::optional<std::string>> objects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_;
  }

 private:
  foundation::DistributedNotificationCenter center_;
  int token_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> objects_;
};

}  // namespace manager_test
