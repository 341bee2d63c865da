#include "server/console/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace orvalis {
namespace {

std::unique_ptr<FileDialogs>& Slot() {
    static std::unique_ptr<FileDialogs> dialogs = std::make_unique<WidgetFileDialogs>();
    return dialogs;
}

void Prepare(QFileDialog& dialog) {
    dialog.setNameFilter(QStringLiteral("Файлы конфигурирования (*.orv)"));
    dialog.setDefaultSuffix(QStringLiteral("orv"));
}

}  // namespace

FileDialogs::~FileDialogs() = default;

FileDialogs& FileDialogs::Current() { return *Slot(); }

std::unique_ptr<FileDialogs> FileDialogs::Install(std::unique_ptr<FileDialogs> dialogs) {
    std::unique_ptr<FileDialogs> previous = std::move(Slot());
    Slot() = dialogs ? std::move(dialogs) : std::make_unique<WidgetFileDialogs>();
    return previous;
}

bool WidgetFileDialogs::OpenProject(QWidget* parent, QString& fileName) {
    QFileDialog dialog(parent);
    Prepare(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a missing file is accepted; loading it loads nothing.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().first();
    return true;
}

bool WidgetFileDialogs::SaveProject(QWidget* parent, const QString& current, QString& fileName) {
    QFileDialog dialog(parent);
    Prepare(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!current.isEmpty()) {
        QFileInfo info(current);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    // Qt asks before a save replaces another file (its default).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().first();
    return true;
}

}  // namespace orvalis
