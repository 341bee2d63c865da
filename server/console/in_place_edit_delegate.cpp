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

}  // namespace orvalis
