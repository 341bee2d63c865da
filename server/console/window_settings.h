#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <string>

namespace orvalis {

class ProgramEngine;
class TSDIAppForm;

// The window settings file of the main window: the program's path with
// ".ini" for its extension, read once when the window is created and
// written once when it closes (start project, program flags, place and
// size, column widths, pane sizes, stay-on-top, view).
class WindowSettings : public QObject {
public:
    WindowSettings(TSDIAppForm& form, ProgramEngine& engine, const QString& programFile);

    QString FileName() const;
    // Applies the file to the window and loads its start project; raises
    // what a step raises (the steps after it are skipped).
    void Read();
    // [Main] Run as read: the server starts when the window is first shown
    // (not after a stop cut the start project's load short).
    bool AutoRun() const { return auto_run_ && !start_stopped_; }
    // Writes the window's settings, nothing after a stop cut the start
    // project's load short; raises the writer's error.
    void Write();
    // The window is being shown: a stored outer size waits for the window's
    // frame, which its first exposure tells.
    void WatchFirstExposure();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyPendingOuterSize();

    TSDIAppForm& form_;
    ProgramEngine& engine_;
    QString program_file_;
    bool default_password_present_ = false;
    bool auto_run_ = false;
    // A stop cut the start project's load short: the window never started,
    // and the settings file stays as it was for the next start.
    bool start_stopped_ = false;
    std::string default_password_read_;
    // Sizes of the panes that the layout does not keep, written back as read.
    int panel1_width_ = 128;
    int panel1_height_ = 128;
    int panel3_height_ = 128;
    int panel4_height_ = 128;
    // The stored outer size, until the window's frame is known (it has none
    // before its first showing) and the size is applied without it; -1 for
    // a side the settings file does not give.
    bool outer_size_pending_ = false;
    QSize pending_outer_size_;
};

}  // namespace orvalis
