#pragma once
// The dashboard's sidebar as a Qt tree model: the window answers for every node (its children,
// whether it expands, its title in the "NameColumn" column), as an outline asks its data source.
// Rows are neither dragged nor dropped on, though the view lists the types it would take.
#include <QAbstractItemModel>

class Dashboarddlg;
class MenuNodeObject;

class SidebarModel : public QAbstractItemModel {
 public:
  static constexpr const char* kNameColumn = "NameColumn";
  // Types the sidebar registers for dragging.
  static const QStringList& draggedTypes();

  explicit SidebarModel(Dashboarddlg& dataSource, int rowHeight, QObject* parent = nullptr);

  // The node of `index` (null for the root).
  MenuNodeObject* item(const QModelIndex& index) const;
  void reload();

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int,
                       const QModelIndex&) const override;

 private:
  // Where `node` lies below `under` (row and parent node), searched from the root.
  bool locate(const MenuNodeObject* node, MenuNodeObject* under, int& row,
              MenuNodeObject*& parent) const;

  Dashboarddlg& dataSource_;
  int rowHeight_;
};
