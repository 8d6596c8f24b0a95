#pragma once
// An alert: a message, an informative text, an optional accessory view (for example a stack of
// label and input rows) and buttons that answer 1000, 1001, … in the order they were added. It
// runs modally (runModal) or as a sheet, modal to one window only, whose completion handler runs
// after it was dismissed (beginSheetModalForWindow). Tests answer alerts through a responder
// instead of a person; the responder sees the built alert window and may fill its fields first.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace appkit {

constexpr int kAlertFirstButtonReturn = 1000;

class Alert : public std::enable_shared_from_this<Alert> {
 public:
  enum class Style { Warning, Informational, Critical };

  Alert();
  ~Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  std::string windowTitle = "Qeltkit";
  // Shown with the secrets the process keeps masked (a service's text may repeat a request).
  std::string messageText;
  std::string informativeText;
  Style style = Style::Warning;

  // Adds a button and returns the answer it gives (1000 for the first).
  int addButton(const std::string& title);
  const std::vector<std::string>& buttons() const { return buttons_; }

  // A vertical stack under the texts: label rows and input rows, in the order added. An input
  // row's field carries `objectName` so that tests find it.
  QLabel* addAccessoryLabel(const std::string& text);
  QLineEdit* addAccessoryField(const std::string& objectName, bool secure,
                               const std::string& placeholder = {});
  // Any other accessory widget (the alert takes ownership); replaces the stack.
  void setAccessoryView(QWidget* view);
  QWidget* accessoryView() const;
  // The accessory's input fields, in the order added.
  const std::vector<QLineEdit*>& accessoryFields() const { return fields_; }
  // The control that has the keyboard focus when the alert opens.
  void setInitialFirstResponder(QWidget* widget);

  // The alert's window, built on first use (tests save a picture of it).
  QDialog* window();

  // Shows the alert modally (an "OK" button when none was added) and returns the answer.
  int runModal(QWidget* parent = nullptr);

  // Shows the alert modally for `window` only and returns at once; the handler gets the answer
  // on a later turn of the event loop, after the alert was dismissed. The alert keeps itself
  // alive until then, so it must be owned by a shared_ptr (std::make_shared<Alert>()).
  void beginSheetModalForWindow(QWidget* window, std::function<void(int answer)> completion);

  // While set, runModal and beginSheetModalForWindow ask the responder instead of a person.
  using Responder = std::function<int(Alert&)>;
  static void setResponder(Responder responder);

 private:
  int answerOf(QDialog& dialog) const;
  void maskSecrets();             // the texts as they may be shown (see messageText)
  QVBoxLayout* accessoryStack();  // creates the label/field stack on first use
  std::vector<std::string> buttons_;
  std::vector<QLineEdit*> fields_;
  // Owned by the alert until its window is built, then by the window.
  QPointer<QWidget> accessory_;
  QVBoxLayout* stack_ = nullptr;
  QPointer<QWidget> firstResponder_;
  QPointer<QDialog> dialog_;  // owned by the alert (a parent window may delete it first)
};

}  // namespace appkit
