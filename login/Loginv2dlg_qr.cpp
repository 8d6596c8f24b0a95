// The login window's QR-code tab: the service hands out a one-off code, the window shows it and
// asks every 3.0 seconds whether it was confirmed; a confirmation logs the user in. One poll chain
// runs at a time, and it ends when the window closes or another tab is selected.
#include "login/Loginv2dlg.h"
// Qt (through the window) before cpprest, whose U() macro breaks Qt's templates.

#include <cpprest/http_msg.h>

#include <QByteArray>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <stdexcept>

#include "Utils/config_file.h"
#include "Utils/request_bodies.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"
#include "Utils/system_info.h"
#include "login/window_parts.h"
#include "platform/appkit/image.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"

namespace {

constexpr int kQRPollMs = 3000;
constexpr int kQRTabSide = 300;
constexpr int kQRReloadSide = 200;

using login::qtext;

// The PNG of a code's answer: empty without one; an error when the text is not base64.
QPixmap decodeQRImage(const std::string& base64) {
  QPixmap image;
  if (base64.empty()) return image;
  const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                    QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) throw std::runtime_error("qrCode is not valid base64");
  image.loadFromData(*bytes, "PNG");  // bytes that are no image leave it empty
  return image;
}

// The notice under a fresh code: black, or white under the dark interface style.
QString freshNoticeStyle() {
  const bool dark = foundation::UserDefaults::standard().string("AppleInterfaceStyle") == "Dark";
  return dark ? QStringLiteral("color: rgb(255, 255, 255);")
              : QStringLiteral("color: rgb(0, 0, 0);");
}

}  // namespace

void Loginv2dlg::tabViewdidSelectTabViewItem(QTabWidget*, QWidget* item) {
  if (item != nullptr && item->objectName() == QLatin1String("loginWithQRScanner")) {
    polling_ = true;
    btnLogin_->setHidden(true);
    requestQRCode(kQRTabSide);
  } else {
    btnLogin_->setHidden(false);
    stopQRPolls();
  }
}

void Loginv2dlg::qrClick(QObject*) {
  if (!allowClick_) return;
  requestQRCode(kQRReloadSide);
}

bool Loginv2dlg::eventFilter(QObject* watched, QEvent* event) {
  // Closed, or hidden by the program; a window the desktop minimises keeps polling.
  if (isWindowLoaded() && watched == window() && event->type() == QEvent::Hide &&
      !event->spontaneous())
    stopQRPolls();
  return appkit::WindowController::eventFilter(watched, event);
}

void Loginv2dlg::stopQRPolls() {
  polling_ = false;
  if (qrPollTimer_) qrPollTimer_->stop();
}

void Loginv2dlg::scheduleQRPoll() {
  if (!qrPollTimer_) {
    qrPollTimer_ = new QTimer(this);
    qrPollTimer_->setSingleShot(true);
    qrPollTimer_->setInterval(kQRPollMs);
    QObject::connect(qrPollTimer_, &QTimer::timeout, this, [this] { getQRResponse(); });
  }
  qrPollTimer_->start();  // one timer: a poll still scheduled is replaced, never doubled
}

void Loginv2dlg::requestQRCode(int side) {
  alertingExceptions([&] {
    ServiceInfo local;
    loadConfig(local);
    RsspRequest request = relyingPartyRequest(local);
    request.width = side;
    request.height = side;
    request.clientInfo.macAddr = getMACAddress();
    const auto answer =
        postForResponse(local, ssl2Headers(request), request.qrSendRequestPath,
                        get_LoginQR_sendReqBody(request), "get_LoginQR_sendReqBody");
    if (!answer) return;  // already logged by the call; the tab stays as it was
    const RsspResponse& response = *answer;
    if (response.error != 0) {
      alertForError(response);
      return;
    }
    qrView_->setPixmap(decodeQRImage(response.qrCode));
    qrCodeUUID_ = response.qrCodeUUID;
    responseID_ = response.responseID;
    ++qrChain_;  // polls of an earlier code end here

    qrNotice_->setText(qtext("_QR_MSG_"));
    qrNotice_->setStyleSheet(freshNoticeStyle());
    txtReload_->setHidden(true);
    allowClick_ = false;
    btnReload_->setHidden(true);
    scheduleQRPoll();
  });
}

void Loginv2dlg::showQRExpired() {
  qrView_->setPixmap(appkit::imageNamed("refresh.png"));
  allowClick_ = true;
  btnReload_->setHidden(false);
  qrNotice_->setText(qtext("_QR_EXPIRED_"));
  qrNotice_->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
  txtReload_->setHidden(false);
}

void Loginv2dlg::getQRResponse() {
  // This poll is the chain's next step: a poll still scheduled must not run beside it.
  if (qrPollTimer_) qrPollTimer_->stop();
  const uint64_t chain = qrChain_;
  alertingExceptions([&] {
    ServiceInfo local;
    loadConfig(local);
    RsspRequest request = relyingPartyRequest(local);
    request.requestID = responseID_;
    request.qrCodeUUID = qrCodeUUID_;
    const auto answer = postForResponse(local, ssl2Headers(request), request.qrGetResultPath,
                                        get_LoginQR_getResultBody(request),
                                        "get_LoginQR_getResultBody", AnswerNeeds::session);
    if (!answer) return;
    const RsspResponse& response = *answer;
    // While this poll was under way a new code may have been shown: the answer is about a code
    // no longer on show, so it changes nothing on the tab and schedules nothing. A confirmation
    // still logs in, since the user did confirm.
    const bool current = chain == qrChain_;
    switch (response.error) {
      case 3035:
      case 3037:
        if (polling_ && current) scheduleQRPoll();
        return;
      case 3253:
      case 3254:
        if (current) showQRExpired();
        return;
      case 0:
        // The session goes into the file only; the dashboard closes this window once the
        // credentials are loaded.
        completeLogin(local, response, false);
        return;
      default:
        if (current) alertForError(response);
        return;
    }
  });
}
