/*
 * Restores the main window, the project and the engine options from an ini file at start and
 * stores them again later. Read takes the options, loads the project and then lays out the window;
 * Write saves the current state of the same things. The stored window size includes the frame,
 * whose thickness is zero until the window has been shown. So Read leaves a pending outer size
 * behind, WatchFirstExposure waits for the native window to appear, and ApplyPendingOuterSize then
 * corrects the size once. Write depends on what Read remembered, so Read has to run first.
 */
#include "server/console/window_settings.h"

#include "platform/com_port_resolver.h"
#include "platform/ini_file.h"
#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/main_window.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/default_password.h"
#include "server/engine/orv_project_file.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QSplitter>
#include <QTableView>
#include <QWindow>

#include <algorithm>
#include <string>

namespace orvalis {

WindowSettings::WindowSettings(TSDIAppForm& form, ProgramEngine& engine, const QString& programFile)
    : form_(form), engine_(engine), program_file_(programFile) {}

// The ini file lies beside the program and shares its name. Only the last suffix is replaced:
// "server.exe" gives "server.ini", and "server.v2.exe" gives "server.v2.ini".
QString WindowSettings::FileName() const {
    QFileInfo info(program_file_);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".ini"));
}

void WindowSettings::Read() {
    IniFile ini(ToUtf8(FileName()));
    // The text is kept exactly as read, even when SetDefaultPassword refuses it and the factory
    // value takes effect, because Write erases the section and has to put the same entry back.
    default_password_present_ = ini.ValueExists("Main", "DefaultPassword");
    default_password_read_ = ini.ReadString("Main", "DefaultPassword", FactoryDefaultPassword);
    if (!SetDefaultPassword(default_password_read_)) SetDefaultPassword(FactoryDefaultPassword);

    // COM n is /dev/ttyS(n-1) unless this section names another device.
    for (const auto& [key, path] : ini.ReadSectionValues("ComPorts")) {
        ComPortResolver::Instance().MapSetting(key, path);
    }

    engine_.SetTreeView(form_.tree_.get());
    const std::string defaultProject = ToUtf8(form_.DefaultProjectFileName());
    const std::string project = ini.ReadString("Main", "AutoLoad", defaultProject);
    // A named project that does not open is told in the journal: the empty
    // project shown instead would replace it at the next close.
    const auto tellNotOpened = [&] {
        // Failing to open the default project stays silent here; only a project named by AutoLoad
        // is reported.
        if (project != defaultProject) engine_.Log(ToUtf8(OpenFailedMessage(FromUtf8(project))));
    };
    bool loaded = false;
    try {
        loaded = engine_.Load(project);
    } catch (const LoadStopped&) {
        // The program ends at once, and opens the project at its next start.
        start_stopped_ = true;
        // Counting a stopped load as loaded skips the failure message and keeps the default
        // project's name from being set.
        loaded = true;
    } catch (...) {
        tellNotOpened();
        throw;
    }
    if (!loaded) {
        tellNotOpened();
        // From here on Write stores the default name under AutoLoad, unless StoppedLoad names a
        // project.
        engine_.SetFileName(defaultProject);
    }

    engine_.SetHistory(ini.ReadBool("Main", "History", true));
    engine_.SetAutoSave(ini.ReadBool("Main", "AutoSaveProject", true));
    auto_run_ = ini.ReadBool("Main", "Run", false);

    // Stored sizes are outer sizes while resize takes the inner size, so the frame's share is
    // subtracted.
    QSize frame = form_.frameGeometry().size() - form_.size();
    int left = ini.ReadInteger("Form", "Left", form_.x());
    int top = ini.ReadInteger("Form", "Top", form_.y());
    int width = ini.ReadInteger("Form", "Width", form_.frameGeometry().width());
    int height = ini.ReadInteger("Form", "Height", form_.frameGeometry().height());
    form_.move(left, top);
    form_.resize(width - frame.width(), height - frame.height());
    // A zero difference means the frame is not known yet, so the resize above used the outer size
    // as the inner one. The stored size is kept for later, with -1 for a dimension the ini file
    // does not hold.
    if (frame.isNull()) {
        outer_size_pending_ = true;
        pending_outer_size_ = QSize(ini.ValueExists("Form", "Width") ? width : -1,
                                    ini.ValueExists("Form", "Height") ? height : -1);
    }

    for (int i = 0; i < ObjectTableModel::kColumns; ++i) {
        std::string key = "Width[" + std::to_string(i) + "]";
        form_.ListView1->setColumnWidth(i, ini.ReadInteger("Columns", key, 128));
    }

    // The remembered Panel1, Panel3 and Panel4 sizes are what Write stores for a panel that is not
    // visible then.
    panel1_width_ = ini.ReadInteger("Panel1", "Width", 128);
    // A width below the minimum is replaced by a third of the window: at 900 that is 300, and a
    // Panel3 width that is also too small becomes 900 - 300 = 600.
    if (panel1_width_ < kMinPaneSize) panel1_width_ = width / 3;
    panel1_height_ = ini.ReadInteger("Panel1", "Height", 128);
    int panel2Height = ini.ReadInteger("Panel2", "Height", 256);
    int panel3Width = ini.ReadInteger("Panel3", "Width", 128);
    if (panel3Width < kMinPaneSize) panel3Width = width - panel1_width_;
    panel3_height_ = ini.ReadInteger("Panel3", "Height", 128);
    panel4_height_ = ini.ReadInteger("Panel4", "Height", 128);
    // QSplitter shares out the space it really has in proportion to these numbers, so they need
    // not add up to its exact size.
    form_.Splitter1->setSizes({panel3Width, std::max(width - panel3Width, kMinPaneSize)});
    form_.Splitter2->setSizes({std::max(height - panel2Height, kMinPaneSize), panel2Height});

    if (ini.ReadInteger("Main", "StayOnTop", 0) == 1) {
        // Setting the check mark in code does not emit triggered, so the handler is called
        // directly.
        form_.StayOnTopAction->setChecked(!form_.StayOnTopAction->isChecked());
        form_.StayOnTopActionExecute();
    }
    form_.SetViewStyle(ini.ReadInteger("Main", "XViewStyle", 0));
}

