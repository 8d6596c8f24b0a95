/*
 * A fake desktop notification server for tests. It takes the well-known name with its own session
 * connection and serves Notify and CloseNotification on the standard object path. Once the
 * constructor starts the connection's event loop, the handlers run on that loop's thread, while
 * the tests read the records from their own thread. One mutex therefore guards the records and the
 * id counter, and the getters hand out copies. Each Notify gets a new id, counting up from 1, and
 * only string-valued hints are kept.
 */
#pragma once
// A stand-in for the desktop's notification server on the test's session bus: it owns
// org.freedesktop.Notifications and records every Notify and CloseNotification call.
#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// One recorded Notify call; icon and timeout are not kept.
struct NotifyCall {
  std::string appName;
  uint32_t replacesId = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> stringHints;
  // Stays 0 until the handler assigns it under the lock.
  uint32_t id = 0;  // the id answered
};

class FakeNotificationServer {
 public:
  FakeNotificationServer() {
    connection_ = sdbus::createSessionBusConnection("org.freedesktop.Notifications");
    object_ = sdbus::createObject(*connection_, "/org/freedesktop/Notifications");
    const char* iface = "org.freedesktop.Notifications";
    object_->registerMethod("Notify").onInterface(iface).implementedAs(
        [this](const std::string& appName, const uint32_t& replacesId, const std::string& /*icon*/,
               const std::string& summary, const std::string& body, const std::vector<std::string>& actions,
               const std::map<std::string, sdbus::Variant>& hints, const int32_t& /*timeout*/) -> uint32_t {
          NotifyCall call{appName, replacesId, summary, body, actions, {}, 0};
          // Non-string hints are dropped, so tests can only check string hints such as sound-name.
          for (const auto& [key, value] : hints)
            if (value.containsValueOfType<std::string>()) call.stringHints[key] = value.get<std::string>();
          std::lock_guard<std::mutex> lock(mutex_);
          // Pre-increment from 0, so the first call answers 1. A nonzero replacesId is recorded
          // but never reused: every call gets a fresh id.
          call.id = ++lastId_;
          notifies_.push_back(call);
          return call.id;
        });
    object_->registerMethod("CloseNotification").onInterface(iface).implementedAs([this](const uint32_t& id) {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_.push_back(id);
    });
    // Must follow every registerMethod and come before the loop starts serving calls.
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
  }

  // Stops the loop thread before the members go; object_ is declared after connection_, so it is
  // destroyed first.
  ~FakeNotificationServer() { connection_->leaveEventLoop(); }

  // Returns a copy so callers can iterate without holding the lock while the loop thread appends.
  std::vector<NotifyCall> notifies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifies_;
  }
  std::vector<uint32_t> closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<NotifyCall> notifies_;  // guarded by mutex_
  std::vector<uint32_t> closed_;      // guarded by mutex_
  uint32_t lastId_ = 0;               // guarded by mutex_
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace testing_support
