#include "server/console/project_commands.h"

#include "platform/error.h"
#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/file_dialogs.h"
#include "server/console/main_window.h"
#include "server/console/message_boxes.h"
#include "server/console/modem_console.h"
#include "server/console/program_engine.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/program_port_lists.h"

#include <QFileInfo>

#include <exception>
#include <mutex>
#include <string>

namespace orvalis {

namespace {

// The error's own text on a line of its own after a command's message.
QString Reason(const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QString() : QStringLiteral("\n") + text;
}

}  // namespace

ProjectCommands::ProjectCommands(TSDIAppForm& form, ProgramEngine& engine) : form_(form), engine_(engine) {}

void ProjectCommands::CreateNewFileActionExecute() {
    // Without a message: the rules keep it disabled then, and replacing the
    // project outside administrator mode would repoint AutoLoad at it.
    if (!engine_.AdminMode()) return;
    // Freeing the objects is only safe while no connection uses them.
    if (engine_.ServerState() != ssStopped) return;
    if (!SaveChangesFirst()) return;
    form_.ModemConsole().Clear();
    form_.ForgetMonitoredObject();
    engine_.SetFileName(ToUtf8(form_.DefaultProjectFileName()));
    engine_.ClearTree();
    {
        std::lock_guard<std::mutex> guard(PortListLock());
        if (FreePorts != nullptr && ExternalPorts != nullptr && UnknownObjectsPortList != nullptr) {
            FreePorts->AddText(ExternalPorts->AsText());
            FreePorts->AddText(UnknownObjectsPortList->AsText());
            ExternalPorts->Clear();
            UnknownObjectsPortList->Clear();
        }
    }
    // The old project's changes were saved or given up above; an empty
    // project has nothing unsaved, and a later save of it must not replace
    // a file without a change being made.
    engine_.SetModified(false);
}

void ProjectCommands::OpenFileActionExecute() {
    if (!engine_.AdminMode()) return;
    if (engine_.ServerState() != ssStopped) return;
    QString chosen;
    if (!FileDialogs::Current().OpenProject(&form_, chosen)) return;
    // The settings file names the project in code page 1251: a path it
    // cannot hold would open another project, or none, at the next start.
    try {
        CheckCp1251(chosen);
    } catch (const std::exception&) {
        ShowException(&form_, std::current_exception());
        return;
    }
    // A file that is not there leaves the project whole, its modems
    // included, and asks nothing about saving it.
    if (!QFileInfo(chosen).isFile()) {
        MessageBoxes::Current().Error(&form_, OpenFailedMessage(chosen));
        return;
    }
    if (!SaveChangesFirst()) return;
    form_.ModemConsole().Clear();
    form_.ForgetMonitoredObject();
    bool loaded = false;
    try {
        loaded = engine_.Load(ToUtf8(chosen));
    } catch (const LoadStopped&) {
        // The program ends at once: nobody is there to read a message.
        return;
    } catch (const std::exception& e) {
        engine_.CheckAdminPassword(std::string());
        // The reason on a line of its own: a refused file names the bound it met.
        MessageBoxes::Current().Error(&form_, OpenFailedMessage(chosen) + Reason(e));
        return;
    }
    if (!loaded) {
        // No such file: the project stays as it was, and so does the
        // operator's administrator mode for it.
        MessageBoxes::Current().Error(&form_, OpenFailedMessage(chosen));
        return;
    }
    // The operator logs in again for the opened project.
    engine_.CheckAdminPassword(std::string());
}

void ProjectCommands::SaveActionExecute() { Save(); }

bool ProjectCommands::Save() {
    const QString name = FromUtf8(engine_.FileName());
    return WriteProject(name.isEmpty() || name == form_.DefaultProjectFileName());
}

void ProjectCommands::SaveAsActionExecute() {
    WriteProject(true);
}

bool ProjectCommands::SaveChangesFirst() {
    if (!engine_.Modified()) return true;
    if (MessageBoxes::Current().Question(&form_, QString::fromUtf8(kSaveQuestion)) != MessageBoxes::Answer::Ok)
        return true;
    return Save();
}

bool ProjectCommands::WriteProject(bool chooseName) {
    // A save that wrote nothing (no name, no administrator mode) is a
    // failure like one that raised.
    bool written = false;
    QString reason;
    // The file the save was to write; a failed one leaves the project's name
    // as it was.
    QString target = FromUtf8(engine_.FileName());
    try {
        if (chooseName) {
            QString chosen;
            if (!FileDialogs::Current().SaveProject(&form_, FromUtf8(engine_.FileName()), chosen)) return false;
            // The settings file names the project in code page 1251.
            try {
                CheckCp1251(chosen);
            } catch (const std::exception&) {
                ShowException(&form_, std::current_exception());
                return false;
            }
            target = chosen;
            written = engine_.SaveAs(ToUtf8(chosen));
        } else {
            written = engine_.Save();
        }
    } catch (const std::exception& e) {
        reason = Reason(e);
    }
    if (!written)
        MessageBoxes::Current().Error(&form_, QStringLiteral("Не удалось сохранить данные в файл ") + target + reason);
    return written;
}

}  // namespace orvalis
