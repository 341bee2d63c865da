#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <string>

class QBoxLayout;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orvalis {

// Shared pieces of the console's dialogs: text conversion, the number rule
// of their fields, labelled edits and error reporting.

inline QString FromUtf8(const std::string& text) { return QString::fromUtf8(text); }
inline std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Text without the blanks and control characters (U+0000..U+0020) at both
// ends, as the engine trims names.
QString TrimBlanks(const QString& text);

// Refuses (raises its message for) a text with a character that code page
// 1251 cannot hold: the project file and the settings file keep their texts
// in it, and such a character would come back as another.
void CheckCp1251(const QString& text);

// A group name as it is stored: trimmed (blanks around it would not survive
// the project file); empty when the text is no group name (empty, or holding
// a backslash, the separator of group paths). A name with a character the
// files cannot hold is refused with its message (CheckCp1251).
QString GroupName(const QString& text);

// Whether Text is a whole number (optional sign, decimal digits, blanks
// around it allowed) within 32 bits; its value in Value.
bool ParseWholeNumber(const QString& text, std::int32_t& value);
// The number in Text, or Default when Text is not a whole number.
std::int32_t NumberOr(const QString& text, std::int32_t fallback);

// A line edit named Name with a caption above it; both are added to Layout.
// The caption is named Name + "Label" and returned through Caption.
QLineEdit* AddLabeledEdit(QWidget* parent, QBoxLayout* layout, const char* name,
                          const QString& caption, QLabel** captionOut = nullptr);

// A button named `name` added to `row`; the default one is pressed by Enter,
// the others never take the default.
QPushButton* AddButton(QDialog* dialog, QBoxLayout* row, const char* name, const QString& caption,
                       bool isDefault = false);

// The closing row of a dialog, added to `main`: after what `row` holds (a
// stretch when none is given), the apply button, which is the default, and
// the cancel button, which rejects the dialog.
void AddApplyCancelRow(QDialog* dialog, QBoxLayout* main, QPushButton*& apply, const char* applyName,
                       QPushButton*& cancel, const char* cancelName,
                       const QString& cancelCaption = QStringLiteral("Отмена"), QBoxLayout* row = nullptr);

// Shows the text of the exception in the console's error box.
void ShowException(QWidget* parent, const std::exception_ptr& failure);

// Runs a handler of a dialog; an exception ends in the error box, and
// false tells the caller so.
template <class F>
bool Guarded(QWidget* parent, F&& handler) {
    try {
        handler();
        return true;
    } catch (...) {
        ShowException(parent, std::current_exception());
        return false;
    }
}

// Connects Signal of Sender to a handler of Dialog, guarded.
template <class Sender, class Signal, class Dialog>
void Bind(Sender* sender, Signal signal, Dialog* dialog, void (Dialog::*handler)()) {
    QObject::connect(sender, signal, dialog, [dialog, handler] {
        Guarded(dialog, [dialog, handler] { (dialog->*handler)(); });
    });
}

// Places a dialog in the middle of Over (the desktop when null or hidden),
// fitted to its contents first unless the operator sizes it.
void CenterDialog(QDialog& dialog, QWidget* over, bool fitToContents = true);

// Keeps the dialog at its laid-out size, wide enough for its title beside
// the title bar's buttons, and shows no help button.
void MakeFixedDialog(QDialog& dialog);

// A hidden page keeps its place in the layout, so that pages sharing one
// place get the size of the largest and the dialog keeps its size.
void KeepPlaceWhenHidden(QWidget* page);

// A password edit shows '*' for each character (the platform's own mask
// character may be another).
void MaskWithAsterisks(QLineEdit* edit);

}  // namespace orvalis
