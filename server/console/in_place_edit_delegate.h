#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

namespace orvalis {

// In-place editing where the window decides: whether an edit may start, and
// what an entered text does. The entered text never goes into the model by
// itself; the window's handler changes the project, and the view shows the
// result. Only the operator ends an edit with its text: Enter or Tab, or
// the focus taken elsewhere by a click, a key or another window. A view
// that commits for reasons of its own (its current row changed under a
// refresh, the editor hidden) commits nothing. The editor is filled once,
// as it opens: a later change of its item (an image, a state, rows moved
// around it) never puts the item's text back over what is being typed.
// A text longer than a row shows is drawn cut (ShownText); its editor starts
// empty, the cut text shown greyed in it, so that Enter on it, or Escape,
// keeps the whole text and what is typed replaces it whole: an edit never
// cuts a text it could not show.
class InPlaceEditDelegate : public QStyledItemDelegate {
public:
    using CanEdit = std::function<bool(const QModelIndex&)>;
    using Edited = std::function<void(const QModelIndex&, const QString&)>;

    // `indentRole`, when given, is the item role holding how many image
    // widths the cell is drawn (and edited) further right.
    InPlaceEditDelegate(CanEdit canEdit, Edited edited, QObject* parent, int indentRole = -1)
        : QStyledItemDelegate(parent),
          can_edit_(std::move(canEdit)),
          edited_(std::move(edited)),
          indent_role_(indentRole) {}

    // Told when an editor opens on an index, and when that editor is gone.
    void SetEditorHooks(std::function<void(const QModelIndex&)> opened, std::function<void()> gone) {
        opened_ = std::move(opened);
        gone_ = std::move(gone);
    }

    // Ends the open editor, if any, as the operator leaving it would: its
    // text goes to the handler, then the editor closes. For the commands
    // that replace, save or end the project, which a shortcut or a menu
    // reaches without taking the focus from the editor.
    void EndEdit();

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QStyleOptionViewItem Indented(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    CanEdit can_edit_;
    Edited edited_;
    int indent_role_;
    std::function<void(const QModelIndex&)> opened_;
    std::function<void()> gone_;
    // The editor last opened; only its end is told.
    mutable QPointer<QWidget> editor_;
};

}  // namespace orvalis
