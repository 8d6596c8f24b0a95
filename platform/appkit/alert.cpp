/*
 * Builds an alert's dialog on demand and shows it either blocking (runModal) or as a sheet whose
 * completion is queued for a later turn. Button titles are stored until window() builds the
 * dialog; each button then ends the dialog with 1000 plus its index, and answerOf maps any other
 * result to 1000. The accessory stack, its fields and the first responder are kept on the alert
 * and placed in the grid when the window is built, so only what was set before the first window()
 * call appears. A process-wide responder, when set, answers both paths instead of a person; both
 * first add a default "OK" button and mask the texts.
 */
#include "platform/appkit/alert.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/appkit/window_controller.h"
#include "platform/foundation/log_secrets.h"

namespace appkit {

namespace {

// A function-local static, created on first use and shared by every alert in the process.
Alert::Responder& responder() {
  static Alert::Responder r;
  return r;
}

// The point size of both the bold texts and the regular accessory font.
constexpr int kAlertTextPointSize = 14;
constexpr int kAlertMinimumWidth = 420;
// The gap between buttons; it is also counted in the width estimate that chooses a row or a column
// of buttons.
constexpr int kButtonSpacing = 8;

// An alert is answered by one of its buttons only: Escape and the close box do nothing.
class AlertDialog : public QDialog {
 public:
  using QDialog::QDialog;
  // Escape and a close request both call reject(), and because this one never hides the dialog,
  // the alert stays open until a button calls done().
  void reject() override {}
};

// Warning falls out of the switch to the return below, so every enum value yields an icon.
QStyle::StandardPixmap iconOf(Alert::Style style) {
  switch (style) {
    case Alert::Style::Informational:
      return QStyle::SP_MessageBoxInformation;
    case Alert::Style::Critical:
      return QStyle::SP_MessageBoxCritical;
    case Alert::Style::Warning:
      break;
  }
  return QStyle::SP_MessageBoxWarning;
}

// Word wrap keeps a long text inside its grid column, and mouse selection lets the text be copied.
QLabel* wrappedLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

Alert::Alert() = default;

Alert::~Alert() {
  delete dialog_.data();  // takes the accessory with it once the window was built
  // Before the window exists the accessory has no parent and is deleted here; afterwards the
  // dialog has already deleted it and the QPointer is null.
  delete accessory_.data();
}

void Alert::setResponder(Responder r) { responder() = std::move(r); }

// Example: the third call returns 1000 + 3 − 1 = 1002, the same answer its button gives in
// window().
int Alert::addButton(const std::string& title) {
  buttons_.push_back(title);
  return kAlertFirstButtonReturn + static_cast<int>(buttons_.size()) - 1;
}

QVBoxLayout* Alert::accessoryStack() {
  if (stack_ != nullptr) return stack_;
  auto* view = new QWidget;
  // The accessory is not part of the alert's bold texts.
  QFont regular = QApplication::font();
  regular.setBold(false);
  regular.setPointSize(kAlertTextPointSize);
  view->setFont(regular);
  // setAccessoryView deletes any earlier accessory and clears stack_ and fields_, so it has to run
  // before stack_ is assigned on the next line.
  setAccessoryView(view);
  stack_ = new QVBoxLayout(view);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(8);
  return stack_;
}

// The label has no parent until addWidget reparents it to the stack's widget; it is centred
// horizontally, while fields take the full width.
QLabel* Alert::addAccessoryLabel(const std::string& text) {
  QVBoxLayout* stack = accessoryStack();
  auto* label = new QLabel(QString::fromStdString(text));
  stack->addWidget(label, 0, Qt::AlignHCenter);
  return label;
}

// Password echo mode hides the typed characters; each field is recorded in fields_ so
// accessoryFields() returns them in the order added.
QLineEdit* Alert::addAccessoryField(const std::string& objectName, bool secure,
                                    const std::string& placeholder) {
  QVBoxLayout* stack = accessoryStack();
  auto* field = new QLineEdit;
  field->setObjectName(QString::fromStdString(objectName));
  if (secure) field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(QString::fromStdString(placeholder));
  stack->addWidget(field);
  fields_.push_back(field);
  return field;
}

void Alert::setAccessoryView(QWidget* view) {
  // Passing the current view again keeps it; a different view deletes the old one, including any
  // stack and fields built in it, which is why stack_ and fields_ are reset.
  if (accessory_ != view) delete accessory_.data();
  accessory_ = view;
  stack_ = nullptr;
  fields_.clear();
}

QWidget* Alert::accessoryView() const { return accessory_.data(); }

void Alert::setInitialFirstResponder(QWidget* widget) { firstResponder_ = widget; }

void Alert::maskSecrets() {
  messageText = foundation::maskLogSecrets(std::move(messageText));
  informativeText = foundation::maskLogSecrets(std::move(informativeText));
}

// Built once: later calls return the same dialog, so texts, buttons or an accessory changed
// afterwards do not reach it.
QDialog* Alert::window() {
  if (dialog_) return dialog_.data();
  if (buttons_.empty()) addButton("OK");
  maskSecrets();

  auto* dialog = new AlertDialog;
  dialog_ = dialog;
  dialog->setWindowTitle(QString::fromStdString(windowTitle));
  // CustomizeWindowHint with only the title hint keeps the title bar but shows no close, minimize
  // or maximize buttons.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The alert's texts are set in the bold system font of size 14.
  QFont bold = QApplication::font();
  bold.setBold(true);
  bold.setPointSize(kAlertTextPointSize);
  dialog->setFont(bold);

  auto* grid = new QGridLayout(dialog);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  auto* icon = new QLabel(dialog);
  const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(dialog->style()->standardIcon(iconOf(style)).pixmap(iconSize, iconSize));
  // The icon spans rows 0 and 1 of column 0, top-aligned beside the texts.
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);

