#pragma once
// The flows' waits on the application's main thread, and the quit that ends them.
//
// A flow waits for a request, a redirect or a window's answer in a local event loop, so windows
// keep painting. Once the application has begun to quit (a signal, the end of the session, the
// Quit item, a relaunch) every wait ends at once and no later one turns: the flow in progress is
// abandoned, and the flows save, register and show nothing after a wait that ended so.
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// Whether the application has begun to quit, or was asked to by a signal. Any thread.
bool applicationQuitting();
// Async-signal-safe: a signal asks the application to end. applicationQuitting() holds from now
// on, so a wait that does not turn the event loop (the configuration file's lock) ends too and
// nothing more is saved; the main thread still begins the quit (the delegate's termination).
void requestApplicationQuit();
// Begins the quit (main thread): ends every wait that turns now, modal alerts and dialogs
// included (unanswered).
void beginApplicationQuit();
// A new application delegate starts a new run that is not quitting (tests make one per test).
void resetApplicationQuit();

// One wait. Shared with whatever wakes it (hold it in a std::shared_ptr), since a continuation may
// wake it after the wait has ended.
class LocalWait {
 public:
  enum class End { done, timedOut, quitting };

  // Main thread: turns a local event loop with `flags` until `done()` holds, `limit` has passed
  // or the application quits. `done()` is read before each turn, so a wake that came before the
  // loop turned is not missed.
  End run(const std::function<bool()>& done, QEventLoop::ProcessEventsFlags flags,
          std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Any thread: what the wait is for may have happened; `done()` is read again.
  void wake();

 private:
  std::mutex mutex_;
  QEventLoop* loop_ = nullptr;  // guarded by mutex_; the loop run() turns, while it turns
};
