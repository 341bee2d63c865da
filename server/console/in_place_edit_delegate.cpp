#include "server/console/in_place_edit_delegate.h"

#include <QLineEdit>

namespace orvalis {

QWidget* InPlaceEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    if (!can_edit_ || !can_edit_(index)) return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void InPlaceEditDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line != nullptr && edited_) edited_(index, line->text());
}

QStyleOptionViewItem InPlaceEditDelegate::Indented(const QStyleOptionViewItem& option,
                                                   const QModelIndex& index) const {
    QStyleOptionViewItem indented(option);
    if (indent_role_ < 0) return indented;
    const int levels = index.data(indent_role_).toInt();
    if (levels <= 0) return indented;
    const int step = option.decorationSize.width() > 0 ? option.decorationSize.width() : 16;
    indented.rect.setLeft(option.rect.left() + levels * step);
    return indented;
}

void InPlaceEditDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, Indented(option, index), index);
}

void InPlaceEditDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    QStyledItemDelegate::updateEditorGeometry(editor, Indented(option, index), index);
}

}  // namespace orvalis
