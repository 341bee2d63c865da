#pragma once

#include "server/engine/modem_table.h"
#include "server/engine/rs485_device.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QToolBar;
class QToolButton;

namespace orvalis {

class ProgramEngine;
class LogListModel;
class LogListView;
class ModemTableModel;
class TModemController;
class TSDIAppForm;
class TTreeNodeData;
class TfrmNetParameters;

// The modem console: the "Модем" page of the main window. It keeps the
// modem table (one row per modem controller, in project order), which the
// project file fills on loading and reads on saving, lets the operator add,
// configure and remove modems, switch listening, send AT commands and dial
// the chosen object's numbers, and shows the selected modem's frames in the
// modem log. It sets the enabled state of the modem actions.
//
// Everything runs in the main thread. A command waits for its answer with
// the window's message loop running, so other handlers run meanwhile; a row
// removed then frees its controller once that command has returned.
class TModemConsole : public QObject, public TModemTable {
    Q_OBJECT
public:
    // Builds the page (ModemPanel, which the window places) and the modem
    // actions, hooks them and becomes the project's modem table. Both must
    // outlive it.
    TModemConsole(TSDIAppForm& form, ProgramEngine& engine);
    // Frees every modem row (and its controller) and leaves the project.
    ~TModemConsole() override;

    // Actions of ModemActionList (children of the form, so that its
    // shortcuts reach them).
    QAction* AddModemAction = nullptr;
    QAction* RemoveModemAction = nullptr;
    QAction* ATD1Action = nullptr;
    QAction* ATD2Action = nullptr;
    QAction* ATH0Action = nullptr;
    QAction* ATAction = nullptr;
    QAction* ATE0Action = nullptr;
    QAction* ATV1Action = nullptr;
    QAction* StopModemAction = nullptr;
    QAction* ListenModemAction = nullptr;
    QAction* ModemConfigAction = nullptr;
    QAction* ATDCSD1Action = nullptr;
    QAction* ATDCSD2Action = nullptr;
    QAction* BreakUserCommandAction = nullptr;
    QAction* ATOAction = nullptr;

    // The page's widgets.
    QWidget* ModemPanel = nullptr;       // the page itself
    QListView* ListView4 = nullptr;      // the modem table
    LogListView* ListView5 = nullptr;    // the modem log
    QLabel* Label1 = nullptr;            // the chosen object
    QToolBar* ToolBar3 = nullptr;        // dial, hang up, listen, free the port
    QToolButton* DialButton = nullptr;   // "Установить соединение"
    QMenu* PopupMenu5 = nullptr;         // the dial menu of DialButton
    QMenu* PopupMenu2 = nullptr;         // the modem menu, of the modem table and Label1
    QLineEdit* ModemCommandLine = nullptr;
    QToolBar* ToolBar2 = nullptr;        // the AT commands beside the command line
    // The COM port parameters dialog, created once with the page.
    TfrmNetParameters* frmNetParameters = nullptr;

    ModemTableModel* Model() const { return model_; }
    LogListModel* LogModel() const { return log_model_; }

    // TModemTable.
    void Clear() override;
    int Count() const override;
    void AppendModem(const std::string& SettingsText) override;
    void SelectRow(int Index) override;
    TRS485Info& RowSettings(int Index) override;
    bool RowSelected(int Index) const override;

    // The controller of the selected row, or none.
    TModemController* SelectedModem() const;
    // The selected row, or -1.
    int SelectedRow() const;

    void AddModemActionExecute();
    // The rule routine of the modem actions (and the modem's object choice).
    void PopupMenu2Popup();
    // A frame of the selected modem's device, in the main thread.
    void ShowModemFrame(std::int32_t deviceIndex, TDeviceEventKind kind, std::int32_t length,
                        const char* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handlers the console connects itself.
    void ModemCommandExecute(QObject* sender);
    void ModemCommandLineKeyPress(QObject* sender, int key);
    void RemoveModemActionExecute();
    void ListView4DblClick();
    void ListView4Click();
    void ListView4SelectItem();
    void BreakUserCommandActionExecute();
    // Shows the COM port parameters dialog for `controller`; true on OK, and
    // only then its settings change (with its port closed meanwhile).
    bool EditModemSettings(TModemController& controller);
    void BindModemItem(int row, const std::shared_ptr<TModemController>& controller);
    void ModemObjectChange(TModemController* controller);
    // The command text of a sending action: its name up to "Action", upper
    // case ("ATDCSD1Action" gives "ATDCSD1").
    static std::string CommandOf(const QAction* action);

    void CreateActions();
    void CreateWidgets();
    void ConnectHandlers();
    // Runs one command with the window's message loop going while it waits.
    int Exec(TModemController& controller, const std::string& command);
    // Opens a closed port through the modem's thread and waits until it is
    // open with its carrier known, or the thread has given up. True when
    // the port is open.
    bool OpenPort(TModemController& controller);
    void WaitPortClosed(TModemController& controller);
    void Dial(const std::shared_ptr<TModemController>& controller, const std::string& command);
    void Unhook(TModemController& controller);
    void Hook(TModemController& controller);
    // Takes row `row` out, letting a command that runs on it end.
    void DeleteRow(int row);
    bool PageShown() const;
    TTreeNodeData* TableObject() const;
    void SetCaption(QAction* action, const QString& caption);

    TSDIAppForm& form_;
    ProgramEngine& engine_;
    ModemTableModel* model_ = nullptr;
    LogListModel* log_model_ = nullptr;
    // Frames raised in other threads reach the console through the main
    // thread's queue; they find it through this while it exists.
    std::shared_ptr<TModemConsole*> alive_;
    bool deleting_ = false;
};

}  // namespace orvalis
