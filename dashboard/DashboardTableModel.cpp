/*
 * Serves a flat, read-only table whose row count and cell texts come from two callbacks fixed at
 * construction, asked again on every request, with one column per identifier. Nothing is cached,
 * so reload() only signals a reset and the views ask the callbacks again.
 */
#include "dashboard/DashboardTableModel.h"

DashboardTableModel::DashboardTableModel(std::vector<std::string> identifiers, RowCount rowCount,
                                         Value value, QObject* parent)
    : QAbstractTableModel(parent),
      identifiers_(std::move(identifiers)),
      titles_(identifiers_.size()),
      rowCount_(std::move(rowCount)),
      value_(std::move(value)) {}

void DashboardTableModel::setHeaderTitle(int column, const QString& title) {
  // at() throws std::out_of_range for a column outside the identifiers.
  titles_.at(column) = title;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void DashboardTableModel::reload() {
  // Nothing lies between the two calls because the data lives behind the callbacks.
  beginResetModel();
  endResetModel();
}

int DashboardTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rowCount_();
}

int DashboardTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(identifiers_.size());
}

QVariant DashboardTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const auto value = value_(identifiers_.at(index.column()), index.row());
  if (!value) return {};
  return QString::fromStdString(*value);
}

QVariant DashboardTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(titles_.size()))
    return {};
  return titles_[section];
}

Qt::ItemFlags DashboardTableModel::flags(const QModelIndex& index) const {
  // Cells are never editable.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
