#pragma once
// Restarting the application after a delay: the running instance ends at once and a new instance
// of the same program (same arguments) starts once the delay has passed.
#include <functional>

namespace appkit {

// Schedules the new instance in a detached process (not a shell), then quits the application.
// When the new instance cannot be scheduled the application keeps running and this returns false.
bool relaunchAfterDelay(double seconds);

// Test seam: while set, relaunchAfterDelay only calls the handler (nothing starts or quits).
void setRelaunchHandlerForTesting(std::function<void(double seconds)> handler);

}  // namespace appkit
