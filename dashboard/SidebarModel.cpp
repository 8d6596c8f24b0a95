/*
 * Shows Dashboarddlg as a single-column Qt tree model. Each index carries the raw MenuNodeObject
 * pointer that dataSource_.childOfItem gives, and a null item stands for the root. Nodes hold no
 * parent link, so parent() finds a node's place by searching the tree from the root with locate.
 * reload resets the whole model after the data source has changed.
 */
#include "dashboard/SidebarModel.h"

#include <QSize>

#include "dashboard/Dashboarddlg.h"

// Built once, on the first call, as a function-local static.
const QStringList& SidebarModel::draggedTypes() {
  static const QStringList types{QStringLiteral("MyCustomOutlineViewPboardType"),
                                 QStringLiteral("text/plain"), QStringLiteral("text/uri-list")};
  return types;
}

SidebarModel::SidebarModel(Dashboarddlg& dataSource, int rowHeight, QObject* parent)
    : QAbstractItemModel(parent), dataSource_(dataSource), rowHeight_(rowHeight) {}

// The model holds no reference to the node, so the pointer is only good while the data source
// keeps that node.
MenuNodeObject* SidebarModel::item(const QModelIndex& index) const {
  return index.isValid() ? static_cast<MenuNodeObject*>(index.internalPointer()) : nullptr;
}

// Nothing happens between begin and end: the data source has already changed, and views drop every
// index and ask again.
void SidebarModel::reload() {
  beginResetModel();
  endResetModel();
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
  // Only column 0 and rows inside rowCount give a valid index.
  if (row < 0 || column != 0 || row >= rowCount(parent)) return {};
  return createIndex(row, column, dataSource_.childOfItem(row, item(parent)).get());
}

bool SidebarModel::locate(const MenuNodeObject* node, MenuNodeObject* under, int& row,
                          MenuNodeObject*& parent) const {
  // Depth-first search; the first match wins. At the top, `under` is null and stands for the root.
  const int count = dataSource_.numberOfChildrenOfItem(under);
  for (int i = 0; i < count; ++i) {
    MenuNodeObject* child = dataSource_.childOfItem(i, under).get();
    if (child == node) {
      row = i;
      parent = under;
      return true;
    }
    // Only nodes with a children list are searched, so each parent() call can walk the whole tree.
    if (child->children && locate(node, child, row, parent)) return true;
  }
  return false;
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
  int row = 0;
  MenuNodeObject* parentNode = nullptr;
  // A top-level node has a null parent node and gets the invalid index, which is the root.
  if (!child.isValid() || !locate(item(child), nullptr, row, parentNode) || parentNode == nullptr)
    return {};
  int parentRow = 0;
  MenuNodeObject* grandParent = nullptr;
  // A second search finds the parent's own row under its parent, because createIndex needs it.
  // Example: a node under a group at root row 1 gives index(1, 0, group).
  if (!locate(parentNode, nullptr, parentRow, grandParent)) return {};
  return createIndex(parentRow, 0, parentNode);
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (parent.column() > 0) return 0;
  return dataSource_.numberOfChildrenOfItem(item(parent));
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

bool SidebarModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return rowCount(parent) > 0;
  // A node the data source does not call expandable reports no children, even when it has rows.
  return dataSource_.isItemExpandable(item(parent)) && rowCount(parent) > 0;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) {
    // An empty optional gives an empty QVariant.
    const auto value = dataSource_.objectValueForTableColumn(kNameColumn, item(index));
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
  }
  // Only the height counts here; the width is 0.
  if (role == Qt::SizeHintRole) return QSize(0, rowHeight_);
  return {};
}

QVariant SidebarModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::UserRole)
    return QString::fromLatin1(kNameColumn);  // the column's identifier
  return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (dataSource_.shouldSelectItem(item(index))) flags |= Qt::ItemIsSelectable;
  // Items without children are marked as never having any.
  if (!hasChildren(index)) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

QStringList SidebarModel::mimeTypes() const { return draggedTypes(); }

bool SidebarModel::canDropMimeData(const QMimeData*, Qt::DropAction, int, int,
                                   const QModelIndex&) const {
  return false;  // no drop is validated or accepted
}
