#pragma once

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <vector>

class QAction;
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

class LogListModel;
class LogListView;
class ObjectTableModel;

// The view of the object table.
enum TViewFilter : std::uint8_t {
    vfSelected = 0,
    vfAll = 1,
    vfInternal = 2,
    vfExternal = 3,
    vfAny = 4,
    vfBoth = 5,
};

// The operator console's main window.
class TSDIAppForm : public QMainWindow {
    Q_OBJECT
public:
    // `programFile` is the program's own path: the window settings file and
    // the default project lie beside it.
    explicit TSDIAppForm(const QString& programFile, QWidget* parent = nullptr);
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
    QTableView* ListView4 = nullptr;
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

    TViewFilter ViewStyle() const { return FViewStyle; }
    bool CanClose() const { return FCanClose; }

    // The window's life cycle.
    void FormShow();
    bool FormCloseQuery();
    void FormHide();
    // Writes the settings and ends the services; false when the settings
    // could not be written (the window then stays open).
    bool FormClose();

    // Handlers.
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
    void CopyToClipboard(const QString& text);
    void PopupMenu1Popup();

    // Shows one journal line: the first character routes it (Part of the
    // journal handler that works on a single line).
    void ShowLogLine(const QString& line);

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

    QString program_file_;
    ObjectTableModel* table_model_ = nullptr;
    LogListModel* journal_model_ = nullptr;
    LogListModel* frame_model_ = nullptr;
    LogListModel* modem_log_model_ = nullptr;
    QActionGroup* view_group_ = nullptr;
    std::vector<QAction*> view_actions_;

    bool FAutoRun = false;
    TViewFilter FViewStyle = vfSelected;
    bool FCanClose = false;
    bool closing_ = false;
};

}  // namespace orvalis
