#pragma once
// The status-bar (tray) item and its menu. A menu holds items that exist on their own and can be
// taken out and put back at an index (the manager swaps its login and logout items). Before the
// menu opens, and whenever update() is called, every item is enabled or disabled by the menu's
// validator, as the desktop programs validate their menu items through their delegate.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace appkit {

class MenuItem {
 public:
  // A separator has no title and no action.
  static std::shared_ptr<MenuItem> separatorItem();
  MenuItem(std::string title, std::function<void()> action, std::string keyEquivalent);

  const std::string& title() const { return title_; }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  bool isSeparatorItem() const { return separator_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Sends the item's action (what a click does); nothing for a disabled item.
  void performAction();

 private:
  friend class Menu;
  MenuItem() = default;
  std::string title_;
  std::string keyEquivalent_;
  std::function<void()> action_;
  bool separator_ = false;
  bool enabled_ = true;
  QAction* action_widget_ = nullptr;  // owned by the menu that shows the item
};

class Menu : public QObject {
  Q_OBJECT
 public:
  explicit Menu(std::string title, QObject* parent = nullptr);
  ~Menu() override;

  const std::string& title() const { return title_; }
  void addItem(std::shared_ptr<MenuItem> item);
  void insertItem(std::shared_ptr<MenuItem> item, int index);
  void removeItemAtIndex(int index);
  // -1 when the item is not in the menu.
  int indexOfItem(const MenuItem* item) const;
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }

  // Decides whether an item is enabled; without one every item is.
  using Validator = std::function<bool(const MenuItem&)>;
  void setValidator(Validator validator);
  // Runs the validator over every item (done each time before the menu opens).
  void update();

  // The Qt menu that shows these items.
  QMenu* qmenu() const { return menu_.get(); }

 private:
  QAction* showItem(MenuItem& item);  // the item's entry in the Qt menu
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  Validator validator_;
  std::unique_ptr<QMenu> menu_;
};

class StatusItem : public QObject {
  Q_OBJECT
 public:
  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  // An image file (PNG or SVG) or a Qt resource path.
  void setImage(const std::string& path);
  void setToolTip(const std::string& text);
  void setMenu(Menu* menu);
  Menu* menu() const { return menu_; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  Menu* menu_ = nullptr;
};

}  // namespace appkit
