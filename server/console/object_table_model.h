#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

namespace orvalis {

// The rows of the object table. The refresh places items at positions and
// writes their values; every setter writes, and signals the view, only when
// the value differs, and rows are inserted and removed one by one, never by
// a model reset, so selection, scrolling and an edit in progress survive.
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
    };

    explicit ObjectTableModel(QObject* parent = nullptr);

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
    const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // Makes row p show `data`: reuses row p when it already refers to it,
    // else inserts a fresh row at p (p == Count() appends). Returns p.
    int Place(int p, const void* data);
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
    void SetIndent(int row, int indent);
    // Gives a row with fewer cells than columns one empty cell per column.
    void EnsureCells(int row);
    // `cell` counts from 0 for the table's second column.
    void SetCell(int row, int cell, const QString& text);
    void SetCellImage(int row, int cell, int image);

    // The first row (from 0) whose data reference is `data`, or -1.
    int Find(const void* data) const;

private:
    void Changed(int row, int column);

    std::vector<Row> rows_;
};

}  // namespace orvalis
