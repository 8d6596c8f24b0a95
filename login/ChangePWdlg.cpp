/*
 * Builds and runs the reset-password dialog. loadWindow lays out three labelled fields and two
 * buttons, and windowDidLoad fills in their texts, limits the code field to digits and centres the
 * window. runModal then blocks in an application-modal run. OK passes the three field texts to the
 * shared reset check: it either shows the refusal over the dialog and keeps the run open, or ends
 * the run with 1. Cancel ends it with 0, and both ends go through done().
 */
#include "login/ChangePWdlg.h"

#include <QDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "login/forgot_password_flow.h"
#include "login/window_parts.h"
#include "platform/appkit/modal.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"
#include "session/OnlyIntegerValueFormatter.h"

namespace {

using login::named;
using login::qtext;

// The run ends through the two buttons only: Escape and the close box do nothing.
class ButtonsOnlyDialog : public QDialog {
 public:
  using QDialog::QDialog;
  // QDialog sends the Escape key and the close box to reject(), so this empty body swallows both.
  // Without it the run could end with code 0 although Cancel was never clicked.
  void reject() override {}
};

constexpr int kFieldWidth = 260;

}  // namespace

ChangePWdlg::ChangePWdlg() = default;
ChangePWdlg::~ChangePWdlg() = default;

std::unique_ptr<QWidget> ChangePWdlg::loadWindow() {
  auto window = std::make_unique<ButtonsOnlyDialog>();
  window->setObjectName(QStringLiteral("ChangePWdlg"));
  // CustomizeWindowHint with only WindowTitleHint keeps the title bar but leaves out the frame's
  // close, minimise and maximise buttons.
  window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window->setStyleSheet(QStringLiteral("QPushButton { padding: 5px 16px; }"));

  auto* root = new QVBoxLayout(window.get());
  root->setContentsMargins(24, 20, 24, 18);
  root->setSpacing(18);

  auto* form = new QFormLayout;
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(12);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Creates a label and a line edit as children of the window, stores them in the given outlets
  // and adds them as one form row; secure fields echo as password characters.
  auto addRow = [&](QPointer<QLabel>& label, const char* labelName, QPointer<QLineEdit>& field,
                    const char* fieldName, bool secure) {
    label = login::fieldLabel(window.get(), labelName);
    field = named(new QLineEdit(window.get()), fieldName);
    field->setMinimumWidth(kFieldWidth);
    if (secure) field->setEchoMode(QLineEdit::Password);
    form->addRow(label, field);
  };
  addRow(txtOTPCode_, "txtOTPCode", tfOTPCode_, "tfOTPCode", false);
  addRow(txtNewPw_, "txtNewPw", tfNewPw_, "tfNewPw", true);
  addRow(txtConfirmNewPw_, "txtConfirmNewPw", tfConfirmNewPw_, "tfConfirmNewPw", true);
  root->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnCancel_ = login::dialogButton(window.get(), "btnCancel", false);
  buttons->addWidget(btnCancel_);
  btnOK_ = login::dialogButton(window.get(), "btnOK", true);
  buttons->addWidget(btnOK_);
  root->addLayout(buttons);

  connect(btnOK_, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel_, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  return window;
}

void ChangePWdlg::windowDidLoad() {
  window()->setWindowTitle(qtext("_RESETPW_TITTLE_"));
  txtOTPCode_->setText(qtext("_RESETPW_OTPCODE_"));
  txtNewPw_->setText(qtext("_PW_NEWPW_"));
  txtConfirmNewPw_->setText(qtext("_PW_CONF_NEWPW_"));
  btnOK_->setText(qtext("_BTN_OK_"));
  btnCancel_->setText(qtext("_BTN_CANCEL_"));
  // The validator is parented to the code field, so it is deleted with that field.
  tfOTPCode_->setValidator(new OnlyIntegerValueFormatter(tfOTPCode_));

  // Centred on the screen.
  QWidget* dialog = window();
  dialog->adjustSize();
  // adjustSize runs first so the final size is known. The window's centre then goes onto the
  // centre of the primary screen's available area; for example, with a 1440 x 900 area at (0,0)
  // and a 400 x 200 dialog, the move is (720,450) - (199,99) = (521,351). With no primary screen
  // the window stays where it is.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
}

int ChangePWdlg::runModal() {
  auto* dialog = static_cast<QDialog*>(window());
  dialog->setWindowModality(Qt::ApplicationModal);
  // The result is reset to 0, the Cancel code, before every run.
  dialog->setResult(0);
  return appkit::runModalDialog(*dialog);
}

void ChangePWdlg::btnOKClick(QObject*) {
  // resetFieldsRefusal returns a message key for the first field that fails, or null when all
  // pass; the key is localized only when it is shown.
  const char* refusal =
      login::resetFieldsRefusal(tfOTPCode_->text().toStdString(), tfNewPw_->text().toStdString(),
                                tfConfirmNewPw_->text().toStdString());
  if (refusal != nullptr) {
    AppDelegate::sharedAppDelegate()->showMessage(foundation::localizedString(refusal), window());
    return;  // the run goes on
  }
  stopModalWithCode(1);
}

void ChangePWdlg::btnCancelClick(QObject*) { stopModalWithCode(0); }

void ChangePWdlg::stopModalWithCode(int code) {
  // done() ends exec() with the code and hides the window.
  static_cast<QDialog*>(window())->done(code);
}
