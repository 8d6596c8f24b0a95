#pragma once
// System log sink shared by every program and the token module.
#include <string>
#include <vector>

namespace foundation {

// Writes one line to the system log as syslog(3) would (ident = process name), to the deployment
// settings' log_file when one is named, and to every LogCapture alive, with the secret values of
// log_secrets.h masked. Takes no lock of the C library and waits for nothing: a line the system
// log's daemon cannot take at once is dropped.
void writeSystemLog(const std::string& text);

// Test seam: the system log's socket is `path` instead of /dev/log, for the rest of the process.
void setSystemLogSocketForTesting(const std::string& path);

// Test seam: collects every line written while it is alive. Thread-safe.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& part) const;  // some line contains `part`

 private:
  friend void writeSystemLog(const std::string& line);
  void append(const std::string& line);
  struct State;
  State* state_;
};

}  // namespace foundation
