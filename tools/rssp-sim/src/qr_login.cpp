// QR-code login: the relying party asks for a one-off code, shows it, and polls for its result
// until the code is confirmed (through the control interface, as a phone would) or expires.
#include <algorithm>

#include "body_schema.h"
#include "qr_png.h"
#include "result_codes.h"
#include "rssp_service.h"

namespace rsspsim {
namespace {

using web::json::value;

// Result codes that getResult gives while the login is neither confirmed nor usable: not confirmed
// yet, or expired.
constexpr int kQrPending = 3035;
constexpr int kQrExpired = 3253;
// Largest width or height, in pixels, a client may ask for.
constexpr int kMaxQrSide = 2000;

}  // namespace

// Body errors give 1001 and are checked before the relying party, which gives 1002. The login gets
// two 32-hex identifiers, and the QR content embeds the UUID. The PNG is drawn before anything is
// stored, so a size too small for the code leaves no login behind.
HttpResponse RsspService::qrSendRequest(const HttpRequest& req, const value& body) {
  std::string err = checkKeys(body, {{"action", JsonType::String, true},
                                     {"clientInfo", JsonType::ObjectOrNull, true},
                                     {"format", JsonType::String, true},
                                     {"height", JsonType::Integer, true},
                                     {"lang", JsonType::String, true},
                                     {"profile", JsonType::String, true},
                                     {"relyingParty", JsonType::String, true},
                                     {"width", JsonType::Integer, true}});
  if (err.empty()) err = checkClientInfo(body);
  if (err.empty() && body.at("action").as_string() != "LOGIN") err = "\"action\" must be LOGIN";
  if (err.empty() && body.at("format").as_string() != "png") err = "\"format\" must be png";
  // Read only once checkKeys has confirmed both are integers.
  const int width = err.empty() ? body.at("width").as_integer() : 0;
  const int height = err.empty() ? body.at("height").as_integer() : 0;
  if (err.empty() && (width < 1 || height < 1 || width > kMaxQrSide || height > kMaxQrSide))
    err = "\"width\" and \"height\" must be 1 to 2000";
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  err = checkRelyingParty(req, body);
  if (!err.empty()) return errorAnswer(code::kRelyingPartyRefused, err);

  QrLogin qr;
  qr.qrCodeUUID = randomHex(16);
  qr.responseID = randomHex(16);
  qr.content = "qeltkit-sim-login:" + qr.qrCodeUUID;
  qr.width = width;
  qr.height = height;
  Bytes png = qrCodePng(qr.content, width, height);
  if (png.empty()) return errorAnswer(code::kInvalidRequest, "the size is too small for the code");
  std::lock_guard<std::mutex> lock(mutex_);
  // Appended at the back; findQrLogin searches from the back, so the newest login is found first.
  qrLogins_.push_back(qr);
  value v = successBody();
  v["qrCode"] = value::string(base64Encode(png));
  v["qrCodeUUID"] = value::string(qr.qrCodeUUID);
  v["responseID"] = value::string(qr.responseID);
  return jsonAnswer(v);
}

// A login is answered with its session once; after that its identifiers are unknown.
HttpResponse RsspService::qrGetResult(const HttpRequest& req, const value& body) {
  // The requestID a client sends must be the responseID that sendRequest gave it.
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"profile", JsonType::String, true},
                                     {"qrCodeUUID", JsonType::String, true},
                                     {"relyingParty", JsonType::String, true},
                                     {"requestID", JsonType::String, true}});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  err = checkRelyingParty(req, body);
  if (!err.empty()) return errorAnswer(code::kRelyingPartyRefused, err);
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string uuid = body.at("qrCodeUUID").as_string();
  // An empty UUID is refused here because findQrLogin would match the newest login with it.
  QrLogin* qr = uuid.empty() ? nullptr : findQrLogin(uuid);
  if (!qr || qr->responseID != body.at("requestID").as_string())
    return errorAnswer(code::kAuthorizationMismatch, "unknown requestID or qrCodeUUID");
  // A pending or expired login stays stored, so the client can keep polling.
  if (qr->state == QrLogin::State::Pending)
    return errorAnswer(kQrPending, "The QR code is not confirmed yet");
  if (qr->state == QrLogin::State::Expired)
    return errorAnswer(kQrExpired, "The QR code has expired");
  const size_t account = qr->account;
  // The index is recovered from the pointer's distance to the vector's start; after this erase,
  // both identifiers answer 1009.
  qrLogins_.erase(qrLogins_.begin() + (qr - qrLogins_.data()));
  return jsonAnswer(sessionAnswer(account));
}

// An empty qrCodeUUID matches the newest login; otherwise it returns the newest login with that
// UUID, or null. Callers hold mutex_.
QrLogin* RsspService::findQrLogin(const std::string& qrCodeUUID) {
  for (auto it = qrLogins_.rbegin(); it != qrLogins_.rend(); ++it)
    if (qrCodeUUID.empty() || it->qrCodeUUID == qrCodeUUID) return &*it;
  return nullptr;
}

// Returns a copy taken under mutex_, so later changes do not reach the caller.
std::optional<QrLogin> RsspService::qrLogin(const std::string& qrCodeUUID) {
  std::lock_guard<std::mutex> lock(mutex_);
  QrLogin* qr = findQrLogin(qrCodeUUID);
  if (!qr) return std::nullopt;
  return *qr;
}

bool RsspService::confirmQrLogin(const std::string& qrCodeUUID, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  QrLogin* qr = findQrLogin(qrCodeUUID);
  // Only a pending login can be confirmed, and only when the fixture has at least one account.
  if (!qr || qr->state != QrLogin::State::Pending || fixture_.accounts.empty()) return false;
  // An empty user confirms as the first fixture account; a named user must match an account
  // exactly.
  size_t account = 0;
  if (!user.empty()) {
    auto it = std::find_if(fixture_.accounts.begin(), fixture_.accounts.end(),
                           [&](const FixtureAccount& a) { return a.user == user; });
    if (it == fixture_.accounts.end()) return false;
    account = static_cast<size_t>(it - fixture_.accounts.begin());
  }
  qr->account = account;
  qr->state = QrLogin::State::Confirmed;
  return true;
}

// Only a pending login can expire; a confirmed one stays confirmed.
bool RsspService::expireQrLogin(const std::string& qrCodeUUID) {
  std::lock_guard<std::mutex> lock(mutex_);
  QrLogin* qr = findQrLogin(qrCodeUUID);
  if (!qr || qr->state != QrLogin::State::Pending) return false;
  qr->state = QrLogin::State::Expired;
  return true;
}

}  // namespace rsspsim
