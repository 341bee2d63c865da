/*
 * Holds the object table's rows and computes object rows lazily, telling the views only about
 * cells that differ. A refresh calls Invalidate, places rows from the top with the Place methods,
 * cuts the rest with Truncate and brings visible rows up to date with Refresh; other rows are
 * computed by Ensure when data or At asks for them. Rows live in two vectors with the same
 * indexes, rows_ for content and placed_ for the data reference and kind, so every insertion, move
 * and removal must change both.
 */
#include "server/console/object_table_model.h"

#include "server/console/console_common.h"
#include "server/console/images.h"
#include "server/engine/project_tree.h"

#include <QMimeData>

#include <algorithm>

namespace orvalis {
namespace {

// In column order, as UTF-8 that headerData decodes. More texts than kColumns would not compile.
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

// `row` must exist, as it is not checked. The reference is good only until rows are inserted,
// moved or removed.
const ObjectTableModel::Row& ObjectTableModel::At(int row) const {
    Ensure(row, true);
    return rows_[static_cast<std::size_t>(row)];
}

// The kind decides what the untyped reference points to, so it is tested before the cast. ObjectAt
// does the same for object rows.
TTreeNode* ObjectTableModel::NodeAt(int row) const {
    const int kind = KindAt(row);
    if (kind != siGroup && kind != siParentRow) return nullptr;
    return static_cast<TTreeNode*>(const_cast<void*>(DataAt(row)));
}

TTreeNodeData* ObjectTableModel::ObjectAt(int row) const {
    if (KindAt(row) != siObject) return nullptr;
    return static_cast<TTreeNodeData*>(const_cast<void*>(DataAt(row)));
}

void ObjectTableModel::Ensure(int row, bool signal) const {
    Row& r = rows_[static_cast<std::size_t>(row)];
    // A fresh row has computed 0 while generation_ starts at 1, so it counts as out of date. After
    // Invalidate raises the generation from 1 to 2, a row marked 1 is computed once more and then
    // skipped until the next Invalidate.
    if (r.stateImage != siObject || r.computed == generation_ || !source_) return;
    // Marked before the source runs and before any signal, so that a view asking for this row in
    // answer to dataChanged does not start the computation again.
    r.computed = generation_;
    // The source writes into a copy, which leaves the old values in the row to compare with.
    Row content = r;
    if (content.cells.size() < kColumns) {
        content.cells.resize(kColumns);
        content.cellImages.resize(kColumns, -1);
    }
    source_(r.data, content);
    // Caption, link image and indent all belong to column 0 and share one signal.
    bool caption = content.caption != r.caption || content.image != r.image || content.indent != r.indent;
    r.caption = std::move(content.caption);
    r.image = content.image;
    r.indent = content.indent;
    if (caption && signal) Changed(row, 0);
    if (r.cells.size() < kColumns) {
        r.cells.resize(kColumns);
        r.cellImages.resize(kColumns, -1);
    }
    for (std::size_t i = 0; i < kColumns; ++i) {
        if (r.cells[i] == content.cells[i] && r.cellImages[i] == content.cellImages[i]) continue;
        r.cells[i] = std::move(content.cells[i]);
        r.cellImages[i] = content.cellImages[i];
        // Cell i is shown in column i + 1. With nine columns, cells 0 to 7 fill columns 1 to 8,
        // and the ninth cell has no column to signal.
        if (signal && i + 1 < kColumns) Changed(row, static_cast<int>(i) + 1);
    }
}

// Works on a copy, so the whole texts are not stored in the table. A row whose cells were never
// computed is returned as it is.
ObjectTableModel::Row ObjectTableModel::WholeRow(int row) const {
    Row content = At(row);
    if (content.stateImage == siObject && whole_ && content.cells.size() >= kColumns) whole_(content.data, content);
    return content;
}

// The range is clamped to the existing rows; in an empty table `last` becomes -1 and the loop does
// not run.
void ObjectTableModel::Refresh(int first, int last) {
    if (first < 0) first = 0;
    if (last >= Count()) last = Count() - 1;
    for (int row = first; row <= last; ++row) Ensure(row, true);
}

QVariant ObjectTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    Ensure(index.row(), false);
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        // Shown cut; an editor starts from the whole text.
        const bool shown = role == Qt::DisplayRole;
        if (column == 0) {
            if (shown) return ShownText(row.caption);
            // A row holds a long name only as far as it shows.
            if (row.caption.size() > kShownChars) {
                if (row.stateImage == siObject) return WholeRow(index.row()).caption;
                if (row.stateImage == siGroup && whole_group_caption_) {
                    const QString whole = whole_group_caption_(row.data);
                    // A null text falls through to the held caption, while an empty one that is
                    // not null is returned.
                    if (!whole.isNull()) return whole;
                }
            }
            return row.caption;
        }
        // Group and parent rows normally have no cells, so their other columns come out empty
        // here.
        if (static_cast<std::size_t>(column - 1) < row.cells.size()) {
            const QString& cell = row.cells[static_cast<std::size_t>(column - 1)];
            return shown ? ShownText(cell) : cell;
        }
        return {};
    }
    case Qt::DecorationRole:
        if (column == 0) {
            // No icon without either image, the state image alone when there is no link image,
            // otherwise both side by side.
            if (row.stateImage < 0 && row.image < 0) return {};
            if (row.image < 0) return images::List1(row.stateImage);
            return images::Pair(row.stateImage, row.image);
        }
        if (static_cast<std::size_t>(column - 1) < row.cellImages.size()) {
            int image = row.cellImages[static_cast<std::size_t>(column - 1)];
            // Both 0 and -1 mean no icon in these columns.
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
    // An invalid index stands for the empty area of the view, which thus accepts drops too.
    if (!index.isValid() || index.row() >= Count()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (index.column() == 0) flags |= Qt::ItemIsEditable;
    if (KindAt(index.row()) == siObject) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList ObjectTableModel::mimeTypes() const { return {QString::fromLatin1(kDragFormat)}; }

QMimeData* ObjectTableModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // Only the row number travels, as decimal text: row 12 is sent as "12". Qt takes ownership of
    // the returned object.
    data->setData(QString::fromLatin1(kDragFormat), QByteArray::number(indexes.first().row()));
    return data;
}

// Rows before p are taken as already placed, so the kept row is searched for only behind p. A
// different row standing at p is not overwritten but pushed down, and Truncate removes what is
// left over at the end.
int ObjectTableModel::Place(int p, const void* data) {
    if (p < Count() && DataAt(p) == data) return p;
    if (data != nullptr && data == kept_ && p < Count()) {
        for (int q = p + 1; q < Count(); ++q) {
            if (DataAt(q) != data) continue;
            // Moving up, from q to a smaller p, is a destination Qt accepts. With p = 2 and q = 5,
            // the rotation brings row 5 to 2, and rows 2, 3 and 4 become 3, 4 and 5.
            beginMoveRows({}, q, q, {}, p);
            std::rotate(rows_.begin() + p, rows_.begin() + q, rows_.begin() + q + 1);
            std::rotate(placed_.begin() + p, placed_.begin() + q, placed_.begin() + q + 1);
            endMoveRows();
            return p;
        }
    }
    // The fresh row has no data reference or kind yet; the caller sets them, as PlaceObject does.
    Insert(p);
    return p;
}

int ObjectTableModel::PlaceObject(int p, const void* object) {
    Place(p, object);
    SetStateImage(p, siObject);
    SetData(p, object);
    return p;
}

void ObjectTableModel::Insert(int p) {
    // A position out of range means the end of the table.
    if (p < 0 || p > Count()) p = Count();
    beginInsertRows({}, p, p);
    rows_.insert(rows_.begin() + p, Row{});
    placed_.insert(placed_.begin() + p, Placed{});
    endInsertRows();
}

void ObjectTableModel::Truncate(int count) {
    if (count < 0) count = 0;
    if (count >= Count()) return;
    beginRemoveRows({}, count, Count() - 1);
    rows_.erase(rows_.begin() + count, rows_.end());
    placed_.erase(placed_.begin() + count, placed_.end());
    endRemoveRows();
}

void ObjectTableModel::Changed(int row, int column) const {
    QModelIndex cell = index(row, column);
    // Signalled from the const accessors too, when they bring a row up to date.
    emit const_cast<ObjectTableModel*>(this)->dataChanged(cell, cell);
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
    // Copied before the signal, so that a view reacting to it sees the new kind through KindAt.
    placed_[static_cast<std::size_t>(row)].kind = image;
    Changed(row, 0);
}

void ObjectTableModel::SetImage(int row, int image) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.image == image) return;
    r.image = image;
    Changed(row, 0);
}

// Sends no signal, since the reference itself is not displayed. Both copies must agree: Ensure
// reads the one in rows_, lookups the one in placed_.
void ObjectTableModel::SetData(int row, const void* data) {
    rows_[static_cast<std::size_t>(row)].data = data;
    placed_[static_cast<std::size_t>(row)].data = data;
}

void ObjectTableModel::RemoveRowsOf(const void* data) {
    // Runs from the end, so an erased row does not shift the ones still to be visited. The pointer
    // is only compared, so its object may already be gone.
    for (int i = Count() - 1; i >= 0; --i) {
        if (DataAt(i) != data) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        placed_.erase(placed_.begin() + i);
        endRemoveRows();
    }
}

int ObjectTableModel::Find(const void* data) const {
    for (int i = 0; i < Count(); ++i)
        if (DataAt(i) == data) return i;
    return -1;
}

}  // namespace orvalis
