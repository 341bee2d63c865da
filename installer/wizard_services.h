#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace orvalis {
class FileSystem;
class ProcessLauncher;
class RegistryStore;
class SpecialFolders;
class SystemRestart;
}  // namespace orvalis

namespace tarvos {

// Message boxes and the folder dialog of the wizard, so that a test can
// answer them. Every call comes from the main thread and returns when the
// user has answered.
class TWizardDialogs {
public:
    TWizardDialogs() = default;
    TWizardDialogs(const TWizardDialogs&) = delete;
    TWizardDialogs& operator=(const TWizardDialogs&) = delete;
    virtual ~TWizardDialogs();

    // An error box over owner with an OK button.
    virtual void ShowError(QWidget* owner, const QString& title, const QString& text) = 0;
    // A question over owner with Yes and No and the information icon; true for Yes.
    virtual bool AskYesNo(QWidget* owner, const QString& title, const QString& text) = 0;
    // The folder dialog: no title, file-system folders only, nothing
    // preselected. The folder picked, or nullopt when it was cancelled.
    virtual std::optional<QString> PickFolder(QWidget* owner) = 0;
};

// QMessageBox, and a tree of folders for the folder dialog.
class TQtDialogs : public TWizardDialogs {
public:
    void ShowError(QWidget* owner, const QString& title, const QString& text) override;
    bool AskYesNo(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<QString> PickFolder(QWidget* owner) override;
};

// What the installer's windows work with.
struct TWizardServices {
    std::string programFolder;  // the installer's own folder, ending with "/"
    orvalis::FileSystem* files = nullptr;
    orvalis::SpecialFolders* folders = nullptr;
    orvalis::RegistryStore* registry = nullptr;
    orvalis::ProcessLauncher* launcher = nullptr;
    orvalis::SystemRestart* restart = nullptr;
    TWizardDialogs* dialogs = nullptr;
};

// The folder of this process's program file (/proc/self/exe), ending with
// "/"; empty when the system does not tell.
std::string OwnProgramFolder();

}  // namespace tarvos
