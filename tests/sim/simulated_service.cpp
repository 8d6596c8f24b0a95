/*
 * Runs the simulator binary as a child process for one test and talks to it over HTTPS: service
 * calls go through post() under the URL the service announces, and test-only calls go through
 * control() under /control/ at that URL's origin. The constructor makes a private temporary
 * directory, seeds its state from a prepared template, spawns the process with its output sent to
 * sim.log, and then waits until the process writes its URL into state/url. The destructor stops
 * the process and deletes the directory. The control helpers turn JSON answers into structs.
 * Lookups treat 404 as "nothing there", and most other failures throw runtime_error.
 */
#include "simulated_service.h"

#include <cpprest/json.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn so the simulator inherits the test's environment.
extern char** environ;

namespace qelt::testing {
namespace {

namespace fs = std::filesystem;
using web::json::value;

// A missing or unreadable file yields an empty string, which the startup poll reads as "not
// written yet".
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rethrows a parse failure as runtime_error, with the caller's label and the raw body, so a
// failing test shows what came back.
value parseJson(const HttpReply& reply, const std::string& what) {
  try {
    return value::parse(reply.body);
  } catch (const std::exception&) {
    throw std::runtime_error(what + ": answer is not JSON: " + reply.body);
  }
}

// A control lookup: the answer's JSON, nullopt when the service has nothing (404); any other
// failure throws with `path`'s name.
std::optional<value> lookUp(SimulatedService& sim, const std::string& path) {
  // The label drops the query string, e.g. "otp?credentialID=c1" gives "control/otp".
  const std::string what = "control/" + path.substr(0, path.find('?'));
  HttpReply r = sim.control("GET", path);
  if (r.status == 404) return std::nullopt;
  if (r.status != 200) throw std::runtime_error(what + ": " + r.body);
  return parseJson(r, what);
}

}  // namespace

// TMPDIR is used only when it is set and non-empty; otherwise /tmp. mkdtemp fills in the XXXXXX in
// place, so the pattern becomes the created directory's path.
SimulatedService::SimulatedService(const std::string& fixtureFile) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qelt-rssp-sim-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  tempDir_ = pattern;
  stateDir_ = tempDir_ + "/state";

  // Start from the state made once per build; the service generates what is missing.
  std::error_code ec;
  // Copy errors are collected in ec and ignored, so a failed copy only leaves more state for the
  // service to generate. The template's url file is removed so the poll below cannot read a stale
  // address.
  const fs::path templ = QELTKIT_RSSP_SIM_TEMPLATE_DIR;
  if (fs::is_directory(templ / "credentials", ec)) {
    fs::copy(templ, stateDir_, fs::copy_options::recursive, ec);
    fs::remove(fs::path(stateDir_) / "url", ec);
  }

