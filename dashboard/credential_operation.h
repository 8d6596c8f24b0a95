#pragma once
// What the dashboard's operations on one credential share (passphrase change and reset,
// authorisation e-mail and phone change): their input alerts, the request for the selected
// credential from the window's configuration copy, the call, and the messages of the service's
// answers that end an operation. The account page makes its calls and counts its messages with
// the same post and localizedCount.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/alert.h"
// cpprest after Qt: its U() macro breaks Qt's templates.
#include "Utils/config_records.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"

class Dashboarddlg;
class QLineEdit;
class QWidget;

namespace credential_operation {

// The answer of an input alert's OK button (Cancel is added first).
constexpr int kInputOK = 1001;

enum class FieldKind {
  Secure,  // a passphrase: typed text hidden
  Code,    // a one-time code: integer text only
  Text,    // plain text
  Shown,   // a value shown, neither editable nor selectable
};

// One row pair of an input alert: a label with the localised key, then a field.
struct InputRow {
  std::string labelKey;
  std::string fieldName;  // the field's objectName
  FieldKind kind = FieldKind::Text;
  std::string text;  // the field's starting text
};

// A fresh input alert: window title and message text, the rows stacked 300 points wide with
// 8 points between them, "_BTN_CANCEL_" then "_BTN_OK_", informational. Every editable field is
// the next key view of the one before (the last leads back to the first) and the first editable
// field has the focus when the alert opens. Code fields share one integer formatter.
struct InputAlert {
  std::unique_ptr<appkit::Alert> alert;
  std::vector<QLineEdit*> fields;  // in the order of the rows
  // Runs the alert modally; the text of each field when OK was pressed, else nullopt.
  std::optional<std::vector<std::string>> run(QWidget* parent);
};
InputAlert makeInputAlert(const std::string& titleKey, const std::string& messageKey,
                          const std::vector<InputRow>& rows);

// A fresh request for `cert`: the language, relying party and access token of the window's
// configuration copy (the default token type "Bearer"), credentialID = the agreement's UUID.
RsspRequest credentialRequest(const ServiceInfo& cfgInfo, const CertInfo& cert);

// POSTs `body` to `path` with the Bearer headers of `request` and parses the answer; nullopt
// when no answer came (the call has logged why) or an exception stopped the call, which is
// logged and its text shown as a sheet on `window`.
std::optional<RsspResponse> post(const ServiceInfo& cfgInfo, RsspRequest& request,
                                 const std::string& path, const web::json::value& body,
                                 const std::string& logTag, QWidget* window);

// A localised format with one integer argument ("_TEMP_BLOCK_", "_INVALID_OTPCODE_", …).
std::string localizedCount(const std::string& formatKey, int32_t value);

// Sheets on the dashboard window that end an operation: a text, the lockout message with the
// answer's tempLockoutDuration, or the service's errorDescription (also logged as "Error
// Message").
void showSheet(const std::string& text, QWidget* window);
void showTemporaryBlock(const RsspResponse& answer, QWidget* window);
void showServiceError(const RsspResponse& answer, QWidget* window);
// The lockout message for a temporary block, else the service's errorDescription.
void showFailure(const RsspResponse& answer, QWidget* window);

// The answer of a first step that asks the service to send codes: its responseID after result
// 0, once `sentKey` was shown; nullopt after no answer (nothing shown) or another result, shown
// by showFailure when `toldBlocks`, else as the service's errorDescription.
std::optional<std::string> codesSent(Dashboarddlg& dashboard,
                                     const std::optional<RsspResponse>& answer,
                                     const std::string& sentKey, bool toldBlocks);

// The answer of an operation's final step; true when its dialog comes again. Result 0 runs
// `onSuccess` and shows `okKey` as a sheet; 1004 shows `wrongKey` with remainingCounter and asks
// again; any other result is shown by showFailure; no answer ends the operation silently.
bool askAgainAfter(Dashboarddlg& dashboard, const std::optional<RsspResponse>& answer,
                   const std::string& okKey, const std::string& wrongKey,
                   const std::function<void()>& onSuccess = {});

}  // namespace credential_operation
