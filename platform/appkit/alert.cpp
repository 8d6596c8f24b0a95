#include "platform/appkit/alert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace appkit {

namespace {
Alert::Responder& responder() {
  static Alert::Responder r;
  return r;
}
}  // namespace

void Alert::setResponder(Responder r) { responder() = std::move(r); }

int Alert::addButton(const std::string& title) {
  buttons_.push_back(title);
  return kAlertFirstButtonReturn + static_cast<int>(buttons_.size()) - 1;
}

int Alert::runModal(QWidget* parent) {
  if (buttons_.empty()) addButton("OK");
  if (responder()) return responder()(*this);

  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("Qeltkit"));
  switch (style) {
    case Style::Warning: box.setIcon(QMessageBox::Warning); break;
    case Style::Informational: box.setIcon(QMessageBox::Information); break;
    case Style::Critical: box.setIcon(QMessageBox::Critical); break;
  }
  // The alert's texts are set in the bold system font of size 14.
  QFont bold = box.font();
  bold.setBold(true);
  bold.setPointSize(14);
  box.setFont(bold);
  box.setText(QString::fromStdString(messageText));
  box.setInformativeText(QString::fromStdString(informativeText));
  std::vector<QPushButton*> added;
  for (const std::string& title : buttons_)
    added.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
  box.setDefaultButton(added.front());
  box.exec();
  for (size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i]) return kAlertFirstButtonReturn + static_cast<int>(i);
  return kAlertFirstButtonReturn;  // closed without a button: the first (default) answer
}

}  // namespace appkit
