#pragma once

#include <QString>

class QWidget;

namespace orvalis {

class ProgramEngine;
class TSDIAppForm;

// The main window's status bar (object counts and traffic totals, each
// panel as wide as its text asks) and its journal and frame monitor: the
// journal lines routed by their first character, and the list commands
// copy, select all and clear.
class StatusAndJournal {
public:
    StatusAndJournal(TSDIAppForm& form, ProgramEngine& engine);

    // The six panels of the status bar.
    void CreateStatusBar();
    // The end of every refresh: the five figures of the status bar.
    void UpdateStatusBar();
    // Shows every line the engine's journal queue holds.
    void ShowServerLog();
    // Shows one journal line: the first character routes it.
    void ShowLogLine(const QString& line);

    // The list commands, on the list that has the focus.
    void Copy2ClipBoardActionExecute();
    void SelectAllActionExecute();
    void ClearLogActionExecute();

private:
    // Status bar panel `index` (0-based) gets `text`, with the width rule.
    void SetStatusPanel(int index, const QString& text);
    void CopyToClipboard(const QString& text);
    // The object table, journal, frame monitor or modem log with the focus.
    QWidget* FocusedList() const;

    TSDIAppForm& form_;
    ProgramEngine& engine_;
};

}  // namespace orvalis
