/*
 * Runs the configured pinentry program as a child whose stdin and stdout are one end of a socket
 * pair, and speaks Assuan to it through Conversation. Each command goes out as one line, and
 * awaitOK reads replies until OK or ERR, gathering decoded D-line data. askForPin sets the title,
 * description, prompt and an optional error, then GETPIN yields the typed text. The child is not
 * waited for at once; its pid is reaped before the next prompt or on destruction. Buffers that
 * held typed text are cleansed before release.
 */
#include "platform/pkcs11/pin_prompt.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/foundation/deployment.h"

extern char** environ;

namespace qelt::pkcs11 {

namespace {

// Longest time one answer of the program may take (the user typing included).
constexpr int kAnswerTimeoutMs = 10 * 60 * 1000;

// Overwrites a text that held a PIN before it is released.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One conversation with a started pinentry over a socket (stdin and stdout of the child).
class Conversation {
 public:
  explicit Conversation(int fd) : fd_(fd) {}
  ~Conversation() { wipe(buffer_); }

  bool send(const std::string& line) {
    std::string data = line + "\n";
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL stops a child that has closed its end from raising SIGPIPE in the host
      // process. A partial send resumes after the bytes already sent.
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next line without its LF; nullopt at end of stream, on error or timeout.
  std::optional<std::string> readLine() {
    for (;;) {
      const size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        // The line and the remainder are copied out and the old buffer is cleansed, so no typed
        // bytes stay in released memory.
        std::string line = buffer_.substr(0, lf);
        std::string rest = buffer_.substr(lf + 1);
        wipe(buffer_);
        buffer_ = std::move(rest);
        return line;
      }
      if (buffer_.size() > 4096) return std::nullopt;  // Assuan lines are at most 1000 bytes
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, kAnswerTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
      OPENSSL_cleanse(chunk, sizeof chunk);
    }
  }

  // Reads up to the closing OK / ERR of a command. `data` collects the D lines (decoded).
  bool awaitOK(std::string* data = nullptr) {
    for (;;) {
      auto line = readLine();
      if (!line) return false;
      bool ok = false, done = false;
      // "OK" alone, or followed by a space and text, ends the command with success. Any line
      // starting with ERR ends it with failure.
      if (*line == "OK" || line->rfind("OK ", 0) == 0) {
        ok = done = true;
      } else if (line->rfind("ERR", 0) == 0) {
        done = true;
      } else if (line->rfind("D ", 0) == 0 && data != nullptr) {
        auto decoded = assuanUnescape(line->substr(2));
        if (!decoded) {
          wipe(*line);
          return false;
        }
        *data += *decoded;
        wipe(*decoded);
      } else if (line->rfind("INQUIRE", 0) == 0) {
        send("CAN");  // nothing is offered to inquiries
      }
      // "S" status lines and "#" comments are skipped.
      wipe(*line);
      if (done) return ok;
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace

// Escapes '%' and every byte below 0x20 as upper-case %XX: "a\nb" becomes "a%0Ab".
std::string assuanEscape(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c == '\r' || c == '\n' || c < 0x20) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> assuanUnescape(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '%') {
      out += data[i];
      continue;
    }
    // Two characters must follow the '%'. For "ab%4" the check 4 >= 4 fails it, and the partial
    // output is wiped.
    if (i + 2 >= data.size()) {
      wipe(out);
      return std::nullopt;
    }
    const int hi = hexValue(data[i + 1]), lo = hexValue(data[i + 2]);
    if (hi < 0 || lo < 0) {
      wipe(out);
      return std::nullopt;
    }
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

std::string deploymentPinentryProgram() { return foundation::deploymentSettings().pinentry; }

PinentryPrompt::~PinentryPrompt() { reapEndingProgram(); }

void PinentryPrompt::reapEndingProgram() {
  if (endingProgram_ < 0) return;
  int status = 0;
  while (waitpid(endingProgram_, &status, 0) < 0 && errno == EINTR) {
  }
  endingProgram_ = -1;
}

std::optional<std::string> PinentryPrompt::askForPin(const PinRequest& request) {
  reapEndingProgram();
  // An empty or relative program path yields nullopt before anything is started.
  if (program_.empty() || program_[0] != '/') return std::nullopt;
  int fds[2];
  // SOCK_CLOEXEC keeps both ends out of other programs. The dup2 copies made on the child's stdin
  // and stdout lack that flag, so the pinentry keeps them.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char> path(program_.begin(), program_.end());
  path.push_back('\0');
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.data(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's end at once, so the child's exit reaches readLine as end of
  // stream.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }

  std::optional<std::string> pin;
  {
    Conversation talk(fds[0]);
    std::string typed;
    // Each command must be answered OK before the next is sent. The first awaitOK reads the
    // greeting, and the PIN arrives as the D lines of GETPIN's answer; any failed step stops the
    // chain.
    const bool ok = talk.awaitOK() &&  // greeting
                    talk.send("SETTITLE " + assuanEscape(request.title)) && talk.awaitOK() &&
                    talk.send("SETDESC " + assuanEscape(request.description)) && talk.awaitOK() &&
                    talk.send("SETPROMPT " + assuanEscape(request.prompt)) && talk.awaitOK() &&
                    (request.error.empty() ||
                     (talk.send("SETERROR " + assuanEscape(request.error)) && talk.awaitOK())) &&
                    talk.send("GETPIN") && talk.awaitOK(&typed);
    if (ok) pin = typed;
    wipe(typed);
    talk.send("BYE");
    if (!ok) kill(pid, SIGTERM);  // cancelled, broken or silent: it must not linger
  }
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  // Not waited for here, so signing goes on while the program exits; the next prompt or the
  // destructor collects it.
  endingProgram_ = pid;
  return pin;
}

}  // namespace qelt::pkcs11
