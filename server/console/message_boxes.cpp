/*
 * Holds the one set of message boxes the console uses and shows them as modal QMessageBox dialogs.
 * Callers reach it through Current, and Install exchanges it for another and hands the old one
 * back.
 */
#include "server/console/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace orvalis {
namespace {

// Created on first use and kept non-null by Install, so Current can dereference it untested.
std::unique_ptr<MessageBoxes>& Slot() {
    static std::unique_ptr<MessageBoxes> boxes = std::make_unique<WidgetMessageBoxes>();
    return boxes;
}

QString Title() {
    QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Orvalis") : name;
}

}  // namespace

MessageBoxes::~MessageBoxes() = default;

MessageBoxes& MessageBoxes::Current() { return *Slot(); }

// The old boxes are moved out before the slot is refilled, and the caller then owns them. Passing
// null brings the standard boxes back. References obtained earlier from Current last as long as
// the returned pointer does.
std::unique_ptr<MessageBoxes> MessageBoxes::Install(std::unique_ptr<MessageBoxes> boxes) {
    std::unique_ptr<MessageBoxes> previous = std::move(Slot());
    Slot() = boxes ? std::move(boxes) : std::make_unique<WidgetMessageBoxes>();
    return previous;
}

void WidgetMessageBoxes::Information(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Information, caption.isEmpty() ? Title() : caption, text, QMessageBox::Ok,
                    parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

void WidgetMessageBoxes::Error(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Critical, caption.isEmpty() ? QStringLiteral("Ошибка") : caption, text,
                    QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

MessageBoxes::Answer WidgetMessageBoxes::Question(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, Title(), text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    // A result other than OK, such as Escape or closing the box, counts as Cancel.
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

}  // namespace orvalis
