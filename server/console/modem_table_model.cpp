#include "server/console/modem_table_model.h"

#include "server/console/images.h"
#include "server/engine/modem_controller.h"

namespace orvalis {

ModemTableModel::ModemTableModel(QObject* parent) : QAbstractListModel(parent) {}

ModemTableModel::~ModemTableModel() { Clear(); }

int ModemTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant ModemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    if (role == Qt::DisplayRole) return rows_[static_cast<std::size_t>(index.row())].caption;
    if (role == Qt::DecorationRole) return images::List3(2);
    return {};
}

TModemController* ModemTableModel::Controller(int row) const {
    if (row < 0 || row >= Count()) return nullptr;
    return rows_[static_cast<std::size_t>(row)].controller.get();
}

int ModemTableModel::Find(const TModemController* controller) const {
    for (int i = 0; i < Count(); ++i)
        if (rows_[static_cast<std::size_t>(i)].controller.get() == controller) return i;
    return -1;
}

int ModemTableModel::Append(std::unique_ptr<TModemController> controller) {
    int row = Count();
    beginInsertRows({}, row, row);
    rows_.push_back(Row{std::move(controller), QString()});
    endInsertRows();
    return row;
}

void ModemTableModel::Remove(int row) {
    if (row < 0 || row >= Count()) return;
    beginRemoveRows({}, row, row);
    std::unique_ptr<TModemController> controller = std::move(rows_[static_cast<std::size_t>(row)].controller);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    // Freed once the row has gone, so no view reaches it meanwhile.
    controller.reset();
}

void ModemTableModel::Clear() {
    while (Count() > 0) Remove(Count() - 1);
}

void ModemTableModel::SetCaption(int row, const QString& caption) {
    if (row < 0 || row >= Count()) return;
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.caption == caption) return;
    r.caption = caption;
    QModelIndex cell = index(row, 0);
    emit dataChanged(cell, cell);
}

}  // namespace orvalis
