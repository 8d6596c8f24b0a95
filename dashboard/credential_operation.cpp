/*
 * Builds the input alerts of the credential operations and reads the service's answers to them.
 * makeInputAlert adds the buttons and a label and field for each row; run gives back the field
 * texts only after OK. credentialRequest and post build the request and send it. codesSent reads
 * the answer of a first step, and askAgainAfter the answer of a final step. They end an operation
 * with a sheet through showSheet or showFailure, or with a message through Dashboarddlg::showMsg.
 * The usual order is alert, run, request, post, then one of the two answer readers.
 */
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
// Qt before cpprest, whose U() macro breaks Qt's templates.
#include "Utils/logging.h"
#include "dashboard/Dashboarddlg.h"
#include "dashboard/credential_operation.h"
#include "platform/appkit/alert.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"
#include "session/OnlyIntegerValueFormatter.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"

namespace credential_operation {

namespace {

constexpr int kRowWidth = 300;
constexpr int kRowHeight = 24;

// Tab and Backtab move through the alert's fields only, in a loop.
class KeyViewLoop : public QObject {
 public:
  // Fields are kept as QPointers, so a deleted field reads as null.
  KeyViewLoop(std::vector<QLineEdit*> fields, QObject* parent)
      : QObject(parent), fields_(fields.begin(), fields.end()) {
    for (const auto& field : fields_) field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Events that are not key presses pass on to the field.
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Tab && key != Qt::Key_Backtab) return false;
    const int count = static_cast<int>(fields_.size());
    for (int i = 0; i < count; ++i) {
      if (fields_[i] != watched) continue;
      // Example with 3 fields: Tab from index 2 gives (2+1)%3 = 0; Backtab from 0 gives (0+2)%3 =
      // 2.
      const int next = (i + (key == Qt::Key_Tab ? 1 : count - 1)) % count;
      if (fields_[next]) fields_[next]->setFocus(Qt::TabFocusReason);
      // Consuming the key keeps Qt's own focus chain from moving, even when the next field is
      // gone.
      return true;
    }
    return false;
  }

 private:
  std::vector<QPointer<QLineEdit>> fields_;
};

std::string L(const std::string& key) { return foundation::localizedString(key); }

}  // namespace

std::optional<std::vector<std::string>> InputAlert::run(QWidget* parent) {
  // Cancel, or any other answer than kInputOK, gives nullopt.
  if (alert->runModal(parent) != kInputOK) return std::nullopt;
  std::vector<std::string> texts;
  // Texts follow the order of the rows, and Shown fields are included.
  for (QLineEdit* field : fields) texts.push_back(field->text().toStdString());
  return texts;
}

InputAlert makeInputAlert(const std::string& titleKey, const std::string& messageKey,
                          const std::vector<InputRow>& rows) {
  InputAlert input;
  input.alert = std::make_unique<appkit::Alert>();
  appkit::Alert& alert = *input.alert;
  alert.windowTitle = L(titleKey);
  alert.messageText = L(messageKey);
  alert.style = appkit::Alert::Style::Informational;
  alert.addButton(L("_BTN_CANCEL_"));
  alert.addButton(L("_BTN_OK_"));

  OnlyIntegerValueFormatter* codeFormatter = nullptr;
  std::vector<QLineEdit*> loop;
  for (const InputRow& row : rows) {
    QLabel* label = alert.addAccessoryLabel(L(row.labelKey));
    label->setFixedWidth(kRowWidth);
    label->setMinimumHeight(kRowHeight);
    label->setWordWrap(true);  // a long translation takes a second line instead of being cut

    const bool secure = row.kind == FieldKind::Secure;
    QLineEdit* field = alert.addAccessoryField(row.fieldName, secure);
    field->setFixedWidth(kRowWidth);
    field->setMinimumHeight(kRowHeight);
    field->setText(QString::fromStdString(row.text));
    // Centres the field in the accessory view's layout.
    alert.accessoryView()->layout()->setAlignment(field, Qt::AlignHCenter);
    if (row.kind == FieldKind::Code) {
      // A single formatter, parented to the first code field, serves every code field, so its
      // lifetime follows that field.
      if (codeFormatter == nullptr) codeFormatter = new OnlyIntegerValueFormatter(field);
      field->setValidator(codeFormatter);
    }
    // Shown fields stay out of the Tab loop but are still in input.fields.
    if (row.kind == FieldKind::Shown) {
      field->setReadOnly(true);
      field->setFocusPolicy(Qt::NoFocus);
      field->setAttribute(Qt::WA_TransparentForMouseEvents);  // nothing to select
    } else {
      loop.push_back(field);
    }
    input.fields.push_back(field);
  }
  if (!loop.empty()) {
    // The loop object is parented to the first editable field and is deleted with it.
    new KeyViewLoop(loop, loop.front());
    alert.setInitialFirstResponder(loop.front());
  }
  return input;
}

