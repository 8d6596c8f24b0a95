/*
 * Serves the test-only /control/… calls and keeps the state they steer: a numbered log of service
 * requests, with what was written of each answer, and per-endpoint queues of injected failures.
 * handle refuses clients that are not on loopback and parses a POST body as a JSON object. It then
 * dispatches on method and path, and most calls are passed on to the RsspService. record and
 * recordAnswer fill the log, and takeFailure pops the next queued failure for an endpoint.
 * applyFailure turns that failure and the normal answer into the answer sent. One mutex guards the
 * log, its counter and the queues.
 */
#include "control.h"

#include "body_schema.h"

namespace rsspsim {
namespace {

using web::json::value;

// Every control answer, data or error: one line of JSON, so that curl in a terminal leaves the
// prompt on a line of its own.
HttpResponse controlAnswer(int status, const value& body) {
  HttpResponse r;
  r.status = status;
  // The trailing newline is added after serialisation, so every control answer, error ones
  // included, ends with one line break.
  r.body = body.serialize() + "\n";
  return r;
}

// Every control error has the same body shape: {"message": text} with the given HTTP status.
HttpResponse controlError(int status, const std::string& message) {
  value v = value::object();
  v["message"] = value::string(message);
  return controlAnswer(status, v);
}

// The integer of a query parameter; absent or empty is 0.
std::optional<int> queryInteger(const std::string& text) {
  // Empty text gives 0, so a call without waitMs does not wait.
  if (text.empty()) return 0;
  try {
    size_t used = 0;
    // stoi skips leading blanks and stops at the first non-digit. "250" gives 250. "25x" parses 25
    // with used=2 ≠ 3 and is refused. "abc" and out-of-range numbers throw and fall through to
    // nullopt.
    const int number = std::stoi(text, &used);
    if (used == text.size()) return number;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

value ok() {
  value v = value::object();
  v["ok"] = value::boolean(true);
  return v;
}

}  // namespace

// Numbers start at 1 and keep rising across clears, because logged_ is never reset.
size_t ControlInterface::record(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back({++logged_, request, std::nullopt});
  return logged_;
}

void ControlInterface::recordAnswer(size_t entry, size_t bytesWritten, bool whole) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched from the newest entry, where a just-recorded request usually is. If the log was
  // cleared in between, nothing matches and the answer's record is dropped silently.
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->number != entry) continue;
    it->answer = AnswerWritten{bytesWritten, whole};
    return;
  }
}

// Each call consumes at most one failure, oldest first. The key is the endpoint string exactly as
// it was given to inject.
std::optional<InjectedFailure> ControlInterface::takeFailure(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find(endpoint);
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  InjectedFailure f = it->second.front();
  it->second.pop_front();
  return f;
}

