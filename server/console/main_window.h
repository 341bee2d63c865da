#pragma once

#include "server/engine/object_links.h"
#include "server/engine/server_controller.h"

#include <QMainWindow>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QAction;
class QDialog;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTabBar;
class QTableView;
class QToolBar;
class QTreeWidget;

namespace orvalis {

class ProgramEngine;
class TfrmComments;
class TfrmNewDirectory;
class TfrmParamsObject;
class TfrmParamsServer;
class TfrmPortListForm;
class TfrmRegistration;
class LogListModel;
class TModemConsole;
class TTreeNodeData;
class TreeWidgetProjectTree;
class LogListView;
class ObjectTableModel;
class ObjectTableRows;
class WindowSettings;
class StatusAndJournal;
class ActionRules;
class ProjectCommands;
class TreeTableEditing;

// The operator console's main window.
class TSDIAppForm : public QMainWindow {
    Q_OBJECT
    // The parts of the window that lay out or enable its own widgets.
    friend class WindowSettings;
    friend class StatusAndJournal;
    friend class ActionRules;
public:
    // `programFile` is the program's own path: the window settings file and
    // the default project lie beside it. The engine must outlive the window.
    TSDIAppForm(const QString& programFile, ProgramEngine& engine, QWidget* parent = nullptr);
    ~TSDIAppForm() override;

    // The window's parts, each with a concern of its own.
    ObjectTableModel* TableModel() const { return table_model_; }
    LogListModel* JournalModel() const { return journal_model_; }
    LogListModel* FrameModel() const { return frame_model_; }
    TreeWidgetProjectTree& ProjectTree() const { return *tree_; }
    TModemConsole& ModemConsole() const { return *modem_console_; }
    StatusAndJournal& Journal() const { return *status_journal_; }
    ActionRules& Rules() const { return *rules_; }
    ProjectCommands& Commands() const { return *commands_; }
    TreeTableEditing& Editing() const { return *editing_; }

    TViewFilter ViewStyle() const { return FViewStyle; }
    // Sets the table's view (a value outside 0..5 ticks no view command).
    void SetViewStyle(int view);
    TTreeNodeData* MonitoredObject() const { return FMonitoredObject; }
    // The two views and the two dialogs that edit the project in them.
    QTreeWidget* TreeView() const { return TreeView1; }
    QTableView* TableView() const { return ListView1; }
    TfrmNewDirectory& GroupNameDialog() const { return *frmNewDirectory; }
    TfrmParamsObject& ObjectDialog() const { return *frmParamsObject; }
    // "Обновить", which the modem menu offers too.
    QAction* RefreshCommand() const { return RefreshAction; }
    // Whether the tree or the table itself has the focus (not an in-place
    // editor of theirs).
    bool TreeFocused() const;
    bool TableFocused() const;
    // Selects the table's row `row` and makes it current.
    void SelectRow(int row);
    // Shows the denied message and returns false outside administrator mode.
    bool CheckAdmin();
    // The default project: noname.orv in the program's folder.
    QString DefaultProjectFileName() const;
    // The monitored object is no longer monitored.
    void ForgetMonitoredObject();
    // A node or object that is about to be freed, or has been: no table row,
    // no remembered choice and no frame monitor keeps it (its address may
    // come back as another item). It is never read.
    void ForgetItem(const void* item);
    // The whole project tree goes, and every table row with it.
    void ForgetAllRows();
    // The table's selected row, or -1.
    int SelectedRow() const;
    // True while the window is on screen (not hidden to the tray and not
    // minimised in its place).
    bool WindowShown() const;

    // The refresh timer's handler: the table, the tree images, the action
    // rules and the status bar.
    void RefreshDisplay();
    // "Выход из приложения": asks about unsaved changes, then closes.
    void ExitActionExecute();
    void ParamsServerActionExecute();
    // Writes the settings and ends the services; false when the settings
    // could not be written (the window then stays open). A stop signal
    // calls it without the questions of the exit. Once it has succeeded it
    // does nothing more: a signal during the operator's exit must not write
    // the settings again after the services have ended. The stop's bound
    // counts from `began` (a stop signal's arrival).
    bool FormClose(std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now());

signals:
    // The window has closed for good; the message loop may end.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Actions of ActionList1, each named as here.
    QAction* OpenFileAction = nullptr;
    QAction* ExitAction = nullptr;
    QAction* AddNewGroupAction = nullptr;
    QAction* AddNewObjectAction = nullptr;
    QAction* RemoveSelectAction = nullptr;
    QAction* SaveAction = nullptr;
    QAction* SaveAsAction = nullptr;
    QAction* ParamsObjectAction = nullptr;
    QAction* StartServerAction = nullptr;
    QAction* StopServerAction = nullptr;
    QAction* CloseByClientAction = nullptr;
    QAction* CloseByServerAction = nullptr;
    QAction* ParamsServerAction = nullptr;
    QAction* XViewSelectedAction = nullptr;
    QAction* XViewAllConnectionAction = nullptr;
    QAction* XViewlInternalAction = nullptr;
    QAction* XViewExternalAction = nullptr;
    QAction* XViewAnyConnectionAction = nullptr;
    QAction* XViewBothConnectionAction = nullptr;
    QAction* StayOnTopAction = nullptr;
    QAction* ReturnFromTrayIconAction = nullptr;
    QAction* CreateNewFileAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* RefreshAction = nullptr;
    QAction* CloseInternAction = nullptr;
    QAction* AdminAction = nullptr;
    QAction* Copy2ClipBoardAction = nullptr;
    QAction* SelectAllAction = nullptr;
    QAction* RenameTreeNodeNameAction = nullptr;
    QAction* ClearLogAction = nullptr;

