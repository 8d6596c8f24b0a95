#pragma once
// The reset-password dialog of the delegate's password reset: the one-time code the service sent
// (digits only), a new password and its confirmation. OK checks the fields (a message sheet on
// the dialog for the first that fails) and ends the modal run with 1; Cancel ends it with 0. The
// owner empties the fields before each run and reads the code and the new password after a 1.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "platform/appkit/window_controller.h"

class ChangePWdlg : public appkit::WindowController {
  Q_OBJECT
 public:
  ChangePWdlg();
  ~ChangePWdlg() override;

  // Runs the window application-modal until one of its buttons ends the run; returns that code
  // (1 OK, 0 Cancel).
  int runModal();

  void btnOKClick(QObject* sender = nullptr);
  void btnCancelClick(QObject* sender = nullptr);

  // Outlets (owned by the window; null until it is loaded).
  QLabel* txtOTPCode() const { return txtOTPCode_; }
  QLabel* txtNewPw() const { return txtNewPw_; }
  QLabel* txtConfirmNewPw() const { return txtConfirmNewPw_; }
  QLineEdit* tfOTPCode() const { return tfOTPCode_; }
  QLineEdit* tfNewPw() const { return tfNewPw_; }
  QLineEdit* tfConfirmNewPw() const { return tfConfirmNewPw_; }
  QPushButton* btnOK() const { return btnOK_; }
  QPushButton* btnCancel() const { return btnCancel_; }

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;

 private:
  // Ends the modal run with `code` and closes the window.
  void stopModalWithCode(int code);

  QPointer<QLabel> txtOTPCode_;
  QPointer<QLabel> txtNewPw_;
  QPointer<QLabel> txtConfirmNewPw_;
  QPointer<QLineEdit> tfOTPCode_;
  QPointer<QLineEdit> tfNewPw_;
  QPointer<QLineEdit> tfConfirmNewPw_;
  QPointer<QPushButton> btnOK_;
  QPointer<QPushButton> btnCancel_;
};
