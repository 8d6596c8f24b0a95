// Prompted credential authorisation: the PIN window, then credentials/authorize for a stored
// certificate with the caller's code; the progress overlay's task and hidden callback.
#include <QEventLoop>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "login/PINdlg.h"
#include "platform/appkit/window_controller.h"
#include "platform/foundation/log.h"
#include "session/application_thread.h"
#include "session/local_wait.h"
// Qt before cpprest, which these bring in: cpprest's U() macro breaks Qt's templates.
#include "Utils/config_file.h"
#include "Utils/rssp_operations.h"
#include "Utils/system_info.h"
#include "session/AppDelegate.h"
#include "session/flow_support.h"
#include "session/manager_rest.h"

QPointer<PINdlg> dlgPIN;

namespace {

void logLine(const std::string& line) { foundation::writeSystemLog("[QeltToken] - " + line); }

// The answer of one PIN window, handed from the main thread to the thread that waits for it.
class PinAnswer {
 public:
  // Main thread: the window was answered (or went away, which counts as an empty answer).
  void deliver(const std::string& pin) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (answered_) return;
      answered_ = true;
      pin_ = pin;
    }
    wake_.notify_all();
    mainWait_.wake();
  }
  // Any thread but the main one: blocks until the answer came.
  std::string waitOnWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return answered_; });
    return pin_;
  }
  // Main thread: turns the event loop (user input included: the PIN is typed meanwhile) until
  // the answer came. A quit ends the wait unanswered.
  std::string waitOnMain() {
    mainWait_.run([this] { return answered(); }, QEventLoop::AllEvents);
    return pin();
  }

 private:
  bool answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }
  std::string pin() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pin_;
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool answered_ = false;  // guarded by mutex_
  std::string pin_;        // guarded by mutex_
  LocalWait mainWait_;     // the main thread's wait, when it waits
};

// Main thread: a new PIN window becomes the current one (the previous one is released) and comes
// to the front; its answer, or its end without one, goes to `answer`.
void openPinWindow(const std::shared_ptr<PinAnswer>& answer) {
  auto* dlg = new PINdlg();
  PINdlg* previous = dlgPIN.data();
  dlgPIN = dlg;
  if (previous != nullptr) previous->deleteLater();
  dlg->setFlag(0);

  QObject::connect(dlg, &PINdlg::answered, dlg, [dlg, answer] {
    if (dlg->flag() != 0) answer->deliver(dlg->PIN_nsPIN()->text().toStdString());
  });
  QObject::connect(dlg, &QObject::destroyed, [answer] { answer->deliver(std::string()); });

  appkit::queueOnMain([window = QPointer<PINdlg>(dlg)] {
    logLine("{getPIN} 2");
    if (window) window->makeKeyAndOrderFront();
  });
}

}  // namespace

void AppDelegate::getPIN(const std::function<void(const std::string&)>& completion) {
  logLine("{getPIN}");
  auto answer = std::make_shared<PinAnswer>();
  std::string pin;
  if (onApplicationThread()) {
    // Served here rather than refused: the window is answered inside a local event loop.
    openPinWindow(answer);
    pin = answer->waitOnMain();
  } else {
    appkit::queueOnMain([answer] { openPinWindow(answer); });
    pin = answer->waitOnWorker();
  }
  logLine("{getPIN} 3");
  if (completion) completion(pin);
}

void AppDelegate::authOperate(const std::string& code, const std::string& thumbprint,
                              const std::function<void(const RsspResponse&)>& completion) {
  logLine("{authOperate}");
  // The typed text is used for nothing, and never logged.
  getPIN([](const std::string&) { logLine("{finished}"); });
  logLine("{continue}");

  RsspResponse response;
  try {
    ServiceInfo local;
    loadConfig(local);
    if (local._certs.certs.empty()) {
      logLine("{authOperate} certificate list is empty");
      return;
    }
    const auto& certs = local._certs.certs;
    const auto cert = std::find_if(certs.begin(), certs.end(), [&](const CertInfo& stored) {
      return stored.thumbprint == thumbprint;
    });
    if (cert == certs.end()) {
      logLine("{authOperate} certificate not found");
      return;
    }

    RsspRequest request = sessionRequest(local);
    request.credentialID = cert->agreementUUID;
    request.numSignatures = cert->MaxAllow == 0 ? -1 : cert->MaxAllow;
    request.authorizeCode = code;
    request.clientInfo.macAddr = getMACAddress();
    const web::json::value answer =
        managerRestPost(local, bearerHeaders(request), request.authorizePath,
                        genAuthorizeBody(request), {RestLogStyle::Extension, "authorize", false});
    if (answer.is_null()) return;

    parse_response_json(response, answer);
    if (response.error != 0 && response.error != 1018)
      logLine("Error Message {authorize}: " + response.errorDescription);
  } catch (const std::exception& e) {
    logLine("exception {authorize}: " + std::string(e.what()));
  }
  if (completion) completion(response);
}

void AppDelegate::signOperate(QObject*, QObject*, QObject*,
                              const std::function<void(const RsspResponse&)>&) {}

void AppDelegate::waitingIn() { std::this_thread::sleep_for(std::chrono::seconds(360)); }

void AppDelegate::hudWasHidden(QWidget*) {
  if (HUD) {
    HUD->hide();
    HUD->deleteLater();
  }
  HUD = nullptr;
}
