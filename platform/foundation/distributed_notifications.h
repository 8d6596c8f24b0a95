#pragma once
// Notifications between our programs over the session bus.
//
// A notification is the signal Post(s name, b hasObject, s object) of interface
// com.velmora.Qeltkit.DistributedNotifications on path
// /com/velmora/Qeltkit/DistributedNotifications (a nil object is hasObject false). Every program
// posts and observes through this one contract. Only signals whose sender runs under our own uid
// are delivered to observers.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace foundation {

class SessionBus;

class DistributedNotificationCenter {
 public:
  // The process-wide center on the session bus (DBUS_SESSION_BUS_ADDRESS). Never destroyed, so it
  // is safe to use from static destructors and inside a module that stays loaded.
  static DistributedNotificationCenter& defaultCenter();

  // A center with its own connection to the session bus (tests use several to stand in for
  // several processes). Connecting happens on first use; no bus means no crash and no hang.
  DistributedNotificationCenter();
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // Delivered immediately, with the secrets this process keeps masked in the object
  // (log_secrets.h); returns false when the bus cannot be reached (never throws).
  bool postNotification(const std::string& name, const std::optional<std::string>& object);

  using Observer =
      std::function<void(const std::string& name, const std::optional<std::string>& object)>;

  // The observer runs on the center's own dispatch thread (Qt programs marshal to their main
  // thread themselves). Only notifications named `name` are delivered; with an `objectFilter`, only
  // those whose object equals it. Returns a token for removeObserver (always > 0).
  int addObserver(const std::string& name, std::optional<std::string> objectFilter,
                  Observer observer);

  // After it returns the observer is not called again; when called from another thread than the
  // dispatch thread it also waits for a call of the observer that is running.
  void removeObserver(int token);

 private:
  explicit DistributedNotificationCenter(std::shared_ptr<SessionBus> bus);
  struct Observers;
  std::shared_ptr<SessionBus> bus_;
  std::shared_ptr<Observers> observers_;
};

}  // namespace foundation
