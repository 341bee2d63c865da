#include "installer/wizard_services.h"

#include <unistd.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>
#include <vector>

namespace tarvos {

TWizardDialogs::~TWizardDialogs() = default;

void TQtDialogs::ShowError(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::critical(owner, title, text, QMessageBox::Ok);
}

bool TQtDialogs::AskYesNo(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> TQtDialogs::PickFolder(QWidget* owner) {
    // A tree of the file system's folders, as the shell's folder dialog is.
    // Qt's own file dialog would title itself and keep a settings file of
    // its own in the user's configuration folder.
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("FolderDialog"));
    // No title: an empty one would make Qt's platform layer show the
    // program's name, so the window system is given a blank.
    dialog.setWindowTitle(QStringLiteral(" "));
    QFileSystemModel model;
    model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model.setRootPath(QStringLiteral("/"));
    auto* tree = new QTreeView(&dialog);
    tree->setObjectName(QStringLiteral("FolderTree"));
    tree->setModel(&model);
    tree->setHeaderHidden(true);
    for (int column = 1; column < model.columnCount(); ++column) tree->hideColumn(column);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(tree);
    layout->addWidget(buttons);
    dialog.resize(320, 360);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        dialog.move(screen->availableGeometry().center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    if (dialog.exec() != QDialog::Accepted || !tree->currentIndex().isValid()) return std::nullopt;
    return model.filePath(tree->currentIndex());
}

std::string OwnProgramFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

}  // namespace tarvos