  // row counts the rows used so far; the buttons go in the row after them. Example: message plus
  // accessory fill rows 0 and 1, and the buttons land in row 2.
  int row = 0;
  grid->addWidget(wrappedLabel(messageText, dialog), row++, 1);
  if (!informativeText.empty()) grid->addWidget(wrappedLabel(informativeText, dialog), row++, 1);
  if (accessory_) grid->addWidget(accessory_.data(), row++, 1);

  grid->setColumnStretch(1, 1);
  dialog->setMinimumWidth(kAlertMinimumWidth);
  // The texts and the accessory decide the alert's width, never its buttons.
  const int contentWidth = std::max(grid->sizeHint().width(), kAlertMinimumWidth);

  std::vector<QPushButton*> buttons;
  // Starts with the gaps between buttons: three buttons give 2 × 8 = 16, then each button's size
  // hint is added.
  int rowWidth = kButtonSpacing * (static_cast<int>(buttons_.size()) - 1);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto* button = new QPushButton(QString::fromStdString(buttons_[i]), dialog);
    const int answer = kAlertFirstButtonReturn + static_cast<int>(i);
    QObject::connect(button, &QPushButton::clicked, dialog,
                     [dialog, answer] { dialog->done(answer); });
    button->setDefault(i == 0);
    // Only the first button is default, so Return answers 1000; with autoDefault off a focused
    // button does not take Return over.
    button->setAutoDefault(false);
    buttons.push_back(button);
    rowWidth += button->sizeHint().width();
  }
  const QMargins margins = grid->contentsMargins();
  QBoxLayout* buttonBox = nullptr;
  // Example: contentWidth 420, margins 11 + 11 and buttons 80 + 80 plus one 8-point gap give 168 +
  // 22 = 190 ≤ 420, so a row; the stretch pushes the buttons to the right.
  if (rowWidth + margins.left() + margins.right() <= contentWidth) {
    buttonBox = new QHBoxLayout;
    buttonBox->addStretch();
  } else {
    // Too many or too long titles to stand side by side: one above the other, the first on
    // top, each as wide as the alert, so that every title shows whole.
    buttonBox = new QVBoxLayout;
  }
  buttonBox->setSpacing(kButtonSpacing);
  for (QPushButton* button : buttons) buttonBox->addWidget(button);
  // The button box spans both columns, under the icon as well as the texts.
  grid->addLayout(buttonBox, row, 0, 1, 2);
  // Skipped when no widget was given or it has since been deleted (the QPointer is then null).
  if (firstResponder_) firstResponder_->setFocus(Qt::OtherFocusReason);
  return dialog;
}

int Alert::answerOf(QDialog& dialog) const {
  const int result = dialog.result();
  // Example: with two buttons last is 1001; a result of 0 falls back to 1000.
  const int last = kAlertFirstButtonReturn + static_cast<int>(buttons_.size()) - 1;
  // Dismissed without a button (its window closed under it): the first, default answer.
  return result >= kAlertFirstButtonReturn && result <= last ? result : kAlertFirstButtonReturn;
}

int Alert::runModal(QWidget* parent) {
  if (buttons_.empty()) addButton("OK");
  maskSecrets();
  // The responder runs after the OK button and masking, so it sees what a person would; the window
  // exists only if it calls window().
  if (responder()) return responder()(*this);

  QDialog* dialog = window();
  // Passing the current flags keeps the dialog a separate window; setParent without flags would
  // make it a child widget.
  if (parent != nullptr) dialog->setParent(parent, dialog->windowFlags());
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->exec();
  return answerOf(*dialog);
}

void Alert::beginSheetModalForWindow(QWidget* parentWindow,
                                     std::function<void(int answer)> completion) {
  if (buttons_.empty()) addButton("OK");
  maskSecrets();
  // shared_from_this needs the alert to be owned by a shared_ptr; self then keeps it alive in the
  // queued lambdas until the completion has run.
  std::shared_ptr<Alert> self = shared_from_this();
  auto finish = [self, completion = std::move(completion)](int answer) {
    // The handler runs on a later turn, once the alert is gone from the screen.
    queueOnMain([self, completion, answer] {
      if (completion) completion(answer);
    });
  };

  if (responder()) {
    // A test answers where a person would: after this call has returned.
    queueOnMain(
        [self, finish] { finish(responder() ? responder()(*self) : kAlertFirstButtonReturn); });
    return;
  }

  QDialog* dialog = window();
  // The sheet belongs to the widget's top-level window, and WindowModal blocks only that window.
  if (parentWindow != nullptr) dialog->setParent(parentWindow->window(), dialog->windowFlags());
  dialog->setWindowModality(parentWindow != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(
      dialog, &QDialog::finished, dialog,
      [self, finish](int) { finish(self->answerOf(*self->dialog_)); }, Qt::SingleShotConnection);
  // open() returns at once; the answer arrives through the finished signal above.
  dialog->open();
}

}  // namespace appkit
