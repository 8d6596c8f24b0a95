/*
 * Builds and drives the PIN prompt. loadWindow lays out the title, the masked field and the
 * buttons and wires them; windowDidLoad fills in the localised texts and puts the flag back to
 * waiting; the two click handlers set the flag, close the window and emit answered. The flag is
 * always set before close(), so if closing raises rejected, the handler finds it nonzero and does
 * not answer a second time.
 */
#include "login/PINdlg.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "login/window_parts.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"

using login::dialogButton;
using login::named;
using login::qtext;

PINdlg::PINdlg() { setFlag(0); }

PINdlg::~PINdlg() = default;

// window() comes first so that this pointer, which only loadWindow sets, is read after the window
// has had its chance to be built.
QLabel* PINdlg::PIN_nsTitle() {
  window();
  return PIN_nsTitle_;
}

QLineEdit* PINdlg::PIN_nsPIN() {
  window();
  return PIN_nsPIN_;
}

std::unique_ptr<QWidget> PINdlg::loadWindow() {
  auto window = std::make_unique<QDialog>();
  window->setObjectName(QStringLiteral("PINdlg"));
  window->setWindowTitle(QStringLiteral("Qeltkit"));
  window->setStyleSheet(
      QStringLiteral("QLabel#PIN_nsTitle { font-size: 15px; font-weight: 600; color: #1d2733; }"
                     "QLineEdit#PIN_nsPIN { font-size: 16px; padding: 4px; }"
                     "QPushButton { padding: 5px 16px; }"));

  auto* column = new QVBoxLayout(window.get());
  column->setContentsMargins(24, 20, 24, 18);
  column->setSpacing(14);
  PIN_nsTitle_ = named(new QLabel(window.get()), "PIN_nsTitle");
  PIN_nsTitle_->setWordWrap(true);
  PIN_nsTitle_->setAlignment(Qt::AlignCenter);
  column->addWidget(PIN_nsTitle_);
  PIN_nsPIN_ = named(new QLineEdit(window.get()), "PIN_nsPIN");
  PIN_nsPIN_->setEchoMode(QLineEdit::Password);
  PIN_nsPIN_->setAlignment(Qt::AlignCenter);
  column->addWidget(PIN_nsPIN_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK_ = dialogButton(window.get(), "btnOK", true);
  buttons->addWidget(btnOK_);
  btnCancel_ = dialogButton(window.get(), "btnCancel", false);
  buttons->addWidget(btnCancel_);
  column->addLayout(buttons);

  QObject::connect(btnOK_, &QPushButton::clicked, this, [this] { OKclk(); });
  QObject::connect(btnCancel_, &QPushButton::clicked, this, [this] { Cancelclk(); });
  // Escape and the close box answer like Cancel, so that nobody waits for a window that is gone.
  QObject::connect(window.get(), &QDialog::rejected, this, [this] {
    // Only while still waiting: after OK (flag 1) or Cancel (flag 2), a later rejection keeps the
    // answer and emits nothing more.
    if (flag() == 0) Cancelclk();
  });

  window->setFixedWidth(380);
  return window;
}

void PINdlg::windowDidLoad() {
  // A controller shown again starts from waiting, whatever an earlier answer left in the flag.
  setFlag(0);
  PIN_nsTitle_->setText(qtext("_PIN_TITLE_"));
  btnOK_->setText(qtext("_BTN_OK_"));
  btnCancel_->setText(qtext("_BTN_CANCEL_"));
}

void PINdlg::OKclk(QObject*) {
  foundation::writeSystemLog("[QeltToken] - {OK}");
  if (PIN_nsPIN()->text().isEmpty()) {
    AppDelegate::sharedAppDelegate()->showMessage(foundation::localizedString("_ENTER_PIN_"),
                                                  window());
    return;
  }
  setFlag(1);
  close();
  emit answered();
}

void PINdlg::Cancelclk(QObject*) {
  foundation::writeSystemLog("[QeltToken] - {Cancel}");
  setFlag(2);
  // Emptied so that whoever reads the field after flag 2 finds no PIN left from typing.
  PIN_nsPIN()->clear();
  close();
  emit answered();
}
