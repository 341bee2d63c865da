#pragma once

#include "server/engine/project_tree.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <vector>

namespace orvalis {

class TTreeNodeData;

// The rows of the object table. The refresh places items at positions; a
// group or parent row gets its values at once, an object row computes its
// content (caption, cells, images) from its object through the source: a
// refresh marks every object row out of date and brings the rows on screen
// up to date at once, the others when they are asked for (shown, copied).
// Every value is written, and signalled to the view, only when it differs,
// and rows are inserted and removed one by one, never by a model reset, so
// selection, scrolling and an edit in progress survive, and an idle refresh
// signals nothing whatever the number of rows.
class ObjectTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 9;
    // The first cell's indent in image widths (Row::indent).
    static constexpr int kIndentRole = Qt::UserRole + 1;
    // The drag of an object row; the dragged row is the selected one.
    static constexpr const char* kDragFormat = "application/x-orvalis-object-row";

    struct Row {
        int stateImage = -1;  // row kind: group 5, object 6, parent 7
        int image = -1;       // link image of an active object, -1 none
        const void* data = nullptr;
        QString caption;
        int indent = 0;
        std::vector<QString> cells;   // column 2 onwards; object rows get kColumns
        std::vector<int> cellImages;  // parallel to cells, -1 none
        unsigned computed = 0;        // the refresh an object row was computed in
    };

    // Computes an object row's content from its object into `content`,
    // which holds the row's present values (a value not computed stays).
    using Source = std::function<void(const void* object, Row& content)>;

    explicit ObjectTableModel(QObject* parent = nullptr);

    void SetSource(Source source) { source_ = std::move(source); }
    // Puts into an object row's content the whole texts of the caption and
    // cells that a row holds only as far as they show (an editor and a copy
    // to the clipboard take them whole).
    void SetWholeTexts(Source whole) { whole_ = std::move(whole); }
    // The row with its texts whole.
    Row WholeRow(int row) const;
    // The whole name of a group row's group, which a row holds cut as shown;
    // a null text where the caption is all there is.
    using WholeGroupCaption = std::function<QString(const void* group)>;
    void SetWholeGroupCaption(WholeGroupCaption whole) { whole_group_caption_ = std::move(whole); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Captions may be edited in place (the window decides which); object
    // rows may be dragged.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    int Count() const { return static_cast<int>(rows_.size()); }
    // The row, an object row brought up to date first when it is out of date.
    const Row& At(int row) const;
    // Of a row as placed, nothing computed (its object may be gone, as while
    // its removal is signalled): its kind (state image; -1 for no such
    // row), its data reference, its node (group and parent rows) or its
    // object (object rows), nullptr otherwise.
    int KindAt(int row) const {
        return row < 0 || row >= Count() ? -1 : placed_[static_cast<std::size_t>(row)].kind;
    }
    const void* DataAt(int row) const {
        return row < 0 || row >= Count() ? nullptr : placed_[static_cast<std::size_t>(row)].data;
    }
    TTreeNode* NodeAt(int row) const;
    TTreeNodeData* ObjectAt(int row) const;

    // Makes row p show `data`: reuses row p when it already refers to it,
    // moves the kept row there when `data` is kept, else inserts a fresh row
    // at p (p == Count() appends). Returns p.
    int Place(int p, const void* data);
    // The row of `data` (nullptr: none) is moved, never replaced, while the
    // refresh places rows: an editor open on it stays on it.
    void Keep(const void* data) { kept_ = data; }
    const void* Kept() const { return kept_; }
    // Places object `object` at p as an object row, its content out of date.
    int PlaceObject(int p, const void* object);
    // Places `objects` from p on as PlaceObject does, one after the other;
    // returns the position after them. Rows that already show them in order
    // cost a comparison each: the refresh places every object of the view.
    template <typename Objects>
    int PlaceObjects(int p, const Objects& objects) {
        for (const auto* object : objects) {
            const auto at = static_cast<std::size_t>(p);
            if (at >= placed_.size() || placed_[at].data != object || placed_[at].kind != siObject)
                PlaceObject(p, object);
            ++p;
        }
        return p;
    }
    // Every object row's content is out of date.
    void Invalidate() { ++generation_; }
    // Brings the out-of-date object rows from `first` to `last` up to date,
    // signalling what changed.
    void Refresh(int first, int last);
    // Inserts a fresh row at p.
    void Insert(int p);
    // Deletes rows from the end until `count` are left.
    void Truncate(int count);
    void Clear() { Truncate(0); }
    // Deletes every row whose data reference is `data` (a freed node or
    // object).
    void RemoveRowsOf(const void* data);

    void SetCaption(int row, const QString& caption);
    void SetStateImage(int row, int image);
    void SetImage(int row, int image);
    void SetData(int row, const void* data);

    // The first row (from 0) whose data reference is `data`, or -1.
    int Find(const void* data) const;

private:
    void Changed(int row, int column) const;
    // Computes an out-of-date object row; with `signal`, tells the view what
    // changed (not while the view is asking for the row's data).
    void Ensure(int row, bool signal) const;

    Source source_;
    Source whole_;
    WholeGroupCaption whole_group_caption_;
    // Rows are brought up to date from const accessors: a view asks for
    // data through them.
    mutable std::vector<Row> rows_;
    // Each row's data reference and kind again, packed: the refresh compares
    // every row of the view with what it places there.
    struct Placed {
        const void* data = nullptr;
        int kind = -1;
    };
    std::vector<Placed> placed_;
    unsigned generation_ = 1;
    const void* kept_ = nullptr;
};

}  // namespace orvalis
