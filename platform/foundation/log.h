#pragma once
// System log sink shared by every program and the token module.
#include <chrono>
#include <string>
#include <vector>

namespace foundation {

// Writes one line to the system log as syslog(3) would (ident = process name), to the deployment
// settings' log_file when one is named, and to every LogCapture alive, with the secret values of
// log_secrets.h masked. Takes no lock of the C library and holds none while it waits: a line
// waits a short while for room where the system log's daemon is late (system_log_transport.h).
void writeSystemLog(const std::string& text);

// Test seams, for the rest of the process: the system log's socket is `path` instead of
// /dev/log; a line waits up to `wait` for room in its queue (the wait before is returned).
void setSystemLogSocketForTesting(const std::string& path);
std::chrono::milliseconds setSystemLogRoomWaitForTesting(std::chrono::milliseconds wait);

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
