#include "server/console/in_place_edit_delegate.h"

#include "server/console/console_common.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace orvalis {

QWidget* InPlaceEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    if (!can_edit_ || !can_edit_(index)) return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor == nullptr) return nullptr;
    editor_ = editor;
    if (opened_) opened_(index);
    connect(editor, &QObject::destroyed, this, [this, editor] {
        if (editor_ == nullptr || editor_ == editor) {
            editor_ = nullptr;
            if (gone_) gone_();
        }
    });
    return editor;
}

namespace {

// Set on an editor the operator has ended with its text.
constexpr const char* kEndedByOperator = "endedByOperator";
// Set on an editor once it holds its item's text.
constexpr const char* kFilled = "filled";

}  // namespace

bool InPlaceEditDelegate::eventFilter(QObject* object, QEvent* event) {
    // Enter and Tab end the edit (Enter's commit comes later, queued), and
    // so does the focus that the operator takes elsewhere; a focus lost
    // because the program moved it (the editor hidden) is no answer.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab)
            object->setProperty(kEndedByOperator, true);
        return QStyledItemDelegate::eventFilter(object, event);
    }
    if (event->type() != QEvent::FocusOut || static_cast<QFocusEvent*>(event)->reason() == Qt::OtherFocusReason)
        return QStyledItemDelegate::eventFilter(object, event);
    // The focus-out commits at once, or not at all (the focus stayed inside).
    QPointer<QObject> editor = object;
    object->setProperty(kEndedByOperator, true);
    const bool handled = QStyledItemDelegate::eventFilter(object, event);
    if (editor != nullptr) editor->setProperty(kEndedByOperator, false);
    return handled;
}

void InPlaceEditDelegate::EndEdit() {
    // A closed editor is hidden by its view until it is deleted; one hidden
    // with its window is still open.
    QPointer<QWidget> editor = editor_.data();
    if (editor == nullptr || editor->isHidden()) return;
    editor->setProperty(kEndedByOperator, true);
    emit commitData(editor);
    // The handler's message box may have ended it already.
    if (editor != nullptr && !editor->isHidden()) emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void InPlaceEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // The view calls this again at every change of the item's data.
    if (editor == nullptr || editor->property(kFilled).toBool()) return;
    editor->setProperty(kFilled, true);
    auto* line = qobject_cast<QLineEdit*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    if (line == nullptr || text.size() <= kShownChars) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    line->clear();
    line->setPlaceholderText(ShownText(text));
}

void InPlaceEditDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->text.size() > kShownChars) option->text = ShownText(option->text);
}

void InPlaceEditDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    if (editor == nullptr || !editor->property(kEndedByOperator).toBool()) return;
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
