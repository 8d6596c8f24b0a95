#pragma once
// A node of the dashboard's sidebar: its title, icon and children, the page it opens, and how the
// outline treats it. A node can be written to and read from the clipboard or a drag as mime data
// (its name as text, its icon as an image; a file URL or a text read back as a node).
#include <QPixmap>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QObject;
class childrenView;

// The page class of a sidebar entry: its name (also the name of its layout) and how to make one.
struct ViewControllerClass {
  std::string name;
  std::function<std::unique_ptr<childrenView>()> create;
};

class MenuNodeObject {
 public:
  using Children = std::vector<std::shared_ptr<MenuNodeObject>>;

  // Mime types of the clipboard's plain text and URL list.
  static const QString kStringType;
  static const QString kURLType;

  MenuNodeObject() = default;
  // A group node: with an empty list of children.
  static std::shared_ptr<MenuNodeObject> initGroupWithName(const std::string& name,
                                                           const QPixmap& imageView,
                                                           ViewControllerClass viewControllerClass);
  // A node without a list of children.
  static std::shared_ptr<MenuNodeObject> initObjectWithName(
      const std::string& name, const QPixmap& imageView, ViewControllerClass viewControllerClass);
  static std::shared_ptr<MenuNodeObject> nodeObjectWithName(
      const std::string& name, const QPixmap& imageView, ViewControllerClass viewControllerClass);

  // "<MenuNodeObject: 0x…> - 'name' expandable: 1, selectable: 1, container: 1"
  std::string description() const;

  // --- Writing: the node's name as text, then its icon's types when it has an icon ---
  QStringList writableTypesForPasteboard() const;
  int writingOptionsForType(const QString& type) const;
  QVariant pasteboardPropertyListForType(const QString& type) const;
  // Everything writable, in one mime data object.
  std::unique_ptr<QMimeData> mimeData() const;

  // --- Reading: a URL, else a text ---
  static QStringList readableTypesForPasteboard();
  static int readingOptionsForType(const QString& type);
  // A node from one value of `type`; a type it does not read leaves every field unset.
  static std::shared_ptr<MenuNodeObject> initWithPasteboardPropertyList(const QVariant& value,
                                                                        const QString& type);
  // A node from the first readable type that `data` carries (null when none).
  static std::shared_ptr<MenuNodeObject> fromMimeData(const QMimeData& data);

  std::string name;
  QPixmap imageView;  // the entry's icon
  std::optional<Children> children;
  ViewControllerClass viewControllerClass;
  bool container = false;
  bool expandable = false;
  bool selectable = false;

 private:
  static std::shared_ptr<MenuNodeObject> make(const std::string& name, const QPixmap& imageView,
                                              ViewControllerClass viewControllerClass,
                                              bool withChildren);
};
