#pragma once
// Runs a program we did not build (pkcs11-tool, p11tool, NSS's tools, openssl) with the test's
// environment. When the token module is sanitized, the sanitizer runtime and the C++ runtime are
// preloaded into it (QELT_TEST_ASAN_RUNTIME, QELT_TEST_CXX_RUNTIME, QELT_TEST_SANITIZER_SHIM
// from qelt_test_client_program). Each command gets at most `timeoutSeconds`.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/isolated_env.h"

namespace qelt_test {

struct CommandResult {
  int status = -1;     // exit status; -1 when killed or not run
  std::string output;  // stdout and stderr
  bool timedOut = false;
};

// `text` as one single-quoted shell word.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `outputFile` receives the output: a file, not a pipe, because a program the module starts
// detached (the notification application) inherits the descriptors and would hold a pipe open.
inline CommandResult runClientProgram(const std::string& commandLine, const std::string& outputFile,
                                      int timeoutSeconds = 60) {
  std::string prefix = "timeout -k 5 " + std::to_string(timeoutSeconds) + " ";
#ifdef QELT_TEST_ASAN_RUNTIME
  // The module is sanitized; the client programs are not.
  prefix += "env LD_PRELOAD='" QELT_TEST_ASAN_RUNTIME " " QELT_TEST_SANITIZER_SHIM
            " " QELT_TEST_CXX_RUNTIME "' ASAN_OPTIONS=detect_leaks=0 ";
#endif
  const std::string line = prefix + "sh -c " + shellQuoted(commandLine) + " > " +
                           shellQuoted(outputFile) + " 2>&1 < /dev/null";
  const int status = std::system(line.c_str());
  CommandResult result;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
    // timeout(1) answers 124 when it ended the command (137 after its KILL).
    result.timedOut = result.status == 124 || result.status == 137;
    if (result.timedOut) result.status = -1;
  }
  result.output = IsolatedEnvironment::readFile(outputFile);
  return result;
}

}  // namespace qelt_test
