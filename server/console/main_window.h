#pragma once

#include "server/engine/info_connection.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QListView;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTabBar;
class QTableView;
class QToolBar;
class QTreeWidget;

namespace orvalis {

class ConsoleEngine;
class LogListModel;
class TModemConsole;
class TTreeNode;
class TTreeNodeData;
class TreeWidgetNode;
class TreeWidgetProjectTree;
class LogListView;
class ObjectTableModel;

// The operator console's main window.
class TSDIAppForm : public QMainWindow {
    Q_OBJECT
public:
    // `programFile` is the program's own path: the window settings file and
    // the default project lie beside it. The engine must outlive the window.
    TSDIAppForm(const QString& programFile, ConsoleEngine& engine, QWidget* parent = nullptr);
    ~TSDIAppForm() override;

    // Actions of ActionList1.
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
    // Actions of ModemActionList.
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
    QAction* ClearLogAction = nullptr;

    // Widgets other code reaches by name.
    QToolBar* ToolBar1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* Panel4 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QTableView* ListView1 = nullptr;
    QTabBar* TabControl1 = nullptr;
    LogListView* ListView2 = nullptr;
    LogListView* ListView3 = nullptr;
    QWidget* ModemPanel = nullptr;
    QListView* ListView4 = nullptr;
    LogListView* ListView5 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QMenu* PopupMenu4 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    std::vector<QLabel*> StatusPanels;

    ObjectTableModel* TableModel() const { return table_model_; }
    LogListModel* JournalModel() const { return journal_model_; }
    LogListModel* FrameModel() const { return frame_model_; }
    LogListModel* ModemLogModel() const { return modem_log_model_; }
    TModemConsole& ModemConsole() const { return *modem_console_; }

    TViewFilter ViewStyle() const { return FViewStyle; }
    bool CanClose() const { return FCanClose; }

    // The window's life cycle.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormHide();
    // Writes the settings and ends the services; false when the settings
    // could not be written (the window then stays open).
    bool FormClose();

    // Handlers.
    void RemoveIdleUnknownObjects();
    void ServerStateChange();
    void ShowServerLog();
    void RefreshDisplay();
    void UpdateStatusBar();
    void StartServerActionExecute();
    void StopServerActionExecute();
    void ExitActionExecute();
    void TabControl1Change();
    void SetViewStyle(int view);
    void XViewActionExecute(QAction* sender);
    void StayOnTopActionExecute();
    void ReturnFromTrayIconActionExecute();
    void Copy2ClipBoardActionExecute();
    void SelectAllActionExecute();
    void ClearLogActionExecute();
    void RefreshActionExecute();
    void ListView1Click();
    void SetMonitoredObject(TTreeNodeData* object);
    void CopyToClipboard(const QString& text);
    void PopupMenu1Popup();

    // Shows one journal line: the first character routes it.
    void ShowLogLine(const QString& line);

    // The window settings file: the program's path with ".ini" for its
    // extension.
    QString SettingsFileName() const;
    // The default project: noname.orv in the program's folder.
    QString DefaultProjectFileName() const;

    TreeWidgetProjectTree& ProjectTree() const { return *tree_; }
    TTreeNodeData* MonitoredObject() const { return FMonitoredObject; }
    // The table's selected row, or -1.
    int SelectedRow() const;

    // Status bar panel `index` (0-based) gets `text`, with the width rule.
    void SetStatusPanel(int index, const QString& text);

    // True while the window is on screen (not hidden to the tray and not
    // minimised in its place).
    bool WindowShown() const;

signals:
    // The window has closed for good; the message loop may end.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateLayout();
    void CreateMenus();
    void CreateTray();
    QAction* NewAction(QAction*& slot, const char* name, const QString& caption,
                       const QString& key, int image, int imageList = 1);
    void ConnectHandlers();
    // Runs a handler; an exception ends in an error message box.
    template <typename F>
    void Guarded(F&& handler);
    QWidget* FocusedList() const;
    void ReadSettings();
    void WriteSettings();
    // The deletion handler of the project tree.
    void TreeView1Deletion(TreeWidgetNode* node);
    // Table fill for the current view.
    void FillListViews();
    void FillSelectedView();
    void FillGroupItem(int row, TTreeNode* node);
    void FillParentItem(int row, TTreeNode* node);
    void FillObjectItem(int row, TTreeNodeData* object);
    bool ColumnVisible(int column) const;
    void SelectRow(int row);
    void SetEnabled(QAction* action, bool enabled);

    QString program_file_;
    ConsoleEngine& engine_;
    std::unique_ptr<TreeWidgetProjectTree> tree_;
    ObjectTableModel* table_model_ = nullptr;
    LogListModel* journal_model_ = nullptr;
    LogListModel* frame_model_ = nullptr;
    LogListModel* modem_log_model_ = nullptr;
    TModemConsole* modem_console_ = nullptr;
    QActionGroup* view_group_ = nullptr;
    std::vector<QAction*> view_actions_;

    bool FAutoRun = false;
    TViewFilter FViewStyle = vfSelected;
    bool FCanClose = false;
    TTreeNodeData* FMonitoredObject = nullptr;
    bool default_password_present_ = false;
    std::string default_password_read_;
    int panel1_width_ = 128;
    int panel1_height_ = 128;
    int panel3_height_ = 128;
    int panel4_height_ = 128;
};

}  // namespace orvalis
