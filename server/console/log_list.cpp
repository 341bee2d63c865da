/*
 * Holds the lines of a two-column list in memory and shows them in a table view. Append and Clear
 * wrap each change in the model's begin and end calls, so that an attached view follows at once,
 * and data then hands out caption, shortened text and icon cell by cell. The view class only fixes
 * the look and leaves its context menu to whoever connects to it.
 */
#include "server/console/log_list.h"

#include "server/console/console_common.h"
#include "server/console/images.h"

#include <QHeaderView>

namespace orvalis {

LogListModel::LogListModel(const QString& textHeader, QObject* parent)
    : QAbstractTableModel(parent), text_header_(textHeader) {}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int LogListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // At does not check its index, so a row past the end must stop here.
    if (!index.isValid() || index.row() >= Count()) return {};
    const Row& row = At(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return index.column() == 0 ? row.caption : ShownText(row.text);
    // A row's cellImage of -1 fails this test, and its cell stays without an icon.
    if (role == Qt::DecorationRole && index.column() == 1 && row.cellImage >= 0)
        return images::List2(row.cellImage);
    return {};
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Время") : text_header_;
}

int LogListModel::Append(const QString& caption, const QString& text, int cellImage) {
    // The count before the insertion is the new row's index: with 3 rows, the new one is 3.
    int row = Count();
    beginInsertRows({}, row, row);
    rows_.push_back(Row{caption, text, cellImage});
    endInsertRows();
    return row;
}

void LogListModel::Clear() {
    // An empty list would announce the removal of rows 0 to -1, which is no valid range.
    if (rows_.empty()) return;
    beginRemoveRows({}, 0, Count() - 1);
    rows_.clear();
    endRemoveRows();
}

LogListView::LogListView(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(true);
    setWordWrap(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setMinimumSectionSize(6);
    horizontalHeader()->setDefaultSectionSize(128);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    QPalette cream = palette();
    cream.setColor(QPalette::Base, QColor(255, 251, 240));
    setPalette(cream);
}

}  // namespace orvalis
