#pragma once
// Running applications, launching programs and opening addresses.
//
// Each of our programs owns its bundle identifier ("com.velmora.QeltManager", ...) as a
// well-known name on the session bus; that makes it single-instance and lets the others see
// that it runs.
#include <chrono>
#include <string>
#include <vector>

namespace foundation::workspace {

// Owns the name for the process lifetime; false when another process owns it or no bus.
bool claimBusName(const std::string& bundleIdentifier);

// Well-known names on the session bus (unique ":1.x" names and the bus's own name left out).
std::vector<std::string> runningApplicationIdentifiers();

bool isApplicationRunning(const std::string& bundleIdentifier);

// Waits until the name has an owner; true at once when it has, false after `timeout`.
bool waitForApplication(const std::string& bundleIdentifier, std::chrono::milliseconds timeout);

// Starts the program detached from us (own session, not our child); no shell, no PATH lookup.
// True when the program was executed.
bool launchApplication(const std::string& executablePath,
                       const std::vector<std::string>& args = {});

// The same, but the detached process waits `delay` before it executes the program, and the call
// returns at once: true when the program is an executable file and the waiting process runs.
bool launchApplicationAfterDelay(const std::string& executablePath,
                                 const std::vector<std::string>& args,
                                 std::chrono::nanoseconds delay);

// Hands the address to the desktop's URL opener (xdg-open) as one argument, no shell.
// False for an empty address, one starting with '-' (it would read as an option) or when the
// opener cannot be started.
bool openURL(const std::string& url);

// Test seam: the program openURL runs ("" restores /usr/bin/xdg-open).
void setURLOpenerForTesting(const std::string& programPath);

}  // namespace foundation::workspace