RsspRequest credentialRequest(const ServiceInfo& cfgInfo, const CertInfo& cert) {
  RsspRequest request = bearerRequest(cfgInfo);
  // The credential is named by the certificate's agreementUUID.
  request.credentialID = cert.agreementUUID;
  return request;
}

std::optional<RsspResponse> post(const ServiceInfo& cfgInfo, RsspRequest& request,
                                 const std::string& path, const web::json::value& body,
                                 const std::string& logTag, QWidget* window) {
  // Through the QPointer, the error callback gets null instead of a dangling pointer if the window
  // is deleted first.
  QPointer<QWidget> sheetWindow(window);
  return postAndParse(cfgInfo, bearerHeaders(request), path, body, logTag,
                      [sheetWindow](const std::string& text) { showSheet(text, sheetWindow); });
}

std::string localizedCount(const std::string& formatKey, int32_t value) {
  // The integer is turned into decimal text and filled into the localised format.
  return foundation::formatLocalized(L(formatKey), {std::to_string(value)});
}

void showSheet(const std::string& text, QWidget* window) {
  // Without an app delegate nothing is shown.
  if (AppDelegate* delegate = AppDelegate::sharedAppDelegate()) delegate->showMessage(text, window);
}

void showTemporaryBlock(const RsspResponse& answer, QWidget* window) {
  showSheet(localizedCount("_TEMP_BLOCK_", answer.tempLockoutDuration), window);
}

void showServiceError(const RsspResponse& answer, QWidget* window) {
  showSheet(loggedErrorDescription(answer.errorDescription), window);
}

void showFailure(const RsspResponse& answer, QWidget* window) {
  if (isTemporaryBlock(answer.error))
    showTemporaryBlock(answer, window);
  else
    showServiceError(answer, window);
}

std::optional<std::string> codesSent(Dashboarddlg& dashboard,
                                     const std::optional<RsspResponse>& answer,
                                     const std::string& sentKey, bool toldBlocks) {
  // No answer means the call has already logged why; nothing is shown here.
  if (!answer) return std::nullopt;
  if (answer->error != 0) {
    // With toldBlocks a temporary block gets the lockout message; without it, every error shows
    // errorDescription.
    if (toldBlocks)
      showFailure(*answer, dashboard.window());
    else
      showServiceError(*answer, dashboard.window());
    return std::nullopt;
  }
  // Success is shown as a dashboard message, not as a sheet.
  dashboard.showMsg(L(sentKey), std::nullopt);
  return answer->responseID;
}

bool askAgainAfter(Dashboarddlg& dashboard, const std::optional<RsspResponse>& answer,
                   const std::string& okKey, const std::string& wrongKey,
                   const std::function<void()>& onSuccess) {
  if (!answer) return false;
  if (answer->error == 0) {
    // onSuccess runs before the success sheet.
    if (onSuccess) onSuccess();
    showSheet(L(okKey), dashboard.window());
    return false;
  }
  // Result 1004 shows wrongKey with remainingCounter and returns true, so the caller opens its
  // dialog again.
  if (answer->error == 1004) {
    dashboard.showMsg(localizedCount(wrongKey, answer->remainingCounter), std::nullopt);
    return true;
  }
  // Any other nonzero result ends the operation.
  showFailure(*answer, dashboard.window());
  return false;
}

}  // namespace credential_operation
