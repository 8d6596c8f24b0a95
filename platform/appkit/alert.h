#pragma once
// A modal alert: a message, an informative text and buttons that answer 1000, 1001, … in the
// order they were added. Tests answer alerts through a responder instead of a person.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace appkit {

constexpr int kAlertFirstButtonReturn = 1000;

class Alert {
 public:
  enum class Style { Warning, Informational, Critical };

  std::string messageText;
  std::string informativeText;
  Style style = Style::Warning;

  // Adds a button and returns the answer it gives (1000 for the first).
  int addButton(const std::string& title);
  const std::vector<std::string>& buttons() const { return buttons_; }

  // Shows the alert modally (an "OK" button when none was added) and returns the answer.
  int runModal(QWidget* parent = nullptr);

  // While set, runModal asks the responder instead of showing anything.
  using Responder = std::function<int(const Alert&)>;
  static void setResponder(Responder responder);

 private:
  std::vector<std::string> buttons_;
};

}  // namespace appkit