HttpResponse ControlInterface::inject(const value& body) {
  std::string err = checkKeys(body, {{"endpoint", JsonType::String, true},
                                     {"delayMs", JsonType::Integer, false},
                                     {"httpStatus", JsonType::Integer, false},
                                     {"error", JsonType::Integer, false},
                                     {"fields", JsonType::Object, false},
                                     {"overrideError", JsonType::Integer, false},
                                     {"malformedBody", JsonType::Boolean, false},
                                     {"closeConnection", JsonType::Boolean, false},
                                     {"echoRequest", JsonType::Boolean, false},
                                     {"oversizeBody", JsonType::Integer, false},
                                     {"chunked", JsonType::Boolean, false}});
  if (!err.empty()) return controlError(400, err);
  InjectedFailure f;
  // as_integer is reached only after checkKeys has confirmed that each present key has its JSON
  // type.
  if (body.has_field("delayMs")) f.delayMs = body.at("delayMs").as_integer();
  if (body.has_field("httpStatus")) f.httpStatus = body.at("httpStatus").as_integer();
  if (body.has_field("error")) f.error = body.at("error").as_integer();
  f.fields = body.has_field("fields") ? body.at("fields") : value::object();
  if (body.has_field("overrideError")) f.overrideError = body.at("overrideError").as_integer();
  f.malformedBody = body.has_field("malformedBody") && body.at("malformedBody").as_bool();
  f.closeConnection = body.has_field("closeConnection") && body.at("closeConnection").as_bool();
  f.echoRequest = body.has_field("echoRequest") && body.at("echoRequest").as_bool();
  if (body.has_field("oversizeBody")) {
    // Read as 64-bit so that sizes past int's range are caught by the bound check rather than
    // wrapping. 2^30 is 1073741824 bytes.
    const int64_t size = body.at("oversizeBody").as_number().to_int64();
    if (size <= 0 || size > (int64_t{1} << 30))
      return controlError(400, "oversizeBody must be between 1 and 2^30");
    f.oversizeBody = static_cast<size_t>(size);
  }
  f.chunked = body.has_field("chunked") && body.at("chunked").as_bool();
  // Counts the kinds that exclude each other, with bools adding as 0 or 1. delayMs, chunked and
  // echoRequest are not counted and can accompany a kind. For example, httpStatus 503 with
  // malformedBody true gives 2 and is refused.
  int kinds = (f.httpStatus != 0) + f.error.has_value() + f.overrideError.has_value() +
              f.malformedBody + f.closeConnection + (f.oversizeBody != 0);
  if (kinds > 1)
    return controlError(400,
                        "choose one of httpStatus, error, overrideError, malformedBody, "
                        "closeConnection, oversizeBody");
  // echoRequest needs a status or result code to answer with. On its own, or with any other kind,
  // it is refused.
  if (f.echoRequest && f.httpStatus == 0 && !f.error)
    return controlError(400, "echoRequest goes with httpStatus or error");
  // With no kind, only a positive delay is worth queuing. {"endpoint":"x","chunked":true} gives
  // kinds 0 and delayMs 0 and is refused.
  if (kinds == 0 && f.delayMs <= 0) return controlError(400, "nothing to inject");
  // 200 is excluded because it would not be a failure; only codes 100–599 are accepted.
  if (f.httpStatus != 0 && (f.httpStatus < 100 || f.httpStatus > 599 || f.httpStatus == 200))
    return controlError(400, "httpStatus must be a status other than 200");
  if (f.delayMs < 0) return controlError(400, "delayMs must not be negative");
  std::lock_guard<std::mutex> lock(mutex_);
  // Appended at the back, so several injects for one endpoint hit its successive calls in order.
  // The endpoint is not checked against the service's endpoints.
  failures_[body.at("endpoint").as_string()].push_back(f);
  return controlAnswer(200, ok());
}

// A string member sets the answer, null goes back to the login method, absence leaves it.
HttpResponse ControlInterface::accountAnswers(const value& body) {
  // Needed before has_field is used on the body.
  if (!body.is_object()) return controlError(400, "a JSON object expected");
  AccountAnswers answers;
  // Each slot holds two layers of optional. An absent outer value leaves the setting alone. An
  // empty inner value comes from null and means back to the login method, and a string sets the
  // answer. For example, {"user":"demo","preLoginMethod":null} gives preLoginMethod a present but
  // empty inner value.
  for (const auto& [key, slot] :
       {std::pair<const char*, std::optional<std::optional<std::string>>*>{"preLoginMethod",
                                                                           &answers.preLoginMethod},
        {"getTwoFactorMethodAnswer", &answers.getTwoFactorMethodAnswer}}) {
    if (!body.has_field(key)) continue;
    const value& v = body.at(key);
    if (v.is_null())
      *slot = std::optional<std::string>();
    else if (v.is_string())
      *slot = std::optional<std::string>(v.as_string());
    else
      return controlError(400, std::string("\"") + key + "\" must be a string or null");
  }
  // The two keys are removed from a copy, so that checkKeys, which refuses unknown keys, can check
  // the remaining members strictly.
  value rest = body;
  for (const char* key : {"preLoginMethod", "getTwoFactorMethodAnswer"})
    if (rest.has_field(key)) rest.erase(key);
  std::string err = checkKeys(rest, {{"user", JsonType::String, true},
                                     {"userType", JsonType::String, false},
                                     {"sso", JsonType::Boolean, false},
                                     {"ssoClientId", JsonType::String, false},
                                     {"ssoClientSecret", JsonType::String, false}});
  if (!err.empty()) return controlError(400, err);
  if (rest.has_field("sso")) answers.sso = rest.at("sso").as_bool();
  if (rest.has_field("ssoClientId")) answers.ssoClientId = rest.at("ssoClientId").as_string();
  if (rest.has_field("ssoClientSecret"))
    answers.ssoClientSecret = rest.at("ssoClientSecret").as_string();
  // Without "userType", the account is looked up as "USERNAME".
  const std::string userType =
      rest.has_field("userType") ? rest.at("userType").as_string() : std::string("USERNAME");
  if (!service_.setAccountAnswers(userType, rest.at("user").as_string(), answers))
    return controlError(404, "no such account");
  return controlAnswer(200, ok());
}

