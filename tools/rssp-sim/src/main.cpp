// qeltkit-rssp-sim: the simulated remote signing service on a loopback address.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "control.h"
#include "fixture.h"
#include "https_server.h"
#include "rssp_service.h"
#include "state_dir.h"

namespace {

using namespace rsspsim;

// Prints the three accepted command forms to standard error; each caller returns exit status 2
// after it.
void usage() {
  std::cerr << "usage: qeltkit-rssp-sim --listen 127.0.0.1:PORT --state-dir DIR [--fixture FILE]\n"
               "       qeltkit-rssp-sim --state-dir DIR [--fixture FILE] --init-only\n"
               "       qeltkit-rssp-sim --write-demo-fixture FILE\n";
}

bool splitHostPort(const std::string& text, std::string& host, unsigned short& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string p = text.substr(colon + 1);
  // Allowing only one to five digits keeps atol within range, and the check below then rejects
  // 65536 to 99999.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long value = std::atol(p.c_str());
  if (value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

// Control and identity-provider requests are answered before recording and failure injection, so
// only /rssp/v2/ calls are logged and can be made to fail.
HttpResponse route(RsspService& service, ControlInterface& control, const HttpRequest& req) {
  static const std::string servicePrefix = "/rssp/v2/";
  if (req.path.rfind("/control/", 0) == 0) return control.handle(req);
  if (req.path.rfind("/idp/", 0) == 0) return service.identityProvider().handle(req);
  if (req.path.rfind(servicePrefix, 0) != 0) {
    HttpResponse r;
    r.status = 404;
    r.contentType = "text/plain";
    r.body = "not found\n";
    return r;
  }
  const std::string endpoint = req.path.substr(servicePrefix.size());
  // The request is recorded before the service runs; the returned entry later receives the byte
  // count actually written for this answer.
  const size_t entry = control.record(req);
  HttpResponse answer;
  auto failure = control.takeFailure(endpoint);
  if (!failure) {
    answer = service.handle(endpoint, req);
  } else {
    // The service still runs when the failure overrides its error, or when the failure sets none
    // of the fields that replace the answer; otherwise applyFailure starts from an empty response.
    const bool processes = failure->overrideError ||
                           (!failure->error && failure->httpStatus == 0 &&
                            !failure->malformedBody && !failure->closeConnection &&
                            failure->oversizeBody == 0);
    answer =
        applyFailure(*failure, processes ? service.handle(endpoint, req) : HttpResponse{}, req);
  }
  // Captures control by reference, which stays valid because main never returns while the server
  // runs: it ends the process with _Exit.
  answer.onWritten = [&control, entry](size_t bytesWritten, bool whole) {
    control.recordAnswer(entry, bytesWritten, whole);
  };
  return answer;
}

}  // namespace

// An unknown flag, or a flag missing its value, prints usage and exits with 2.
int main(int argc, char** argv) {
  std::string listen, stateDir, fixtureFile, demoOut;
  bool initOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument as the flag's value; returns false when the flag is the last
    // argument.
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--listen")
      ok = next(listen);
    else if (arg == "--state-dir")
      ok = next(stateDir);
    else if (arg == "--fixture")
      ok = next(fixtureFile);
    else if (arg == "--write-demo-fixture")
      ok = next(demoOut);
    else if (arg == "--init-only")
      initOnly = true;
    else
      ok = false;
    if (!ok) {
      usage();
      return 2;
    }
  }
  // --write-demo-fixture takes precedence over every other flag and needs no state directory.
  if (!demoOut.empty()) {
    if (!writeFileAtomically(demoOut, fixtureToJson(demoFixture()) + "\n", 0644)) {
      std::cerr << "qeltkit-rssp-sim: cannot write " << demoOut << "\n";
      return 1;
    }
    return 0;
  }
  // A state directory is always required; a listen address is required unless --init-only is
  // given.
  if (stateDir.empty() || (listen.empty() && !initOnly)) {
    usage();
    return 2;
  }

  std::string host;
  unsigned short port = 0;
  if (!listen.empty()) {
    if (!splitHostPort(listen, host, port)) {
      std::cerr << "qeltkit-rssp-sim: --listen expects ADDRESS:PORT, e.g. 127.0.0.1:0\n";
      return 2;
    }
    if (!isLoopbackAddress(host)) {
      std::cerr << "qeltkit-rssp-sim: refusing to listen on " << host
                << ": only loopback addresses are allowed\n";
      return 2;
    }
  }

  // The built-in demo fixture applies unless a fixture file replaces it; an unreadable or invalid
  // file stops startup with exit 1.
  Fixture fixture = demoFixture();
  if (!fixtureFile.empty()) {
    std::string text, error;
    if (!readFile(fixtureFile, text) || !fixtureFromJson(text, fixture, error)) {
      std::cerr << "qeltkit-rssp-sim: fixture " << fixtureFile << ": "
                << (error.empty() ? "cannot read" : error) << "\n";
      return 1;
    }
  }
  // Make the state directory absolute: deployment.json names files in it.
  if (stateDir.front() != '/') {
    // With a null buffer and zero size, getcwd allocates the result; if it fails, the relative
    // path is kept.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd) stateDir = std::string(cwd) + "/" + stateDir;
    std::free(cwd);
  }
  ServiceMaterial material;
  std::string error;
  if (!prepareStateDir(stateDir, fixture, material, error)) {
    std::cerr << "qeltkit-rssp-sim: " << error << "\n";
    return 1;
  }
  // --init-only stops once the state directory and its material are prepared.
  if (initOnly) return 0;

  // Signals are taken by sigwait below; every thread inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // The mask is blocked before the server creates any thread, so SIGTERM and SIGINT reach only the
  // sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  RsspService service(fixture, material);
  ControlInterface control(service);
  HttpsServer server(material.serverCertFile, material.serverKeyFile,
                     [&](const HttpRequest& req) { return route(service, control, req); });
  control.setIdleConnectionCloser([&server] { return server.closeIdleConnections(); });
  // Port 0 lets the system pick a free port, which server.port() reports afterwards.
  if (!server.listen(host, port, error)) {
    std::cerr << "qeltkit-rssp-sim: " << error << "\n";
    return 1;
  }
  // IPv6 hosts need brackets in a URL, so "::1" becomes "[::1]".
  const std::string hostInUrl = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string base = "https://" + hostInUrl + ":" + std::to_string(server.port());
  const std::string url = base + "/rssp/v2/";
  // The base is set before start so the identity provider's URLs are complete from the first
  // request.
  service.identityProvider().setBaseUrl(base);
  if (!writeDeployment(material, url, error)) {
    std::cerr << "qeltkit-rssp-sim: " << error << "\n";
    return 1;
  }
  server.start();
  // The url file is written only after start, so a process that sees it finds the server already
  // accepting connections.
  if (!writeFileAtomically(stateDir + "/url", url + "\n", 0644)) {
    std::cerr << "qeltkit-rssp-sim: cannot write " << stateDir << "/url\n";
    return 1;
  }
  std::cout << "qeltkit-rssp-sim: serving " << url << " (state " << stateDir << ")" << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  ::unlink((stateDir + "/url").c_str());
  std::cout << "qeltkit-rssp-sim: stopped" << std::endl;
  // _Exit skips stream flushing, so every output stream is flushed here first.
  std::fflush(nullptr);
  // Connection threads may still block in reads; end the process without unwinding them.
  std::_Exit(0);
}
