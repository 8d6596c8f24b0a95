#include "platform/foundation/distributed_session_bus.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/process_local.h"

namespace foundation {
namespace {

constexpr uint64_t kMethodCallTimeoutUsec = 3'000'000;  // a stuck bus must not stall a caller long
constexpr std::chrono::milliseconds kExitWait{500};

// Each process's own connection: a child forked from a process that used the bus has the
// parent's connection in memory but not its dispatch thread, and a lock of it (ours or the bus
// library's) may have been held by another of the parent's threads at the fork. The child never
// uses, stops or waits on it, and connects on its own.
PerProcess<std::shared_ptr<SessionBus>> sharedBus([] {
  return new std::shared_ptr<SessionBus>(std::make_shared<SessionBus>());
});

void stopSharedBusAtExit() {
  if (auto* bus = sharedBus.ifMade()) (*bus)->stop(kExitWait);
}

}  // namespace

std::shared_ptr<SessionBus> SessionBus::shared() {
  // Never destroyed: the token module stays loaded, and static destructors may still post.
  static const bool stoppedAtExit = [] { return std::atexit(stopSharedBusAtExit) == 0; }();
  (void)stoppedAtExit;
  return sharedBus.get();
}

SessionBus::SessionBus() { wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SessionBus::~SessionBus() {
  stop();
  matchSlot_.reset();
  daemon_.reset();
  emitter_.reset();
  connection_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SessionBus::setPostHandler(std::function<void(const ReceivedPost&)> handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  postHandler_ = std::move(handler);
}

bool SessionBus::onDispatchThread() const {
  return std::this_thread::get_id() == dispatchThreadId_;
}

bool SessionBus::ensureConnected() {
  std::lock_guard<std::mutex> lock(connectMutex_);
  if (connection_) return !broken_;
  if (stopping_ || wakeFd_ < 0) return false;
  try {
    auto connection = sdbus::createSessionBusConnection();
    connection->setMethodCallTimeout(kMethodCallTimeoutUsec);
    auto emitter = sdbus::createObject(*connection, kNotificationPath);
    auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const std::string match = std::string("type='signal',interface='") + kNotificationInterface +
                              "',member='" + kNotificationSignal + "',path='" + kNotificationPath +
                              "'";
    sdbus::Slot slot = connection->addMatch(match, [this](sdbus::Message& message) {
      // Runs inside the bus library: only queue the post; observers run after it returns.
      try {
        ReceivedPost post;
        post.sender = message.getSender();
        bool hasObject = false;
        std::string object;
        message >> post.name >> hasObject >> object;
        if (!message) return;  // fewer arguments than a post carries
        if (hasObject) post.object = std::move(object);
        std::lock_guard<std::mutex> queueLock(handlerMutex_);
        queued_.push_back(std::move(post));
      } catch (...) {
        // A signal of another shape on our interface: not one of ours.
      }
    });
    matchSlot_ = std::shared_ptr<void>(slot.release(), slot.get_deleter());
    daemon_ = std::move(daemon);
    emitter_ = std::move(emitter);
    connection_ = std::move(connection);
    dispatchThread_ = std::thread(&SessionBus::dispatchLoop, this);
    dispatchThreadId_ = dispatchThread_.get_id();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SessionBus::wakeDispatchThread() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) {
    ssize_t written = ::write(wakeFd_, &one, sizeof one);
    (void)written;  // a full counter already means "wake up"
  }
}

void SessionBus::dispatchLoop() {
  { std::lock_guard<std::mutex> lock(connectMutex_); }  // until ensureConnected has finished
  while (!stopping_) {
    try {
      const bool processed = connection_->processPendingRequest();

      std::vector<ReceivedPost> posts;
      std::function<void(const ReceivedPost&)> handler;
      {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        posts.swap(queued_);
        handler = postHandler_;
      }
      for (const auto& post : posts) {
        if (stopping_) break;
        if (handler) handler(post);
      }
      if (processed || !posts.empty()) continue;

      const auto pollData = connection_->getEventLoopPollData();
      pollfd fds[2] = {{pollData.fd, pollData.events, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pollData.getPollTimeout());
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        ssize_t got = ::read(wakeFd_, &count, sizeof count);
        (void)got;
      }
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
          !connection_->processPendingRequest())
        break;  // the bus went away and nothing is left to read
    } catch (...) {
      break;  // disconnected: from now on posts fail and observers stay silent
    }
  }
  if (!stopping_) broken_ = true;
  std::lock_guard<std::mutex> lock(loopEndMutex_);
  loopEnded_ = true;
  loopEndedSignal_.notify_all();
}

void SessionBus::stop(std::optional<std::chrono::milliseconds> maxWait) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    stopping_ = true;
    thread = std::move(dispatchThread_);
  }
  if (!thread.joinable()) return;
  wakeDispatchThread();
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  if (maxWait) {
    std::unique_lock<std::mutex> lock(loopEndMutex_);
    if (!loopEndedSignal_.wait_for(lock, *maxWait, [this] { return loopEnded_; })) {
      thread.detach();  // an observer is stuck; do not hang the exit for it
      return;
    }
  }
  thread.join();
}

template <typename Result, typename Call>
std::optional<Result> SessionBus::callBusDaemon(Call call) {
  if (!ensureConnected()) return std::nullopt;
  std::optional<Result> result;
  try {
    result = call();
  } catch (const std::exception&) {
    result.reset();
  }
  // A blocking call may have read signals off the socket; let the dispatch thread look.
  wakeDispatchThread();
  return result;
}

bool SessionBus::emitPost(const std::string& name, const std::optional<std::string>& object) {
  auto sent = callBusDaemon<bool>([&] {
    auto signal = emitter_->createSignal(kNotificationInterface, kNotificationSignal);
    signal << name << object.has_value() << object.value_or(std::string());
    emitter_->emitSignal(signal);
    return true;
  });
  return sent.value_or(false);
}

std::optional<uid_t> SessionBus::connectionUnixUser(const std::string& busName) {
  return callBusDaemon<uid_t>([&] {
    uint32_t uid = 0;
    daemon_->callMethod("GetConnectionUnixUser")
        .onInterface("org.freedesktop.DBus")
        .withArguments(busName)
        .storeResultsTo(uid);
    return static_cast<uid_t>(uid);
  });
}

bool SessionBus::requestName(const std::string& name) {
  return callBusDaemon<bool>([&] {
           connection_->requestName(name);
           return true;
         })
      .value_or(false);
}

std::optional<std::vector<std::string>> SessionBus::listNames() {
  return callBusDaemon<std::vector<std::string>>([&] {
    std::vector<std::string> names;
    daemon_->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
    return names;
  });
}

std::optional<bool> SessionBus::nameHasOwner(const std::string& name) {
  return callBusDaemon<bool>([&] {
    bool owned = false;
    daemon_->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(name)
        .storeResultsTo(owned);
    return owned;
  });
}

}  // namespace foundation
