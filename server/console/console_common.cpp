/*
 * Shortens texts for display and applies the action-state and administrator rules shared by the
 * console windows.
 */
#include "server/console/console_common.h"

#include "server/console/dialog_helpers.h"
#include "server/console/message_boxes.h"
#include "server/engine/object.h"

#include <QAction>

namespace orvalis {

QString ObjectChosenText(const TTreeNodeData& object) {
    return QStringLiteral("Выбран объект - \"%1\"").arg(FromUtf8(Utf8Shown(object.GetFullName())));
}

QString ShownText(const QString& text) {
    if (text.size() <= kShownChars) return text;
    qsizetype end = kShownChars;
    // A cut right after a high surrogate would leave half a character, so that unit goes too,
    // leaving kShownChars - 1 units before the ellipsis.
    if (text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QChar(0x2026);
}

void SetEnabled(QAction* action, bool enabled) {
    if (action->isEnabled() != enabled) action->setEnabled(enabled);
}

bool AdminOrDenied(QWidget* parent, bool adminMode) {
    if (adminMode) return true;
    MessageBoxes::Current().Error(parent, QString::fromUtf8(kAccessDenied));
    return false;
}

}  // namespace orvalis
