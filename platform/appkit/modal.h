#pragma once
// Running a dialog modally. Tests install a responder that sees the dialog (to look at it or save
// a picture of it) and answers in place of a person.
#include <functional>

class QDialog;

namespace appkit {

// exec() of the dialog, or the responder's answer while one is installed.
int runModalDialog(QDialog& dialog);

using DialogResponder = std::function<int(QDialog& dialog)>;
void setDialogResponder(DialogResponder responder);

}  // namespace appkit
