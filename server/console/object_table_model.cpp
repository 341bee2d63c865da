#include "server/console/object_table_model.h"

#include "server/console/images.h"
#include "server/engine/project_tree.h"

#include <QMimeData>

namespace orvalis {
namespace {

const char* const kHeaders[ObjectTableModel::kColumns] = {
    "Название",
    "Идентификатор",
    "Внутренний порт",
    "Внешний порт",
    "Телефон №1",
    "Телефон №2",
    "Трафик (RX/TX)  внутр. порта",
    "Трафик (RX/TX)  внеш. порта",
    "Комментарий",
};

}  // namespace

ObjectTableModel::ObjectTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int ObjectTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int ObjectTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ObjectTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const Row& row = At(index.row());
    int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (column == 0) return row.caption;
        if (static_cast<std::size_t>(column - 1) < row.cells.size())
            return row.cells[static_cast<std::size_t>(column - 1)];
        return {};
    case Qt::DecorationRole:
        if (column == 0) {
            if (row.stateImage < 0 && row.image < 0) return {};
            if (row.image < 0) return images::List1(row.stateImage);
            return images::Pair(row.stateImage, row.image);
        }
        if (static_cast<std::size_t>(column - 1) < row.cellImages.size()) {
            int image = row.cellImages[static_cast<std::size_t>(column - 1)];
            if (image > 0) return images::List2(image);
        }
        return {};
    case kIndentRole:
        return column == 0 ? row.indent : 0;
    case Qt::TextAlignmentRole:
        if (column >= 1 && column <= 7) return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ObjectTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(kHeaders[section]);
    if (role == Qt::TextAlignmentRole && section >= 1 && section <= 7) return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags ObjectTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= Count()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (index.column() == 0) flags |= Qt::ItemIsEditable;
    if (At(index.row()).stateImage == siObject) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList ObjectTableModel::mimeTypes() const { return {QString::fromLatin1(kDragFormat)}; }

QMimeData* ObjectTableModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kDragFormat), QByteArray::number(indexes.first().row()));
    return data;
}

int ObjectTableModel::Place(int p, const void* data) {
    if (p < Count() && At(p).data == data) return p;
    Insert(p);
    return p;
}

void ObjectTableModel::Insert(int p) {
    if (p < 0 || p > Count()) p = Count();
    beginInsertRows({}, p, p);
    rows_.insert(rows_.begin() + p, Row{});
    endInsertRows();
}

void ObjectTableModel::Truncate(int count) {
    if (count < 0) count = 0;
    if (count >= Count()) return;
    beginRemoveRows({}, count, Count() - 1);
    rows_.erase(rows_.begin() + count, rows_.end());
    endRemoveRows();
}

void ObjectTableModel::Changed(int row, int column) {
    QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell);
}

void ObjectTableModel::SetCaption(int row, const QString& caption) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.caption == caption) return;
    r.caption = caption;
    Changed(row, 0);
}

void ObjectTableModel::SetStateImage(int row, int image) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.stateImage == image) return;
    r.stateImage = image;
    Changed(row, 0);
}

void ObjectTableModel::SetImage(int row, int image) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.image == image) return;
    r.image = image;
    Changed(row, 0);
}

void ObjectTableModel::SetData(int row, const void* data) {
    rows_[static_cast<std::size_t>(row)].data = data;
}

void ObjectTableModel::SetIndent(int row, int indent) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.indent == indent) return;
    r.indent = indent;
    Changed(row, 0);
}

void ObjectTableModel::EnsureCells(int row) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.cells.size() >= kColumns) return;
    r.cells.resize(kColumns);
    r.cellImages.resize(kColumns, -1);
}

void ObjectTableModel::SetCell(int row, int cell, const QString& text) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    auto i = static_cast<std::size_t>(cell);
    if (i >= r.cells.size()) {
        r.cells.resize(i + 1);
        r.cellImages.resize(i + 1, -1);
    }
    if (r.cells[i] == text) return;
    r.cells[i] = text;
    if (cell + 1 < kColumns) Changed(row, cell + 1);
}

void ObjectTableModel::SetCellImage(int row, int cell, int image) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    auto i = static_cast<std::size_t>(cell);
    if (i >= r.cellImages.size()) {
        r.cells.resize(i + 1);
        r.cellImages.resize(i + 1, -1);
    }
    if (r.cellImages[i] == image) return;
    r.cellImages[i] = image;
    if (cell + 1 < kColumns) Changed(row, cell + 1);
}

void ObjectTableModel::RemoveRowsOf(const void* data) {
    for (int i = Count() - 1; i >= 0; --i) {
        if (At(i).data != data) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
}

int ObjectTableModel::Find(const void* data) const {
    for (int i = 0; i < Count(); ++i)
        if (At(i).data == data) return i;
    return -1;
}

}  // namespace orvalis