    // Widgets, each named as here (tests find them by that name). The modem
    // page (ModemPanel with ListView4, the modem table, and ListView5, the
    // modem log; PopupMenu2, the modem menu, and PopupMenu5, the dial menu)
    // belongs to the modem console.
    QToolBar* ToolBar1 = nullptr;
    QSplitter* Splitter1 = nullptr;     // the tree beside the right side
    QSplitter* Splitter2 = nullptr;     // the object table above the logs
    QWidget* Panel1 = nullptr;          // holds the object table
    QWidget* Panel2 = nullptr;          // holds the tabs and the journal, frame monitor and modem pages
    QWidget* Panel3 = nullptr;          // holds the project tree
    QWidget* Panel4 = nullptr;          // the right side: Panel1 above Panel2
    QTreeWidget* TreeView1 = nullptr;   // the project tree
    QTableView* ListView1 = nullptr;    // the object table
    QTabBar* TabControl1 = nullptr;     // "Журнал", "Фрейм-монитор", "Модем"
    LogListView* ListView2 = nullptr;   // the journal
    LogListView* ListView3 = nullptr;   // the frame monitor
    QMenu* PopupMenu1 = nullptr;        // menu of the tree and the object table
    QMenu* PopupMenu3 = nullptr;        // menu of the journal, frame monitor and modem log
    QMenu* PopupMenu4 = nullptr;        // menu of the tray icon
    QSystemTrayIcon* TrayIcon1 = nullptr;
    std::vector<QLabel*> StatusPanels;  // named StatusPanel1 to StatusPanel6

    // The dialogs, created once with the window and owned by it.
    TfrmParamsServer* frmParamsServer = nullptr;
    TfrmParamsObject* frmParamsObject = nullptr;
    TfrmNewDirectory* frmNewDirectory = nullptr;
    QDialog* frmAbout = nullptr;
    TfrmPortListForm* frmPortListForm = nullptr;
    TfrmComments* frmComments = nullptr;
    TfrmRegistration* frmRegistration = nullptr;

    // The window's life cycle.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormHide();
    void ServerStateChange();
    void StartServerActionExecute();
    void StopServerActionExecute();
    void TabControl1Change();
    void XViewActionExecute(QAction* sender);
    void StayOnTopActionExecute();
    void ReturnFromTrayIconActionExecute();
    void RefreshActionExecute();
    void ListView1Click();
    void SetMonitoredObject(TTreeNodeData* object);
    void AdminActionExecute();
    void AboutActionExecute();
    // The three close commands; `sender` tells the kind.
    void CloseConnectionActionExecute(QAction* sender);
    void CloseSelectedConnections(TCloseLinkKind kind);

    void CreateActions();
    void CreateLayout();
    void CreateMenus();
    void CreateTray();
    QAction* NewAction(QAction*& slot, const char* name, const QString& caption,
                       const QString& key, int image, int imageList = 1);
    void ConnectHandlers();
    // Places the modem console's page and hooks it to the log menu.
    void ConnectModemConsole();
    void CreateDialogs();
    bool ColumnVisible(int column) const;

    QString program_file_;
    ProgramEngine& engine_;
    // Event filters of the window's widgets: they go with the window's
    // members, before its widgets are torn down.
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<StatusAndJournal> status_journal_;
    std::unique_ptr<ActionRules> rules_;
    std::unique_ptr<ProjectCommands> commands_;
    std::unique_ptr<TreeTableEditing> editing_;
    std::unique_ptr<TreeWidgetProjectTree> tree_;
    ObjectTableModel* table_model_ = nullptr;
    std::unique_ptr<ObjectTableRows> table_rows_;
    LogListModel* journal_model_ = nullptr;
    LogListModel* frame_model_ = nullptr;
    TModemConsole* modem_console_ = nullptr;
    QActionGroup* view_group_ = nullptr;
    std::vector<QAction*> view_actions_;
    // The table's selected row was removed and nothing chosen since.
    bool selection_lost_ = false;
    struct LostRow {
        const void* data = nullptr;
        int stateImage = -1;
    } lost_row_;
    // The tree's selected node at the last refresh (only compared).
    const void* shown_node_ = nullptr;

    bool FAutoRun = false;
    TViewFilter FViewStyle = vfSelected;
    bool FCanClose = false;
    // FormClose has written the settings and ended the services.
    bool closed_ = false;
    TTreeNodeData* FMonitoredObject = nullptr;
};

}  // namespace orvalis