HttpResponse ControlInterface::handle(const HttpRequest& req) {
  // The caller is checked before the body is parsed, so a client off loopback learns nothing about
  // its request.
  if (!req.fromLoopback)
    return controlError(403, "the control interface answers loopback clients only");
  // A GET, or a POST without a body, leaves an empty object, which passes every checkKeys call
  // whose rules are all optional.
  value body = value::object();
  if (req.method == "POST" && !req.body.empty()) {
    try {
      body = value::parse(req.body);
    } catch (const std::exception&) {
      return controlError(400, "the body is not JSON");
    }
    if (!body.is_object()) return controlError(400, "the body must be a JSON object");
  }
  const std::string& p = req.path;
  const bool get = req.method == "GET", post = req.method == "POST";

  if (get && p == "/control/otp") {
    // A malformed waitMs is refused, while an absent one means 0. Each filter that is not in the
    // query is passed as an empty string.
    const std::optional<int> waitMs = queryInteger(req.queryValue("waitMs"));
    if (!waitMs) return controlError(400, "\"waitMs\" must be an integer");
    auto otp = service_.lastOtp(OtpQuery{req.queryValue("credentialID"), req.queryValue("user"),
                                         req.queryValue("purpose"), req.queryValue("target")},
                                *waitMs);
    if (!otp) return controlError(404, "no OTP that fits was sent");
    value v = value::object();
    v["credentialID"] = value::string(otp->credentialID);
    v["user"] = value::string(otp->user);
    v["purpose"] = value::string(otp->purpose);
    v["target"] = value::string(otp->target);
    v["sentTo"] = value::string(otp->sentTo);
    v["otp"] = value::string(otp->otp);
    v["requestID"] = value::string(otp->requestID);
    v["subject"] = value::string(otp->subject);
    v["message"] = value::string(otp->message);
    return controlAnswer(200, v);
  }
  if (get && p == "/control/mobile") {
    value v = value::object();
    v["pending"] = service_.pendingMobile();
    return controlAnswer(200, v);
  }
  // Both paths share one handler; the first argument is true for confirm and false for decline.
  if (post && (p == "/control/mobile/confirm" || p == "/control/mobile/decline")) {
    std::string err =
        checkKeys(body, {{"waitMs", JsonType::Integer, false}, {"id", JsonType::String, false}});
    if (!err.empty()) return controlError(400, err);
    int waitMs = body.has_field("waitMs") ? body.at("waitMs").as_integer() : 0;
    auto id =
        service_.resolveMobile(p == "/control/mobile/confirm", waitMs,
                               body.has_field("id") ? body.at("id").as_string() : std::string());
    if (!id) return controlError(404, "no mobile-app request is pending");
    value v = value::object();
    v["id"] = value::string(*id);
    return controlAnswer(200, v);
  }
  if (get && p == "/control/qr") {
    auto qr = service_.qrLogin(req.queryValue("qrCodeUUID"));
    if (!qr) return controlError(404, "no QR-code login was requested");
    // Indexed by the state's integer value, so this array's order must stay that of the state
    // enumeration.
    static const char* const kStates[] = {"pending", "confirmed", "expired"};
    value v = value::object();
    v["qrCodeUUID"] = value::string(qr->qrCodeUUID);
    v["responseID"] = value::string(qr->responseID);
    v["content"] = value::string(qr->content);
    v["width"] = value::number(qr->width);
    v["height"] = value::number(qr->height);
    v["state"] = value::string(kStates[static_cast<int>(qr->state)]);
    return controlAnswer(200, v);
  }
  if (post && (p == "/control/qr/confirm" || p == "/control/qr/expire")) {
    std::string err = checkKeys(
        body, {{"qrCodeUUID", JsonType::String, false}, {"user", JsonType::String, false}});
    if (!err.empty()) return controlError(400, err);
    const std::string uuid =
        body.has_field("qrCodeUUID") ? body.at("qrCodeUUID").as_string() : std::string();
    // confirm passes the user, or an empty string without "user", and expire passes only the UUID.
    // A missing "qrCodeUUID" is passed as an empty string.
    const bool done =
        p == "/control/qr/confirm"
            ? service_.confirmQrLogin(
                  uuid, body.has_field("user") ? body.at("user").as_string() : std::string())
            : service_.expireQrLogin(uuid);
    if (!done) return controlError(404, "no such pending QR-code login (or account)");
    return controlAnswer(200, ok());
  }
  if (post && p == "/control/account") return accountAnswers(body);
  if (get && p == "/control/idp") {
    value v = value::object();
    v["activity"] = service_.identityProvider().activity();
    return controlAnswer(200, v);
  }
  if (post && p == "/control/idp/sign-in") {
    std::string err = checkKeys(body, {{"password", JsonType::String, true}});
    if (!err.empty()) return controlError(400, err);
    service_.identityProvider().armSignIn(body.at("password").as_string());
    return controlAnswer(200, ok());
  }
  if (post && p == "/control/fail") return inject(body);
  if (get && p == "/control/log") {
    // Held for the whole walk, so no request is recorded, and no answer noted, while the list is
    // built.
    std::lock_guard<std::mutex> lock(mutex_);
    value list = value::array();
    size_t i = 0;
    for (const auto& entry : log_) {
      const HttpRequest& r = entry.request;
      value headers = value::array();
      size_t j = 0;
      for (const auto& h : r.headers) {
        value pair = value::array();
        pair[0] = value::string(h.first);
        pair[1] = value::string(h.second);
        headers[j++] = pair;
      }
      value o = value::object();
      o["method"] = value::string(r.method);
      // The log's "path" is taken from r.target, not from r.path.
      o["path"] = value::string(r.target);
      o["headers"] = headers;
      o["body"] = value::string(r.body);
      o["connection"] = value::number(r.connection);
      // "answer" appears only once recordAnswer has been called for the entry.
      if (entry.answer) {
        value answer = value::object();
        answer["bytesWritten"] = value::number(static_cast<uint64_t>(entry.answer->bytes));
        answer["whole"] = value::boolean(entry.answer->whole);
        o["answer"] = answer;
      }
      list[i++] = o;
    }
    value v = value::object();
    v["requests"] = list;
    return controlAnswer(200, v);
  }
  if (post && p == "/control/log/clear") {
    std::lock_guard<std::mutex> lock(mutex_);
    // logged_ is kept, so later entries keep counting on. recordAnswer for a request logged before
    // the clear finds no entry.
    log_.clear();
    return controlAnswer(200, ok());
  }
  if (post && p == "/control/connections/close-idle") {
    value v = value::object();
    // Gives 0 when no closer was set with setIdleConnectionCloser.
    v["closed"] = value::number(closeIdle_ ? closeIdle_() : 0);
    return controlAnswer(200, v);
  }
  if (post && p == "/control/pin") {
    std::string err = checkKeys(
        body, {{"credentialID", JsonType::String, true}, {"pin", JsonType::String, true}});
    if (!err.empty()) return controlError(400, err);
    if (!service_.setPin(body.at("credentialID").as_string(), body.at("pin").as_string()))
      return controlError(404, "unknown credentialID");
    return controlAnswer(200, ok());
  }
  if (post && p == "/control/expire-tokens") {
    service_.expireAccessTokens();
    return controlAnswer(200, ok());
  }
  // Any other method and path pair ends here. GET /control/fail, for example, is a 404, since only
  // POST is served there.
  return controlError(404, "unknown control call " + req.method + " " + p);
}

