/*
 * Serves the modem table to Qt views as a flat list whose rows pair a shared controller with a
 * caption made from its port number. Append, Take and Bind change the rows and send the signals
 * that keep the views in step. The caption is a stored copy, so a port changed inside a controller
 * shows only after Bind is called for its row.
 */
#include "server/console/modem_table_model.h"

#include "server/console/images.h"
#include "server/engine/modem_controller.h"

namespace orvalis {
namespace {

// The row image of a modem in the modem image list.
constexpr int kModemImage = 2;

}  // namespace

ModemTableModel::ModemTableModel(QObject* parent) : QAbstractListModel(parent) {}

ModemTableModel::~ModemTableModel() = default;

int ModemTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant ModemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.caption;
    if (role == Qt::DecorationRole) return images::List3(kModemImage);
    return {};
}

Qt::ItemFlags ModemTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

TModemController* ModemTableModel::Controller(int row) const {
    if (row < 0 || row >= Count()) return nullptr;
    return rows_[static_cast<std::size_t>(row)].controller.get();
}

// Throws std::out_of_range for a bad row, where Controller returns nullptr. The reference points
// into the row, so copy it before rows are added or removed.
const std::shared_ptr<TModemController>& ModemTableModel::Shared(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).controller;
}

int ModemTableModel::RowOf(const TModemController* controller) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].controller.get() == controller) return static_cast<int>(i);
    return -1;
}

int ModemTableModel::Append(std::shared_ptr<TModemController> controller) {
    int row = Count();
    beginInsertRows({}, row, row);
    // Read before the next line moves `controller` away; a null controller is not accepted.
    QString caption = Caption(*controller);
    rows_.push_back(Row{std::move(controller), caption});
    endInsertRows();
    return row;
}

std::shared_ptr<TModemController> ModemTableModel::Take(int row) {
    if (row < 0 || row >= Count()) return nullptr;
    beginRemoveRows({}, row, row);
    auto it = rows_.begin() + row;
    // Moved out before the erase, so that the controller outlives its row and passes to the
    // caller.
    std::shared_ptr<TModemController> controller = std::move(it->controller);
    rows_.erase(it);
    endRemoveRows();
    return controller;
}

void ModemTableModel::Bind(int row, std::shared_ptr<TModemController> controller) {
    if (row < 0 || row >= Count()) return;
    Row& r = rows_[static_cast<std::size_t>(row)];
    QString caption = Caption(*controller);
    // Compared before the move below, which leaves `controller` empty. Binding the same controller
    // with an unchanged port signals nothing.
    bool changed = r.caption != caption || r.controller != controller;
    r.controller = std::move(controller);
    r.caption = caption;
    if (changed) emit dataChanged(index(row), index(row));
}

QString ModemTableModel::Caption(const TModemController& controller) {
    return QStringLiteral("COM") + QString::number(controller.Device().Info().Port());
}

}  // namespace orvalis
