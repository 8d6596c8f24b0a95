/*
 * Restarts the program: its current arguments are read from /proc/self/cmdline, the workspace is
 * asked to start the executable with them after the delay, and only if that succeeds does the
 * event loop exit with status 0. A test handler, when set, replaces all of this.
 */
#include "platform/appkit/relaunch.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_text.h"
#include "platform/foundation/workspace.h"

namespace appkit {

namespace {

std::function<void(double)>& relaunchHandler() {
  static std::function<void(double)> handler;
  return handler;
}

// The arguments this process was started with, as given (the toolkit's own options included).
std::vector<std::string> runningArguments() {
  std::vector<std::string> arguments;
  // Arguments in this file end with NUL bytes; a file that cannot be read gives no arguments.
  // Example: "prog\0-x\0" splits into "prog" and "-x", and dropping the name leaves "-x".
  const auto cmdline = foundation::readWholeFile("/proc/self/cmdline");
  if (!cmdline) return arguments;
  size_t start = 0;
  while (start < cmdline->size()) {
    const size_t end = cmdline->find('\0', start);
    arguments.push_back(cmdline->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own name
  return arguments;
}

}  // namespace

void setRelaunchHandlerForTesting(std::function<void(double seconds)> handler) {
  relaunchHandler() = std::move(handler);
}

bool relaunchAfterDelay(double seconds) {
  if (relaunchHandler()) {
    relaunchHandler()(seconds);
    return true;
  }
  // Negative, zero, NaN and infinite delays all become 0.
  const double delay = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  const auto wait =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay));
  if (!foundation::workspace::launchApplicationAfterDelay(foundation::executablePath(),
                                                          runningArguments(), wait))
    return false;  // nothing would bring the application back: keep it running
  // exit() asks the event loop to return with status 0; the process ends as its caller goes on
  // from there.
  QCoreApplication::exit(0);
  return true;
}

}  // namespace appkit