void WindowSettings::Write() {
    // After a start cut short, the ini file stays untouched, including its AutoLoad entry.
    if (start_stopped_) return;
    IniFile ini(ToUtf8(FileName()));
    // Every key of this section that is not written again below is lost, so a new "Main" setting
    // needs a line here as well as in Read. The "ComPorts" section is not touched.
    ini.EraseSection("Main");
    // A project whose load a stop cut short is still the one to open.
    const std::string stopped = engine_.StoppedLoad();
    ini.WriteString("Main", "AutoLoad", stopped.empty() ? engine_.FileName() : stopped);
    ini.WriteBool("Main", "History", engine_.History());
    ini.WriteBool("Main", "AutoSaveProject", engine_.AutoSave());
    // Records the state at this moment, so stopping the server before this call would store false.
    ini.WriteBool("Main", "Run", engine_.ServerState() == ssRunning);
    ini.WriteInteger("Main", "XViewStyle", static_cast<int>(form_.ViewStyle()));
    ini.WriteBool("Main", "StayOnTop", form_.StayOnTopAction->isChecked());
    if (default_password_present_) ini.WriteString("Main", "DefaultPassword", default_password_read_);

    QRect frame = form_.frameGeometry();
    // A window never shown has no frame yet: its stored size stays.
    if (outer_size_pending_) {
        if (pending_outer_size_.width() >= 0) frame.setWidth(pending_outer_size_.width());
        if (pending_outer_size_.height() >= 0) frame.setHeight(pending_outer_size_.height());
    }
    ini.WriteInteger("Form", "Left", frame.x());
    ini.WriteInteger("Form", "Top", frame.y());
    ini.WriteInteger("Form", "Width", frame.width());
    ini.WriteInteger("Form", "Height", frame.height());
    // isVisible is also false while the main window itself is hidden, and the size from Read is
    // then written back.
    ini.WriteInteger("Panel1", "Width", form_.Panel1->isVisible() ? form_.Panel1->width() : panel1_width_);
    ini.WriteInteger("Panel1", "Height", form_.Panel1->isVisible() ? form_.Panel1->height() : panel1_height_);
    // Index 1 here and index 0 for Panel3 below match the order of the sizes that Read gives to
    // the two splitters.
    ini.WriteInteger("Panel2", "Height", form_.Splitter2->sizes().value(1, form_.Panel2->height()));
    ini.WriteInteger("Panel3", "Width", form_.Splitter1->sizes().value(0, form_.Panel3->width()));
    ini.WriteInteger("Panel3", "Height", form_.Panel3->isVisible() ? form_.Panel3->height() : panel3_height_);
    ini.WriteInteger("Panel4", "Height", form_.Panel4->isVisible() ? form_.Panel4->height() : panel4_height_);
    for (int i = 0; i < ObjectTableModel::kColumns; ++i)
        ini.WriteInteger("Columns", "Width[" + std::to_string(i) + "]", form_.ListView1->columnWidth(i));
    ini.UpdateFile();
}

// Does its work once; further calls return at the flag. With a stored width of 800 and a frame 16
// wide, the inner width becomes 784. A dimension of -1 keeps its present size. Clearing the flag
// also makes Write store the real frame size from now on.
void WindowSettings::ApplyPendingOuterSize() {
    if (!outer_size_pending_) return;
    outer_size_pending_ = false;
    form_.windowHandle()->removeEventFilter(this);
    const QSize frame = form_.frameGeometry().size() - form_.size();
    const int width = pending_outer_size_.width() >= 0 ? pending_outer_size_.width() - frame.width() : form_.width();
    const int height =
        pending_outer_size_.height() >= 0 ? pending_outer_size_.height() - frame.height() : form_.height();
    form_.resize(width, height);
}

// The native window handle exists only once the window has been created, so a call before that
// installs nothing and the size stays pending.
void WindowSettings::WatchFirstExposure() {
    if (outer_size_pending_ && form_.windowHandle() != nullptr) form_.windowHandle()->installEventFilter(this);
}

// Expose events also arrive when a window gets hidden, hence the isExposed check. Returning false
// lets the window handle the event as usual.
bool WindowSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_.windowHandle() && event->type() == QEvent::Expose && form_.windowHandle()->isExposed())
        ApplyPendingOuterSize();
    return false;
}

}  // namespace orvalis
