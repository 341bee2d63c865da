#pragma once

#include "server/engine/utf8_chars.h"

#include <QString>

class QAction;
class QWidget;

namespace orvalis {

class TTreeNodeData;

// What the main window and the modem console share: texts of the console
// and the small rules that both apply.

// The administrator-denied message.
inline constexpr const char* kAccessDenied = "В доступе отказано. У Вас нет прав администратора";
// The question before changed data would be lost.
inline constexpr const char* kSaveQuestion = "Данные были изменены, но не сохранены. Сохранить?";
// A project that could not be opened: "Не удалось открыть файл <path>".
inline QString OpenFailedMessage(const QString& path) { return QStringLiteral("Не удалось открыть файл ") + path; }
// The smallest width and height of a pane (the main splitter's minimum).
inline constexpr int kMinPaneSize = 30;

// Characters of a text shown in a cell, a tree node, a tool tip or a journal
// line's name: more than a row of any screen holds. Laying out a text of
// megabytes at every paint would stop the window for seconds and take
// hundreds of megabytes. The engine cuts the names in its lines alike.
inline constexpr qsizetype kShownChars = static_cast<qsizetype>(ShownUnits);
// `text` as shown: cut to kShownChars followed by "…" when longer (a pair of
// surrogates is never cut in two); the text itself when not.
QString ShownText(const QString& text);
// The bytes of a UTF-8 text that hold more than kShownChars characters
// whenever the whole text does: all that a cell which shows a text cut
// needs of it (ShownText cuts the start alike).
inline constexpr std::size_t kShownUtf8Bytes = 4 * (kShownChars + 1);

// "Выбран объект - "<full name>"", the full name cut as ShownText cuts it:
// the frame monitor's line when an object is chosen, and the modem panel's
// label. A name of megabytes kept in each such line, or laid out whole by a
// label, would take gigabytes.
QString ObjectChosenText(const TTreeNodeData& object);

// Enables or disables the action, writing only a change (the action rules
// run at every refresh).
void SetEnabled(QAction* action, bool enabled);

// True in administrator mode; otherwise shows the denied message over
// `parent` and returns false.
bool AdminOrDenied(QWidget* parent, bool adminMode);

}  // namespace orvalis
