#include "platform/foundation/distributed_notifications.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/foundation/distributed_sender_filter.h"
#include "platform/foundation/distributed_session_bus.h"
#include "platform/foundation/log_secrets.h"
#include "platform/foundation/process_local.h"

namespace foundation {

namespace {

struct ObserverEntry {
  std::string name;
  std::optional<std::string> objectFilter;
  DistributedNotificationCenter::Observer observer;
  std::atomic<bool> removed{false};
};

}  // namespace

struct DistributedNotificationCenter::Observers {
  explicit Observers(SessionBus& bus)
      : senders(::geteuid(),
                [&bus](const std::string& name) { return bus.connectionUnixUser(name); }) {}

  std::mutex mutex;  // guards entries and nextToken
  std::map<int, std::shared_ptr<ObserverEntry>> entries;
  int nextToken = 1;

  std::mutex running;  // held while observers run, so removeObserver can wait for them
  SenderUidFilter senders;

  void deliver(const ReceivedPost& post) {
    if (!senders.accepts(post.sender)) return;
    std::vector<std::shared_ptr<ObserverEntry>> matching;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& [token, entry] : entries) {
        (void)token;
        if (entry->name != post.name) continue;
        if (entry->objectFilter && entry->objectFilter != post.object) continue;
        matching.push_back(entry);
      }
    }
    std::lock_guard<std::mutex> lock(running);
    for (const auto& entry : matching) {
      if (entry->removed) continue;
      try {
        entry->observer(post.name, post.object);
      } catch (...) {
        // An observer's failure must not end the dispatch thread.
      }
    }
  }
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // Each process's own, on its own connection (a forked child does not post through its
  // parent's); never destroyed.
  static PerProcess<DistributedNotificationCenter> center(
      [] { return new DistributedNotificationCenter(SessionBus::shared()); });
  return center.get();
}

DistributedNotificationCenter::DistributedNotificationCenter()
    : DistributedNotificationCenter(std::make_shared<SessionBus>()) {}

DistributedNotificationCenter::DistributedNotificationCenter(std::shared_ptr<SessionBus> bus)
    : bus_(std::move(bus)), observers_(std::make_shared<Observers>(*bus_)) {
  std::weak_ptr<Observers> observers = observers_;
  bus_->setPostHandler([observers](const ReceivedPost& post) {
    if (auto alive = observers.lock()) alive->deliver(post);
  });
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  bus_->setPostHandler(nullptr);
  bus_->stop();
}

bool DistributedNotificationCenter::postNotification(const std::string& name,
                                                     const std::optional<std::string>& object) {
  // The receiving program logs and shows what it gets and knows none of our secrets: a text that
  // repeats a request (a refusal's description) leaves this process masked.
  if (!object) return bus_->emitPost(name, object);
  return bus_->emitPost(name, maskLogSecrets(*object));
}

int DistributedNotificationCenter::addObserver(const std::string& name,
                                               std::optional<std::string> objectFilter,
                                               Observer observer) {
  auto entry = std::make_shared<ObserverEntry>();
  entry->name = name;
  entry->objectFilter = std::move(objectFilter);
  entry->observer = std::move(observer);
  int token = 0;
  {
    std::lock_guard<std::mutex> lock(observers_->mutex);
    token = observers_->nextToken++;
    observers_->entries.emplace(token, std::move(entry));
  }
  // Subscribe now, so that a post made after this returns reaches the observer.
  bus_->ensureConnected();
  return token;
}

void DistributedNotificationCenter::removeObserver(int token) {
  std::shared_ptr<ObserverEntry> entry;
  {
    std::lock_guard<std::mutex> lock(observers_->mutex);
    auto it = observers_->entries.find(token);
    if (it == observers_->entries.end()) return;
    entry = std::move(it->second);
    observers_->entries.erase(it);
  }
  entry->removed = true;
  if (!bus_->onDispatchThread()) {
    std::lock_guard<std::mutex> wait(observers_->running);  // a call in progress has finished
  }
}

}  // namespace foundation
