#include "server/console/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

#include <iterator>

namespace orvalis {
namespace {

std::unique_ptr<FileDialogs>& Slot() {
    static std::unique_ptr<FileDialogs> dialogs = std::make_unique<WidgetFileDialogs>();
    return dialogs;
}

// The file dialog's sizes and dates in Qt's default locale (the program's,
// Russian) rather than in the system's, which the program leaves as it is
// found; everything else, the order included, is the file model's.
class LocalFileTexts : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 3) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
        return SizeText(files->size(source));
    }

private:
    // Qt's own Russian sizes keep the English units ("KiB").
    static QString SizeText(qint64 bytes) {
        static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
        if (bytes < 1024) return QLocale().toString(bytes) + QStringLiteral(" байт");
        double value = static_cast<double>(bytes) / 1024;
        std::size_t unit = 0;
        while (value >= 1024 && unit + 1 < std::size(units)) {
            value /= 1024;
            ++unit;
        }
        return QLocale().toString(value, 'f', 1) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
    }
};

void Prepare(QFileDialog& dialog) {
    dialog.setProxyModel(new LocalFileTexts(&dialog));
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