  const std::string logFile = tempDir_ + "/sim.log";
  // Port 0 lets the service choose a free port; the real address is learned from the url file.
  std::vector<std::string> args = {QELTKIT_RSSP_SIM_PATH, "--listen", "127.0.0.1:0", "--state-dir",
                                   stateDir_};
  if (!fixtureFile.empty()) {
    args.push_back("--fixture");
    args.push_back(fixtureFile);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout is opened on the truncated log file and stderr is duplicated onto it, so
  // the log holds both streams for the startup error message.
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A throwing constructor never reaches the destructor, so the temporary directory is removed
  // here.
  if (rc != 0) {
    pid_ = -1;
    fs::remove_all(tempDir_, ec);
    throw std::runtime_error(std::string("cannot start ") + QELTKIT_RSSP_SIM_PATH);
  }

  // Polls every 10 ms for up to 60 seconds and keeps only the first line of the url file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::string text = readAll(stateDir_ + "/url");
    if (!text.empty()) {
      url_ = text.substr(0, text.find('\n'));
      break;
    }
    int status = 0;
    // WNOHANG reaps the child if it has already died. At the deadline a live child is killed and
    // then waited on so no zombie remains. The log is read before the directory is deleted because
    // the exception carries it.
    bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      if (!exited) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      std::string log = readAll(logFile);
      fs::remove_all(tempDir_, ec);
      throw std::runtime_error("qeltkit-rssp-sim did not start: " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// pid_ is -1 when no child is running. SIGTERM is followed by a blocking wait, so the process is
// gone before its state directory is removed.
SimulatedService::~SimulatedService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(tempDir_, ec);
}

std::string SimulatedService::baseUrl() const {
  const size_t pathStart = url_.find('/', std::string("https://").size());
  return url_.substr(0, pathStart);
}

// Only POST gets a Content-Type and a body; for any other method jsonBody is dropped.
HttpReply SimulatedService::control(const std::string& method, const std::string& path,
                                    const std::string& jsonBody) {
  HeaderList headers;
  if (method == "POST") headers.emplace_back("Content-Type", "application/json");
  return httpsRequest(baseUrl() + "/control/" + path, method, headers,
                      method == "POST" ? jsonBody : "", caFile());
}

// The endpoint is appended to url_ with no separator added.
HttpReply SimulatedService::post(const std::string& endpoint, const HeaderList& headers,
                                 const std::string& body) {
  return httpsRequest(url_ + endpoint, "POST", headers, body, caFile());
}

std::optional<std::string> SimulatedService::lastOtp(const std::string& credentialID) {
  const auto v = lookUp(*this, "otp?credentialID=" + credentialID);
  if (!v) return std::nullopt;
  return v->at("otp").as_string();
}

// Unlike lastOtp, any non-200 answer gives an empty string instead of nullopt or an exception.
std::string SimulatedService::lastOtpMessage(const std::string& credentialID) {
  HttpReply r = control("GET", "otp?credentialID=" + credentialID);
  if (r.status != 200) return "";
  return parseJson(r, "control/otp").at("message").as_string();
}

// Only non-empty fields go into the query, e.g. credentialID "c1" and purpose "p" give
// "?credentialID=c1&purpose=p". Values are appended without URL encoding.
std::optional<SentOtp> SimulatedService::sentOtp(const OtpQuery& q) {
  std::string query;
  for (const auto& [key, val] :
       {std::pair<const char*, const std::string&>{"credentialID", q.credentialID},
        {"user", q.user},
        {"purpose", q.purpose},
        {"target", q.target}})
    if (!val.empty()) query += (query.empty() ? "?" : "&") + std::string(key) + "=" + val;
  const auto found = lookUp(*this, "otp" + query);
  if (!found) return std::nullopt;
  const value& v = *found;
  SentOtp otp;
  otp.credentialID = v.at("credentialID").as_string();
  otp.user = v.at("user").as_string();
  otp.purpose = v.at("purpose").as_string();
  otp.target = v.at("target").as_string();
  otp.sentTo = v.at("sentTo").as_string();
  otp.otp = v.at("otp").as_string();
  otp.requestID = v.at("requestID").as_string();
  return otp;
}

// Selects by credential and by the resetPassphrase purpose, with user and target left open.
std::optional<std::string> SimulatedService::passphraseResetOtp(const std::string& credentialID) {
  auto otp = sentOtp({credentialID, "", "credentials/resetPassphrase", ""});
  if (!otp) return std::nullopt;
  return otp->otp;
}

namespace {

// The old and new OTPs of one two-OTP request (both carry its request id).
template <typename Read>
std::optional<OtpPair> readPair(Read read) {
  auto toOld = read("old"), toNew = read("new");
  if (!toOld || !toNew) return std::nullopt;
  if (toOld->requestID != toNew->requestID)
    throw std::runtime_error("control/otp: the old and new OTPs belong to different requests");
  return OtpPair{toOld->otp, toNew->otp};
}

}  // namespace

// The endpoint serves as the purpose, and the "old" and "new" targets pick the two OTPs.
std::optional<OtpPair> SimulatedService::contactChangeOtps(const std::string& endpoint,
                                                           const std::string& credentialID) {
  return readPair([&](const char* target) {
    return sentOtp({credentialID, "", endpoint, target});
  });
}

std::optional<OtpPair> SimulatedService::ownerEmailChangeOtps(const std::string& user) {
  return readPair([&](const char* target) {
    return sentOtp({"", user, "owner/changeEmail", target});
  });
}

// waitMs travels in the JSON body. The result is true only for a 200 answer.
bool SimulatedService::confirmMobile(int waitMs) {
  return control("POST", "mobile/confirm", "{\"waitMs\":" + std::to_string(waitMs) + "}").status ==
         200;
}

bool SimulatedService::declineMobile(int waitMs) {
  return control("POST", "mobile/decline", "{\"waitMs\":" + std::to_string(waitMs) + "}").status ==
         200;
}

// Only fields that are set are sent. A zero delayMs, httpStatus or oversizeBody is omitted, while
// error and overrideError are optional so an explicit 0 can still be sent. fieldsJson is parsed
// locally, so malformed text throws before any request.
void SimulatedService::injectFailure(const InjectedFailure& f) {
  value v = value::object();
  v["endpoint"] = value::string(f.endpoint);
  if (f.delayMs) v["delayMs"] = value::number(f.delayMs);
  if (f.httpStatus) v["httpStatus"] = value::number(f.httpStatus);
  if (f.error) v["error"] = value::number(*f.error);
  if (!f.fieldsJson.empty()) v["fields"] = value::parse(f.fieldsJson);
  if (f.overrideError) v["overrideError"] = value::number(*f.overrideError);
  if (f.malformedBody) v["malformedBody"] = value::boolean(true);
  if (f.closeConnection) v["closeConnection"] = value::boolean(true);
  if (f.echoRequest) v["echoRequest"] = value::boolean(true);
  if (f.oversizeBody) v["oversizeBody"] = value::number(static_cast<int64_t>(f.oversizeBody));
  if (f.chunked) v["chunked"] = value::boolean(true);
  HttpReply r = control("POST", "fail", v.serialize());
  if (r.status != 200) throw std::runtime_error("control/fail: " + r.body);
}

// Each header arrives as a [name, value] array. The answer fields are filled only when the entry
// has an "answer" object; otherwise LoggedRequest's own defaults stay.
std::vector<LoggedRequest> SimulatedService::requestLog() {
  HttpReply r = control("GET", "log");
  if (r.status != 200) throw std::runtime_error("control/log: " + r.body);
  std::vector<LoggedRequest> out;
  const value parsed = parseJson(r, "control/log");
  for (const auto& item : parsed.at("requests").as_array()) {
    LoggedRequest req;
    req.method = item.at("method").as_string();
    req.path = item.at("path").as_string();
    req.body = item.at("body").as_string();
    for (const auto& h : item.at("headers").as_array())
      req.headers.emplace_back(h.at(0).as_string(), h.at(1).as_string());
    req.connection = item.at("connection").as_integer();
    if (item.has_field("answer")) {
      const value& answer = item.at("answer");
      req.answerBytesWritten = static_cast<size_t>(answer.at("bytesWritten").as_number().to_uint64());
      req.answerWhole = answer.at("whole").as_bool();
    }
    out.push_back(std::move(req));
  }
  return out;
}

void SimulatedService::clearLog() {
  if (control("POST", "log/clear").status != 200)
    throw std::runtime_error("control/log/clear failed");
}

void SimulatedService::setPin(const std::string& credentialID, const std::string& pin) {
  value v = value::object();
  v["credentialID"] = value::string(credentialID);
  v["pin"] = value::string(pin);
  HttpReply r = control("POST", "pin", v.serialize());
  if (r.status != 200) throw std::runtime_error("control/pin: " + r.body);
}

// An empty UUID asks for "qr" with no filter; otherwise the UUID selects the QR login.
std::optional<QrLoginState> SimulatedService::qrLogin(const std::string& qrCodeUUID) {
  const auto found = lookUp(*this, qrCodeUUID.empty() ? "qr" : "qr?qrCodeUUID=" + qrCodeUUID);
  if (!found) return std::nullopt;
  const value& v = *found;
  QrLoginState qr;
  qr.qrCodeUUID = v.at("qrCodeUUID").as_string();
  qr.responseID = v.at("responseID").as_string();
  qr.content = v.at("content").as_string();
  qr.width = v.at("width").as_integer();
  qr.height = v.at("height").as_integer();
  qr.state = v.at("state").as_string();
  return qr;
}

// True only for a 200 answer; a refusal is not thrown.
bool SimulatedService::confirmQrLogin(const std::string& user) {
  value body = value::object();
  body["user"] = value::string(user);
  return control("POST", "qr/confirm", body.serialize()).status == 200;
}

bool SimulatedService::expireQrLogin() { return control("POST", "qr/expire").status == 200; }

// Throws on failure, so a test cannot go on believing its tokens have expired.
void SimulatedService::expireAccessTokens() {
  if (control("POST", "expire-tokens").status != 200)
    throw std::runtime_error("control/expire-tokens failed");
}

}  // namespace qelt::testing
