#pragma once
// A read-only table model whose cells come from a data source asked by column identifier and
// row, as the dashboard's tables ask their window for their content. Header titles are set per
// column; reload() tells the view that everything changed.
#include <QAbstractTableModel>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class DashboardTableModel : public QAbstractTableModel {
 public:
  using RowCount = std::function<int()>;
  using Value = std::function<std::optional<std::string>(const std::string& identifier, int row)>;

  DashboardTableModel(std::vector<std::string> identifiers, RowCount rowCount, Value value,
                      QObject* parent = nullptr);

  const std::string& identifier(int column) const { return identifiers_.at(column); }
  void setHeaderTitle(int column, const QString& title);
  void reload();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<std::string> identifiers_;
  std::vector<QString> titles_;
  RowCount rowCount_;
  Value value_;
};