namespace {

// The request as an error answer of some services repeats it: headers and body under ordinary
// keys, the body also in the description.
value echoOf(const HttpRequest& request, int error) {
  std::string headers;
  // The headers are flattened into one text of "Name: value\r\n" lines, in the request's order.
  for (const auto& [name, text] : request.headers) headers += name + ": " + text + "\r\n";
  value received;
  received["headers"] = value::string(headers);
  received["body"] = value::string(request.body);
  value v;
  v["error"] = value::number(error);
  // The request body appears twice: under "received" and after the text in errorDescription.
  v["errorDescription"] = value::string("Request refused: " + request.body);
  v["received"] = received;
  return v;
}

}  // namespace

// The branches are tested in a fixed order: close, echo, oversize, status, malformed, error,
// override, then a pure delay. inject lets only one kind through, so the order matters only for
// echoRequest, which takes precedence over the httpStatus or error it comes with. Every branch
// keeps the failure's delay and chunked flag.
HttpResponse applyFailure(const InjectedFailure& f, const HttpResponse& normal,
                          const HttpRequest& request) {
  HttpResponse r;
  r.delayMs = f.delayMs;
  r.chunked = f.chunked;
  if (f.closeConnection) {
    r.closeWithoutAnswer = true;
  } else if (f.echoRequest) {
    // An echo with only an error answers 200. An echo with only an httpStatus reports result code
    // 3001.
    r.status = f.httpStatus != 0 ? f.httpStatus : 200;
    r.body = echoOf(request, f.error.value_or(3001)).serialize();
  } else if (f.oversizeBody != 0) {
    // Made in one piece: a body of hundreds of megabytes is not copied on its way out.
    const std::string head = R"({"error":0,"padding":")";
    // head is 22 bytes and the closing "} adds 2. oversizeBody 1000 gives 976 padding bytes and
    // exactly 1000 in all. A size of 24 or less still pads 1 byte, giving 25, which is at least
    // the size asked for.
    const size_t padding = f.oversizeBody > head.size() + 2 ? f.oversizeBody - head.size() - 2 : 1;
    r.body.reserve(head.size() + padding + 2);
    r.body.append(head).append(padding, 'x').append("\"}");
  } else if (f.httpStatus != 0) {
    r.status = f.httpStatus;
    r.contentType = "text/plain";
    r.body = "injected failure\n";
  } else if (f.malformedBody) {
    r.body = "{\"error\": 0, \"errorDescription\": ";  // cut off: not JSON
  } else if (f.error) {
    // The extra fields are copied first, so "error" always overwrites a field of that name. A
    // given "errorDescription" is kept; only an absent one gets the default text.
    value v = f.fields.is_object() ? f.fields : value::object();
    v["error"] = value::number(*f.error);
    if (!v.has_field("errorDescription")) v["errorDescription"] = value::string("Injected failure");
    r.body = v.serialize();
  } else if (f.overrideError) {
    // The normal answer is kept whole: status, headers and body. Only "error" is replaced, and
    // only when the body parses as a JSON object; any other body goes out unchanged.
    r = normal;
    r.delayMs = f.delayMs;
    r.chunked = f.chunked;
    try {
      value v = value::parse(normal.body);
      if (v.is_object()) {
        v["error"] = value::number(*f.overrideError);
        r.body = v.serialize();
      }
    } catch (const std::exception&) {
    }
  } else {
    // A pure delay, with or without chunked sending: the normal answer, only later.
    r = normal;
    r.delayMs = f.delayMs;
    r.chunked = f.chunked;
  }
  return r;
}

}  // namespace rsspsim
