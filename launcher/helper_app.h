#pragma once
// QeltManagerHelper, the login item: starts the manager from the bundle unless it already runs,
// then waits for the manager's "QELT_TERMINATEHELPER" and quits.
#include <string>

namespace launcher {

// The manager's program in the bundle: QeltManager beside this helper.
std::string managerPath();

// The whole life of the helper; returns the exit status.
int runHelper();

}  // namespace launcher
