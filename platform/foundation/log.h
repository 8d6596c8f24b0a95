#pragma once
// System log sink shared by every program and the token module.
#include <string>
#include <vector>

namespace foundation {

// Writes one line to syslog(3) (ident = process name), to the deployment settings' log_file when
// one is named, and to every LogCapture alive, with the secret values of log_secrets.h masked.
void writeSystemLog(const std::string& text);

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
