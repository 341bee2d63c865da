#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace orvalis {

// In-place editing where the window decides: whether an edit may start, and
// what an entered text does. The entered text never goes into the model by
// itself; the window's handler changes the project, and the view shows the
// result.
class InPlaceEditDelegate : public QStyledItemDelegate {
public:
    using CanEdit = std::function<bool(const QModelIndex&)>;
    using Edited = std::function<void(const QModelIndex&, const QString&)>;

    InPlaceEditDelegate(CanEdit canEdit, Edited edited, QObject* parent)
        : QStyledItemDelegate(parent), can_edit_(std::move(canEdit)), edited_(std::move(edited)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    CanEdit can_edit_;
    Edited edited_;
};

}  // namespace orvalis
