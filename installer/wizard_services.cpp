#include "installer/wizard_services.h"

#include <unistd.h>

#include <QFileDialog>
#include <QMessageBox>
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
    const QString folder = QFileDialog::getExistingDirectory(owner, QString(), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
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
