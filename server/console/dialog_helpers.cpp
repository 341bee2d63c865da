/*
 * Gives the console's dialogs their common field checks, widget building and window placement.
 * Text from an edit is trimmed first and then judged: ParseWholeNumber and GroupName report
 * unusable input through their return value, while CheckCp1251 throws an Error whose text
 * ShowException puts in the message box. The builders name each widget, give it a Qt parent that
 * owns it and append it to the caller's layout. MakeFixedDialog reads the layout and the title, so
 * it belongs after both are set.
 */
#include "server/console/dialog_helpers.h"

#include "platform/cp1251.h"
#include "platform/error.h"
#include "server/console/message_boxes.h"

#include <QBoxLayout>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace orvalis {

QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20) ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20) --last;
    // Text of blanks alone leaves first equal to last, so the length is 0 and the result is empty.
    return text.mid(first, last - first);
}

void CheckCp1251(const QString& text) {
    // Going by code points instead of QChar units keeps a surrogate pair together, so the message
    // shows the whole character.
    for (char32_t c : text.toUcs4()) {
        if (CodePointToCp1251(c) >= 0) continue;
        const QString shown = QString::fromUcs4(&c, 1);
        throw Error(ToUtf8(
            QStringLiteral("Недопустимый символ \"%1\": его нет в кодовой странице 1251, в которой сохраняются данные")
                .arg(shown)));
    }
}

QString GroupName(const QString& text) {
    QString name = TrimBlanks(text);
    // The backslash test comes before the code page test, so a name failing both yields the empty
    // result and no exception.
    if (name.contains(QLatin1Char('\\'))) return {};
    CheckCp1251(name);
    return name;
}

bool ParseWholeNumber(const QString& text, std::int32_t& value) {
    const QString trimmed = TrimBlanks(text);
    if (trimmed.isEmpty()) return false;
    qsizetype i = 0;
    if (trimmed.at(0) == u'+' || trimmed.at(0) == u'-') ++i;
    // A sign alone, such as "-", has no digits and is refused here.
    if (i == trimmed.size()) return false;
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        if (trimmed.at(j) < u'0' || trimmed.at(j) > u'9') return false;
    }
    bool ok = false;
    // Digits alone do not prove the range: "2147483648" passes the loop, but toInt fails on it and
    // `value` stays untouched; "-2147483648" is still accepted.
    const int parsed = trimmed.toInt(&ok, 10);
    if (!ok) return false;
    value = parsed;
    return true;
}

std::int32_t NumberOr(const QString& text, std::int32_t fallback) {
    std::int32_t value = 0;
    return ParseWholeNumber(text, value) ? value : fallback;
}

QLineEdit* AddLabeledEdit(QWidget* parent, QBoxLayout* layout, const char* name,
                          const QString& caption, QLabel** captionOut) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    label->setWordWrap(true);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    if (captionOut != nullptr) *captionOut = label;
    return edit;
}

QPushButton* AddButton(QDialog* dialog, QBoxLayout* row, const char* name, const QString& caption,
                       bool isDefault) {
    auto* button = new QPushButton(caption, dialog);
    button->setObjectName(QString::fromLatin1(name));
    // A push button in a QDialog is auto-default unless told otherwise and would take Enter when
    // focused, hence the explicit false for the others.
    if (isDefault) button->setDefault(true);
    else button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

void AddApplyCancelRow(QDialog* dialog, QBoxLayout* main, QPushButton*& apply, const char* applyName,
                       QPushButton*& cancel, const char* cancelName, const QString& cancelCaption,
                       QBoxLayout* row) {
    if (row == nullptr) {
        row = new QHBoxLayout;
        row->addStretch();
    }
    apply = AddButton(dialog, row, applyName, QStringLiteral("Применить"), true);
    cancel = AddButton(dialog, row, cancelName, cancelCaption);
    // The buttons already belong to the dialog; this call hands the row layout itself to `main`.
    // Only cancel is connected below, so the caller connects apply.
    main->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

void ShowException(QWidget* parent, const std::exception_ptr& failure) {
    try {
        // Rethrowing is the way to reach the exception's type; `failure` must hold an exception,
        // not null.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        MessageBoxes::Current().Error(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        MessageBoxes::Current().Error(parent, QStringLiteral("Неизвестная ошибка"));
    }
}

void CenterDialog(QDialog& dialog, QWidget* over, bool fitToContents) {
    if (fitToContents) dialog.adjustSize();
    QRect area;
    if (over != nullptr && over->isVisible()) {
        area = over->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    } else {
        return;
    }
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(area.center());
    dialog.move(frame.topLeft());
}

void MakeFixedDialog(QDialog& dialog) {
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QLayout* layout = dialog.layout();
    if (layout == nullptr) return;
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Window managers draw the title in a bold font and cut it with "..."
    // when the window is narrower; the buttons and icon take about 130 px.
    QFont titleFont = dialog.font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(dialog.windowTitle()) + 130;
    // The spacer has no height and only forces a minimum width, which the fixed size constraint
    // then adopts.
    layout->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

void KeepPlaceWhenHidden(QWidget* page) {
    QSizePolicy policy = page->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    page->setSizePolicy(policy);
}

void MaskWithAsterisks(QLineEdit* edit) {
    // 42 is the character code of '*'. The sheet replaces one set earlier on this edit.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

}  // namespace orvalis
