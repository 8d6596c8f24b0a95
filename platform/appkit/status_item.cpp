/*
 * Wraps QMenu and QSystemTrayIcon. A Menu keeps its MenuItems in shared_ptrs, each mirrored by a
 * QAction at the same position in the QMenu; the item holds a raw pointer to that action so
 * setEnabled can reach it, and removal or the menu's destruction clears the pointer. Before the
 * QMenu opens, aboutToShow runs update, which applies the validator. The StatusItem shows its icon
 * once an image is set and pops the menu up on a plain click.
 */
#include "platform/appkit/status_item.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cctype>

namespace appkit {

namespace {

constexpr int kMenuItemPointSize = 14;

// A key equivalent is a character pressed with the command key; an upper-case letter also
// needs Shift, as on the desktop the menus come from.
QKeySequence shortcutOf(const std::string& keyEquivalent) {
  // Only a single character maps to a shortcut; an empty or longer string gives none.
  if (keyEquivalent.size() != 1) return {};
  const unsigned char c = static_cast<unsigned char>(keyEquivalent[0]);
  QString key(QChar::fromLatin1(static_cast<char>(std::toupper(c))));
  // Example: "q" gives Ctrl+Q and "Q" gives Ctrl+Shift+Q; a non-letter is not upper case and takes
  // Ctrl alone.
  return QKeySequence((std::isupper(c) ? QStringLiteral("Ctrl+Shift+") : QStringLiteral("Ctrl+")) +
                      key);
}

}  // namespace

// --- MenuItem ---

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  // The default constructor is private, so the item is made with new.
  std::shared_ptr<MenuItem> item(new MenuItem);
  item->separator_ = true;
  return item;
}

MenuItem::MenuItem(std::string title, std::function<void()> action, std::string keyEquivalent)
    : title_(std::move(title)),
      keyEquivalent_(std::move(keyEquivalent)),
      action_(std::move(action)) {}

void MenuItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  // enabled_ stays the record; the QAction is updated only while the item is shown in a menu.
  if (action_widget_ != nullptr) action_widget_->setEnabled(enabled);
}

void MenuItem::performAction() {
  // Separators and disabled items ignore the action, whether it comes from a click or a direct
  // call.
  if (enabled_ && !separator_ && action_) action_();
}

// --- Menu ---

Menu::Menu(std::string title, QObject* parent)
    : QObject(parent), title_(std::move(title)), menu_(std::make_unique<QMenu>()) {
  menu_->setTitle(QString::fromStdString(title_));
  connect(menu_.get(), &QMenu::aboutToShow, this, &Menu::update);
}

Menu::~Menu() {
  // The actions are children of menu_ and die with it, while items can outlive the menu through
  // other shared_ptrs, so their pointers are cleared here.
  for (const auto& item : items_) item->action_widget_ = nullptr;
}

QAction* Menu::showItem(MenuItem& item) {
  auto* action = new QAction(menu_.get());
  if (item.separator_) {
    action->setSeparator(true);
  } else {
    action->setText(QString::fromStdString(item.title_));
    QFont font = QApplication::font(menu_.get());
    font.setPointSize(kMenuItemPointSize);
    action->setFont(font);
    action->setShortcut(shortcutOf(item.keyEquivalent_));
    action->setShortcutVisibleInContextMenu(true);
    action->setEnabled(item.enabled_);
    // The item is captured by reference; the connection ends when this action is deleted on
    // removal.
    connect(action, &QAction::triggered, this, [&item] { item.performAction(); });
  }
  item.action_widget_ = action;
  return action;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
  insertItem(std::move(item), static_cast<int>(items_.size()));
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, int index) {
  // A null item or one already in this menu is ignored, so an item appears at most once.
  if (!item || indexOfItem(item.get()) >= 0) return;
  index = std::clamp(index, 0, static_cast<int>(items_.size()));
  // Example: with 3 items an index of 7 is clamped to 3, before is null and the action is appended
  // at the end.
  QAction* before = index < static_cast<int>(items_.size())
                        ? items_[static_cast<size_t>(index)]->action_widget_
                        : nullptr;
  menu_->insertAction(before, showItem(*item));
  items_.insert(items_.begin() + index, std::move(item));
}

void Menu::removeItemAtIndex(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  auto item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  // Deleting the action takes it out of the QMenu; the item lives on in any other shared_ptr and
  // can be inserted again.
  delete item->action_widget_;
  item->action_widget_ = nullptr;
}

int Menu::indexOfItem(const MenuItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

void Menu::setValidator(Validator validator) { validator_ = std::move(validator); }

void Menu::update() {
  for (const auto& item : items_)
    if (!item->isSeparatorItem()) item->setEnabled(!validator_ || validator_(*item));
}

// --- StatusItem ---

StatusItem::StatusItem(QObject* parent)
    : QObject(parent), tray_(std::make_unique<QSystemTrayIcon>()) {
  // A click on the item opens its menu, as a right click does.
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is a plain click; the context menu already handles the right click.
            if (reason == QSystemTrayIcon::Trigger && menu_ != nullptr)
              menu_->qmenu()->popup(QCursor::pos());
          });
}

StatusItem::~StatusItem() = default;

void StatusItem::setImage(const std::string& path) {
  tray_->setIcon(QIcon(QString::fromStdString(path)));
  // The icon is shown only once an image has been set.
  tray_->show();
}

void StatusItem::setToolTip(const std::string& text) {
  tray_->setToolTip(QString::fromStdString(text));
}

void StatusItem::setMenu(Menu* menu) {
  menu_ = menu;
  // The tray icon does not own the menu; menu_ is kept as a plain pointer alongside it.
  tray_->setContextMenu(menu != nullptr ? menu->qmenu() : nullptr);
}

}  // namespace appkit
