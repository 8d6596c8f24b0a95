/*
 * Runs a dialog through exec() unless a process-wide responder is installed, in which case the
 * responder receives the dialog and its return value is used.
 */
#include "platform/appkit/modal.h"

#include <QDialog>

namespace appkit {

namespace {
DialogResponder& dialogResponder() {
  static DialogResponder responder;
  return responder;
}
}  // namespace

void setDialogResponder(DialogResponder responder) { dialogResponder() = std::move(responder); }

int runModalDialog(QDialog& dialog) {
  if (dialogResponder()) return dialogResponder()(dialog);
  return dialog.exec();
}

}  // namespace appkit
