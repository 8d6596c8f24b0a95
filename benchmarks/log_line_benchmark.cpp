// Cost of one log line: masked, stamped and sent to the system log's socket (a stand-in daemon
// that reads all the while), and also appended to a log file as the demo run names one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>  // _PATH_LOG
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/foundation/log.h"
#include "platform/foundation/log_secrets.h"

namespace {

// A private directory with the deployment settings, and a daemon that reads every line sent to
// the system log's socket in it.
class LogScratch {
 public:
  explicit LogScratch(bool logFile) {
    char templ[] = "/tmp/qeltkit-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    setenv("QELTKIT_DEPLOYMENT", (root_ + "/deployment.json").c_str(), 1);
    std::ofstream(root_ + "/deployment.json")
        << (logFile ? R"({"log_file": ")" + root_ + R"(/system.log"})" : std::string("{}"));
    const std::string socketPath = root_ + "/log.socket";
    daemon_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (bind(daemon_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the log socket");
    reader_ = std::thread([this] {
      char buffer[4096];
      while (recv(daemon_, buffer, sizeof buffer, 0) > 0) ++received_;
    });
    foundation::setSystemLogSocketForTesting(socketPath);
  }
  ~LogScratch() {
    foundation::setSystemLogSocketForTesting(_PATH_LOG);
    shutdown(daemon_, SHUT_RDWR);
    reader_.join();
    close(daemon_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  long received() const { return received_; }

 private:
  std::string root_;
  int daemon_ = -1;
  std::thread reader_;
  std::atomic<long> received_{0};
};

void BM_LogLine(benchmark::State& state) {
  LogScratch scratch(state.range(0) != 0);
  foundation::maskInLog("bench-secret-value");
  const std::string text = "Sign hash: credential 5d3c1f0e-1a2b-4c3d-8e9f, answer {\"error\":0}";
  for (auto _ : state) foundation::writeSystemLog(text);
  state.counters["received"] = static_cast<double>(scratch.received());
}
BENCHMARK(BM_LogLine)->ArgName("log_file")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
