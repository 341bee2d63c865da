/*
 * Builds the console's main window and ties its widgets and actions to the helper objects and the
 * engine. The constructor creates helpers, actions, layout, menus and tray in an order in which
 * later steps use the pointers set by earlier ones, then hooks the engine and reads the settings.
 * From then on control comes from triggered actions, run through Guarded, and from the supervisor
 * timer, whose RefreshDisplay refills the object table under the registry lock. A close request
 * first passes FormCloseQuery, which hides or minimises the window unless FCanClose is set, then
 * FormClose, which writes the settings before serving ends.
 */
#include "server/console/main_window.h"

#include "platform/error.h"
#include "server/console/action_rules.h"
#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/images.h"
#include "server/console/log_list.h"
#include "server/console/message_boxes.h"
#include "server/console/modem_console.h"
#include "server/console/object_table_model.h"
#include "server/console/object_table_rows.h"
#include "server/console/program_engine.h"
#include "server/console/project_commands.h"
#include "server/console/project_tree_widget.h"
#include "server/console/status_and_journal.h"
#include "server/console/tree_table_editing.h"
#include "server/console/window_settings.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/text_helpers.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QListView>
#include <QFileInfo>
#include <QHeaderView>
#include <QWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>

namespace orvalis {
namespace {

const char* const kTitle = "Сервер  идентификации R-4.27 V05.11.09";
constexpr int kBuiltInLeft = 173;
constexpr int kBuiltInTop = 125;
// The size also gives the splitters their first proportions in CreateLayout.
constexpr int kBuiltInWidth = 900;
constexpr int kBuiltInHeight = 622;

}  // namespace

TSDIAppForm::TSDIAppForm(const QString& programFile, ProgramEngine& engine, QWidget* parent)
    : QMainWindow(parent), program_file_(programFile), engine_(engine) {
    setObjectName(QStringLiteral("SDIAppForm"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(images::ProgramIcon());
    // The helpers come before the widgets because the build steps call them: CreateLayout has
    // status_journal_ make the status bar, and ConnectHandlers ends in editing_->ConnectEditing.
    status_journal_ = std::make_unique<StatusAndJournal>(*this, engine_);
    rules_ = std::make_unique<ActionRules>(*this, engine_);
    commands_ = std::make_unique<ProjectCommands>(*this, engine_);
    editing_ = std::make_unique<TreeTableEditing>(*this, engine_);
    // The order matters: CreateMenus places the actions made here and fills the tool bar from
    // CreateLayout, CreateTray takes PopupMenu4 from CreateMenus, and ConnectHandlers connects
    // objects of all four.
    CreateActions();
    CreateLayout();
    CreateMenus();
    CreateTray();
    ConnectHandlers();
    // Before the start project loads its modems into it.
    modem_console_ = new TModemConsole(*this, engine_);
    // Needs Panel2 and PopupMenu3, which exist by now, and the console created just above.
    ConnectModemConsole();
    settings_ = std::make_unique<WindowSettings>(*this, engine_, program_file_);
    tree_ = std::make_unique<TreeWidgetProjectTree>(
        TreeView1, [this](TreeWidgetNode* node) { editing_->TreeView1Deletion(node); });
    // Bound by reference to the model from CreateLayout and to the tree wrapper, so both must
    // exist first.
    table_rows_ = std::make_unique<ObjectTableRows>(*table_model_, *tree_, engine_);
    // The built-in place and size are set before FormCreate reads the settings, so that nothing
    // set while reading is overwritten here.
    move(kBuiltInLeft, kBuiltInTop);
    resize(kBuiltInWidth, kBuiltInHeight);
    FormCreate();
    CreateDialogs();
}

// The work is done in the body, before the members are destroyed: editing_ is still there if
// clearing the tree reports deleted nodes to it.
TSDIAppForm::~TSDIAppForm() {
    // The modem rows (with their controllers) go first, while the objects
    // they may have chosen still exist.
    delete modem_console_;
    modem_console_ = nullptr;
    // The engine keeps none of the window's handlers past its life.
    engine_.CleanupTimer().OnTimer = nullptr;
    // These handlers capture this; one left in the engine would be called on a window that no
    // longer exists.
    engine_.SetOnServerStateChange(nullptr);
    engine_.SupervisorTimer().OnTimer = nullptr;
    engine_.SetOnLog(nullptr);
    // The tree's group lists refer to objects of the registry: release them
    // while the registry exists.
    tree_->Clear();
    // Cleared last, so the engine keeps no pointer to a tree view that is destroyed with the
    // window.
    engine_.SetTreeView(nullptr);
}

// Hooks the window into the engine before the settings are read, so that state changes and log
// lines raised during the read already reach it. RefreshDisplay uses the tree wrapper, the table
// rows and the modem console, which is why the constructor calls this only after creating them.
void TSDIAppForm::FormCreate() {
    TThreadTimer& cleanup = engine_.CleanupTimer();
    cleanup.SetInterval(1000);
    cleanup.OnTimer = [this] { editing_->RemoveIdleUnknownObjects(); };
    cleanup.Start();
    FMonitoredObject = nullptr;
    engine_.SetOnServerStateChange([this] { ServerStateChange(); });
    engine_.SupervisorTimer().OnTimer = [this] { RefreshDisplay(); };
    engine_.SetOnLog([this] { status_journal_->ShowServerLog(); });
    Guarded(this, [this] { settings_->Read(); });
    // Taken after the read and kept apart from the settings, because FormShow clears it once it
    // has been used.
    FAutoRun = settings_->AutoRun();
}

// The default project lies beside the program file, whatever the working directory is: for
// /opt/orvalis/server the result is /opt/orvalis/noname.orv.
QString TSDIAppForm::DefaultProjectFileName() const {
    return QFileInfo(program_file_).dir().filePath(QStringLiteral("noname.orv"));
}

void TSDIAppForm::ServerStateChange() {
    // Stays null for a state outside the four cases, and then nothing is logged.
    const char* text = nullptr;
    switch (engine_.ServerState()) {
    case ssStarting: text = "Инициализация Orvalisа .."; break;
    case ssRunning: text = "Orvalis работает."; break;
    case ssStopping: text = "Orvalis останавливается .."; break;
    case ssStopped: text = "Orvalis остановлен."; break;
    }
    if (text != nullptr) engine_.Log(text);
}

void TSDIAppForm::StartServerActionExecute() { engine_.StartServer(); }

void TSDIAppForm::StopServerActionExecute() { engine_.StopServer(); }

// Creates an action, stores it in the caller's member and adds it to the window itself. An empty
// key leaves it without a shortcut, a negative image without an icon.
QAction* TSDIAppForm::NewAction(QAction*& slot, const char* name, const QString& caption,
                                const QString& key, int image, int imageList) {
    slot = new QAction(caption, this);
    slot->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) {
        slot->setShortcut(QKeySequence(key));
        slot->setShortcutContext(Qt::WindowShortcut);
    }
    // List 1 is the first image list; any other number takes the icon from the third.
    if (image >= 0) slot->setIcon(imageList == 1 ? images::List1(image) : images::List3(image));
    // A shortcut works only while its action belongs to a widget. SelectAllAction, for one, stands
    // only in a context menu, and its Ctrl+A reaches the window through this line.
    addAction(slot);
    return slot;
}

void TSDIAppForm::CreateActions() {
    NewAction(OpenFileAction, "OpenFileAction", "Открыть проект", "Ctrl+O", images::kOpen);
    NewAction(ExitAction, "ExitAction", "Выход из приложения", "Alt+F4", -1);
    NewAction(AddNewGroupAction, "AddNewGroupAction", "Создать новую группу объектов", "F7",
              images::kNewGroup);
    NewAction(AddNewObjectAction, "AddNewObjectAction", "Создать новый объект", "Ctrl+F4",
              images::kNewObject);
    NewAction(RemoveSelectAction, "RemoveSelectAction", "Удалить", "F8", images::kRemove);
    NewAction(SaveAction, "SaveAction", "Сохранить проект", "Ctrl+S", images::kSave);
    NewAction(SaveAsAction, "SaveAsAction", "Сохранить проект как...", "", -1);
    NewAction(ParamsObjectAction, "ParamsObjectAction", "Параметры выделенного объекта", "F4", -1);
    NewAction(StartServerAction, "StartServerAction", "Запустить сервер", "F9", images::kStart);
    NewAction(StopServerAction, "StopServerAction", "Остановить сервер", "Ctrl+F2", images::kStop);
    NewAction(CloseByClientAction, "CloseByClientAction", "Закрыть внешнее соединение клиентом", "",
              -1);
    NewAction(CloseByServerAction, "CloseByServerAction", "Закрыть внешнее соединение сервером", "",
              -1);
    NewAction(ParamsServerAction, "ParamsServerAction", "Параметры сервера", "F5", -1);
    NewAction(XViewSelectedAction, "XViewSelectedAction", "Выделенный фрагмент дерева", "Shift+F2",
              -1);
    NewAction(XViewAllConnectionAction, "XViewAllConnectionAction", "Все объекты", "Shift+F1", -1);
    NewAction(XViewlInternalAction, "XViewlInternalAction",
              "Объекты с подключениями только по внутренним портам", "Shift+F3", -1);
    NewAction(XViewExternalAction, "XViewExternalAction",
              "Объекты с подключениями только по внешнемим портам", "Shift+F4", -1);
    NewAction(XViewAnyConnectionAction, "XViewAnyConnectionAction", "Объекты с любым подключением",
              "Shift+F6", -1);
    NewAction(XViewBothConnectionAction, "XViewBothConnectionAction",
              "Объекты с двусторонним подключением", "Shift+F5", -1);
    NewAction(StayOnTopAction, "StayOnTopAction", "Приложение поверх всех окон", "Shift+F7",
              images::kStayOnTop);
    NewAction(ReturnFromTrayIconAction, "ReturnFromTrayIconAction", "Показать", "", -1);
    NewAction(CreateNewFileAction, "CreateNewFileAction", "Новый проект", "Ctrl+N", -1);
    NewAction(AboutAction, "AboutAction", "О программе..", "", images::kProject);
    NewAction(RefreshAction, "RefreshAction", "Обновить", "", -1);
    NewAction(CloseInternAction, "CloseInternAction", "Закрыть внутреннее соединение", "", -1);
    NewAction(AdminAction, "AdminAction", "Пароль администратора", "", -1);
    NewAction(Copy2ClipBoardAction, "Copy2ClipBoardAction", "Копировать в буфер", "Ctrl+C", -1);
    NewAction(SelectAllAction, "SelectAllAction", "Выделить всё", "Ctrl+A", -1);
    NewAction(RenameTreeNodeNameAction, "RenameTreeNodeNameAction", "Переименовать", "", -1);

    NewAction(ClearLogAction, "ClearLogAction", "Очистить", "", 9, 3);

    OpenFileAction->setToolTip(QStringLiteral("Открывает файлы специфичные для данной программы"));
    SaveAction->setToolTip(QStringLiteral("Сохранить изменения"));
    AddNewGroupAction->setToolTip(QStringLiteral("Создать новую группу объектов"));
    AddNewObjectAction->setToolTip(QStringLiteral("Создать новый объект"));
    StartServerAction->setToolTip(QStringLiteral("Запустить сервер"));
    StopServerAction->setToolTip(QStringLiteral("Остановить сервер"));
    StayOnTopAction->setToolTip(QStringLiteral("Приложение поверх всех окон"));

    view_group_ = new QActionGroup(this);
    // The group does not keep the check marks exclusive; SetViewStyle sets all of them itself.
    // That also restores the mark when the operator picks the current view again, since the click
    // has just unticked it.
    view_group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    // In the order of their values.
    view_actions_ = {XViewSelectedAction, XViewAllConnectionAction, XViewlInternalAction,
                     XViewExternalAction, XViewAnyConnectionAction, XViewBothConnectionAction};
    for (QAction* a : view_actions_) {
        a->setCheckable(true);
        view_group_->addAction(a);
    }
    // Qt flips the check mark before it emits triggered, so StayOnTopActionExecute finds the
    // wanted state in isChecked.
    StayOnTopAction->setCheckable(true);
}

// Nests two splitters: the tree on the left, and on the right the object table above a panel of
// log pages. The pages lie in one layout under a tab bar and are shown one at a time.
void TSDIAppForm::CreateLayout() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Dragging the handle cannot fold a pane away; it stops at the pane's minimum size.
    Splitter1->setChildrenCollapsible(false);
    setCentralWidget(Splitter1);

    Panel3 = new QWidget(Splitter1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setMinimumSize(kMinPaneSize, kMinPaneSize);
    auto* panel3Layout = new QVBoxLayout(Panel3);
    panel3Layout->setContentsMargins(0, 0, 0, 0);
    TreeView1 = new QTreeWidget(Panel3);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    panel3Layout->addWidget(TreeView1);

    Panel4 = new QWidget(Splitter1);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    auto* panel4Layout = new QVBoxLayout(Panel4);
    panel4Layout->setContentsMargins(0, 0, 0, 0);
    Splitter2 = new QSplitter(Qt::Vertical, Panel4);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setChildrenCollapsible(false);
    panel4Layout->addWidget(Splitter2);

    Panel1 = new QWidget(Splitter2);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    table_model_ = new ObjectTableModel(this);
    ListView1 = new QTableView(Panel1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    // Before the view's own handler, which would select a neighbour of a
    // removed current row: the removed item is gone, and no other object
    // becomes the operator's choice by itself.
    connect(table_model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // There is no selection model until setModel has run below, and SelectedRow uses
                // it without a check.
                QItemSelectionModel* selection = ListView1->selectionModel();
                if (selection == nullptr) return;
                const int selected = SelectedRow();
                // Removing rows 2 to 4 while row 3 is selected counts as a lost choice; with row 5
                // selected the choice survives and only moves up.
                if (selected >= first && selected <= last) {
                    selection_lost_ = true;
                    // Data and kind are read now, while the row still exists; after the removal
                    // the same number would name another item. RefreshDisplay uses them to find
                    // the item again.
                    lost_row_ = {table_model_->DataAt(selected), table_model_->KindAt(selected)};
                }
                // The current row is tested by itself, as it can differ from the selected one.
                const QModelIndex current = selection->currentIndex();
                if (current.isValid() && current.row() >= first && current.row() <= last)
                    selection->clearCurrentIndex();
            });
    ListView1->setModel(table_model_);
    // Connected after setModel, which creates the selection model. Any new selection ends the
    // search for the lost row, while an emptied selection leaves the flag as it is.
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (ListView1->selectionModel()->hasSelection()) selection_lost_ = false;
    });
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With one selectable row at most, SelectedRow can take the first entry as the whole answer.
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(false);
    ListView1->setWordWrap(false);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 4);
    // ColumnVisible compares against this width: a column narrowed to 6 pixels counts as hidden.
    ListView1->horizontalHeader()->setMinimumSectionSize(6);
    ListView1->horizontalHeader()->setDefaultSectionSize(128);
    ListView1->horizontalHeader()->setStretchLastSection(true);
    ListView1->horizontalHeader()->setHighlightSections(false);
    panel1Layout->addWidget(ListView1);

    Panel2 = new QWidget(Splitter2);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setMinimumSize(kMinPaneSize, kMinPaneSize);
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->setSpacing(0);
    // A bare tab bar owns no pages, so TabControl1Change has to show and hide the lists itself.
    TabControl1 = new QTabBar(Panel2);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->addTab(QStringLiteral("Журнал"));
    TabControl1->addTab(QStringLiteral("Фрейм-монитор"));
    TabControl1->addTab(QStringLiteral("Модем"));
    TabControl1->setExpanding(false);
    panel2Layout->addWidget(TabControl1);

    journal_model_ = new LogListModel(QStringLiteral("Событие"), this);
    ListView2 = new LogListView(Panel2);
    ListView2->setObjectName(QStringLiteral("ListView2"));
    ListView2->setModel(journal_model_);
    panel2Layout->addWidget(ListView2);

    frame_model_ = new LogListModel(QStringLiteral("Данные"), this);
    ListView3 = new LogListView(Panel2);
    ListView3->setObjectName(QStringLiteral("ListView3"));
    ListView3->setModel(frame_model_);
    panel2Layout->addWidget(ListView3);

    // The modem page joins Panel2 with the modem console (ConnectModemConsole).

    Splitter1->addWidget(Panel3);
    // Adding a widget that is already in the splitter moves it to the end, so these calls fix the
    // order: tree left, the rest right, and below them table above log pages.
    Splitter1->addWidget(Panel4);
    // A window that grows gives its extra width to the right side and its extra height to the
    // object table; the tree and the log panel keep their size.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter2->addWidget(Panel1);
    Splitter2->addWidget(Panel2);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    // The sizes are 128 and 772 of the width 900, and 366 and 256 of the height 622. The splitter
    // scales them to the space it really gets, since menu, tool bar and status bar take their
    // share.
    Splitter1->setSizes({128, kBuiltInWidth - 128});
    Splitter2->setSizes({kBuiltInHeight - 256, 256});

    status_journal_->CreateStatusBar();

    // The journal's tab is current at the start, so the frame list begins hidden; FormShow later
    // sets the pages by the tab.
    ListView3->hide();
}

// Menus, tool bar and context menus share the same action objects, so enabling, disabling or
// ticking an action once shows wherever it is placed.
void TSDIAppForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("Файл"));
    file->setObjectName(QStringLiteral("FileMenu"));
    file->addActions({CreateNewFileAction, OpenFileAction});
    file->addSeparator();
    file->addActions({SaveAction, SaveAsAction});
    file->addSeparator();
    file->addAction(ExitAction);

    QMenu* edit = bar->addMenu(QStringLiteral("Редактирование"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    edit->addActions({AddNewGroupAction, AddNewObjectAction, RenameTreeNodeNameAction});
    edit->addSeparator();
    edit->addAction(ParamsObjectAction);
    edit->addSeparator();
    edit->addAction(RemoveSelectAction);
    edit->addSeparator();
    edit->addAction(Copy2ClipBoardAction);

    QMenu* server = bar->addMenu(QStringLiteral("Сервер"));
    server->setObjectName(QStringLiteral("ServerMenu"));
    server->addActions({StartServerAction, StopServerAction});
    server->addSeparator();
    server->addAction(ParamsServerAction);
    server->addSeparator();
    server->addActions({CloseByClientAction, CloseByServerAction, CloseInternAction});

    QMenu* view = bar->addMenu(QStringLiteral("Вид"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    view->addActions({XViewAllConnectionAction, XViewSelectedAction, XViewlInternalAction,
                      XViewExternalAction, XViewBothConnectionAction, XViewAnyConnectionAction});

    QMenu* help = bar->addMenu(QStringLiteral("Помощь"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    help->addAction(AdminAction);
    help->addSeparator();
    help->addAction(AboutAction);

    ToolBar1->addActions({OpenFileAction, SaveAction});
    ToolBar1->addSeparator();
    ToolBar1->addActions({AddNewGroupAction, AddNewObjectAction});
    ToolBar1->addSeparator();
    ToolBar1->addActions({StartServerAction, StopServerAction});
    ToolBar1->addSeparator();
    ToolBar1->addAction(StayOnTopAction);

    // Serves both the tree and the object table; each opens it from its own handler in
    // ConnectHandlers.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addActions({AddNewGroupAction, AddNewObjectAction});
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ParamsObjectAction);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(RemoveSelectAction);
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({Copy2ClipBoardAction, RenameTreeNodeNameAction});
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ParamsServerAction);
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({CloseByServerAction, CloseByClientAction, CloseInternAction});
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(RefreshAction);

    // Serves the journal, the frame list and the modem console's ListView5.
    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    PopupMenu3->addActions({Copy2ClipBoardAction, SelectAllAction});
    PopupMenu3->addSeparator();
    PopupMenu3->addAction(RefreshAction);
    PopupMenu3->addSeparator();
    PopupMenu3->addAction(ClearLogAction);

    // The tray icon's menu, which is reachable while the window is hidden; CreateTray hands it
    // over.
    PopupMenu4 = new QMenu(this);
    PopupMenu4->setObjectName(QStringLiteral("PopupMenu4"));
    PopupMenu4->addAction(ReturnFromTrayIconAction);
    PopupMenu4->addSeparator();
    PopupMenu4->addActions({StartServerAction, StopServerAction});
    PopupMenu4->addSeparator();
    PopupMenu4->addAction(ExitAction);
}

void TSDIAppForm::CreateTray() {
    TrayIcon1 = new QSystemTrayIcon(images::ProgramIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("Orvalis"));
    TrayIcon1->setContextMenu(PopupMenu4);
    // Without a notification area the icon stays unshown, and FormCloseQuery then minimises the
    // window where it would otherwise hide it.
    if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon1->show();
}

// Joins the modem console to the window: its panel becomes the third page in Panel2's layout and
// its list opens the shared log menu. The menu's hook has the console as its receiver, so Qt drops
// the connection when the destructor deletes the console.
void TSDIAppForm::ConnectModemConsole() {
    Panel2->layout()->addWidget(modem_console_->ModemPanel);
    connect(modem_console_->ListView5, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // An item view reports the position in its viewport's coordinates, so the viewport has to
        // do the mapping; the view's own would be off by its header and frame.
        PopupMenu3->popup(modem_console_->ListView5->viewport()->mapToGlobal(pos));
    });
    // The log menu's Clear and Copy follow the modem actions' rules too.
    connect(PopupMenu3, &QMenu::aboutToShow, modem_console_,
            [this] { Guarded(this, [this] { modem_console_->PopupMenu2Popup(); }); });
}

// Routes the operator's actions, clicks and menus to their methods. The calls run inside Guarded,
// with the window given as the owner, so a new handler should be wrapped the same way.
void TSDIAppForm::ConnectHandlers() {
    connect(StartServerAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { StartServerActionExecute(); }); });
    connect(StopServerAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { StopServerActionExecute(); }); });
    for (QAction* a : view_actions_)
        connect(a, &QAction::triggered, this, [this, a] { Guarded(this, [this, a] { XViewActionExecute(a); }); });
    connect(StayOnTopAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { StayOnTopActionExecute(); }); });
    connect(ReturnFromTrayIconAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { ReturnFromTrayIconActionExecute(); }); });
    connect(Copy2ClipBoardAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { status_journal_->Copy2ClipBoardActionExecute(); }); });
    connect(SelectAllAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { status_journal_->SelectAllActionExecute(); }); });
    connect(ClearLogAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { status_journal_->ClearLogActionExecute(); }); });
    connect(RefreshAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { RefreshActionExecute(); }); });
    connect(AboutAction, &QAction::triggered, this, [this] { Guarded(this, [this] { AboutActionExecute(); }); });
    connect(AddNewGroupAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { editing_->AddNewGroupActionExecute(); }); });
    connect(AddNewObjectAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { editing_->AddNewObjectActionExecute(); }); });
    connect(ParamsObjectAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { editing_->ParamsObjectActionExecute(); }); });
    connect(ParamsServerAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { ParamsServerActionExecute(); }); });
    connect(AdminAction, &QAction::triggered, this, [this] { Guarded(this, [this] { AdminActionExecute(); }); });
    connect(RenameTreeNodeNameAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { editing_->RenameTreeNodeNameActionExecute(); }); });
    for (QAction* a : {CloseByClientAction, CloseByServerAction, CloseInternAction})
        connect(a, &QAction::triggered, this,
                [this, a] { Guarded(this, [this, a] { CloseConnectionActionExecute(a); }); });
    // The commands that replace, save or end the project take an open
    // in-place edit first, as leaving it would: their shortcuts and menus
    // take no focus from the editor, and the typed name must count. A name
    // refused then stops the command: the operator has just been told.
    const std::pair<QAction*, std::function<void()>> projectCommands[] = {
        {CreateNewFileAction, [this] { commands_->CreateNewFileActionExecute(); }},
        {OpenFileAction, [this] { commands_->OpenFileActionExecute(); }},
        {SaveAction, [this] { commands_->SaveActionExecute(); }},
        {SaveAsAction, [this] { commands_->SaveAsActionExecute(); }},
        {ExitAction, [this] { ExitActionExecute(); }},
    };
    // The command is copied into the connected handler because the array ends with this method.
    // The inner function may hold it by reference, as it is used only during that one call.
    for (const auto& [action, command] : projectCommands) {
        connect(action, &QAction::triggered, this, [this, command] {
            Guarded(this, [this, &command] {
                if (editing_->EndInPlaceEdits()) command();
            });
        });
    }
    connect(RemoveSelectAction, &QAction::triggered, this,
            [this] { Guarded(this, [this] { editing_->RemoveSelectActionExecute(); }); });
    connect(ListView1, &QAbstractItemView::clicked, this, [this] { Guarded(this, [this] { ListView1Click(); }); });
    connect(TabControl1, &QTabBar::currentChanged, this,
            [this] { Guarded(this, [this] { TabControl1Change(); }); });
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other kinds of activation are ignored here, such as a single click.
                if (reason == QSystemTrayIcon::DoubleClick)
                    Guarded(this, [this] { ReturnFromTrayIconActionExecute(); });
            });
    // The rules run just before the tray menu appears, so its actions show the state of that
    // moment. The other users of PopupMenu1Popup call it directly before they open their menu.
    connect(PopupMenu4, &QMenu::aboutToShow, this, [this] { Guarded(this, [this] { rules_->PopupMenu1Popup(); }); });

    // The tree's right button first selects and focuses the node under the
    // mouse, so that the menu acts on it.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The selection moves first and the rules follow, so that they see the node the menu is
        // about to act on.
        Guarded(this, [this, pos] {
            editing_->TreeView1MouseDown(pos);
            editing_->TreeView1Click();
            rules_->PopupMenu1Popup();
        });
        PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(pos));
    });
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        Guarded(this, [this] { rules_->PopupMenu1Popup(); });
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
    });
    for (LogListView* list : {ListView2, ListView3}) {
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& pos) {
            PopupMenu3->popup(list->viewport()->mapToGlobal(pos));
        });
    }
    // Comes last, when the tree, the table and the actions all exist.
    editing_->ConnectEditing();
}

// A minimised window still counts as visible for Qt, so both are asked. RefreshDisplay does no
// work while this is false.
bool TSDIAppForm::WindowShown() const { return isVisible() && !isMinimized(); }

void TSDIAppForm::showEvent(QShowEvent* event) {
    settings_->WatchFirstExposure();
    QMainWindow::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored.
    // Only a show made by the program counts as FormShow.
    if (!event->spontaneous()) Guarded(this, [this] { FormShow(); });
}

void TSDIAppForm::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Minimising must not count as hiding: FormHide would set FCanClose, and the next close would
    // end the program.
    if (!event->spontaneous()) FormHide();
}

void TSDIAppForm::closeEvent(QCloseEvent* event) {
    // Hidden or closed, the window takes an open in-place edit first, as
    // the project commands do, and stays when its name is refused.
    if (!editing_->EndInPlaceEdits() || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    // Stays false unless FormClose runs to its end and agrees, so a close that fails on the way
    // leaves the window open.
    bool closed = false;
    Guarded(this, [this, &closed] { closed = FormClose(); });
    if (!closed) {
        event->ignore();
        return;
    }
    event->accept();
    // The last window closing does not end the message loop; RunConsole connects this signal to
    // the application's quit.
    emit Closed();
}

void TSDIAppForm::FormShow() {
    // Each showing starts over: the next close request hides the window again.
    FCanClose = false;
    // Triggering the action takes the same path as the operator's click, and a disabled action
    // starts nothing. The flag is cleared next, so bringing the window back from the tray later
    // does not start the server again.
    if (FAutoRun && StartServerAction->isEnabled()) StartServerAction->trigger();
    FAutoRun = false;
    // Brings the visible page in line with the current tab, and on the frame monitor's tab takes
    // up the selected object.
    TabControl1Change();
}

// Decides whether a close request ends the program. With FCanClose unset it puts the window out of
// sight and returns false, on which closeEvent ignores the request.
bool TSDIAppForm::FormCloseQuery() {
    if (FCanClose) return true;
    // Without a notification area a hidden window could not be reached
    // again: minimise in its place.
    if (QSystemTrayIcon::isSystemTrayAvailable() && TrayIcon1->isVisible())
        hide();
    else
        showMinimized();
    return false;
}

void TSDIAppForm::FormHide() {
    // A window that is already hidden cannot be hidden instead of closed, so the next close
    // request is let through.
    if (!isVisible()) FCanClose = true;
}

// Ends the console's work and returns false when the window has to stay. The result of ending the
// open edit is not looked at, so a refused name does not hold up this close.
bool TSDIAppForm::FormClose(std::chrono::steady_clock::time_point began) {
    // Further calls find the work done and agree at once, without writing the settings a second
    // time.
    if (closed_) return true;
    // A stop signal's close takes an open in-place edit as the window's
    // close does; with automatic saving on, its name is saved.
    editing_->EndInPlaceEdits();
    // The write comes first because it can still stop the close: on an exception nothing has been
    // ended, closed_ is unset, and the close can be tried again.
    try {
        settings_->Write();
    } catch (const std::exception& e) {
        MessageBoxes::Current().Error(this, QString::fromUtf8(e.what()));
        return false;
    }
    // Set ahead of the steps below, so that a second close arriving while they run does not repeat
    // them.
    closed_ = true;
    // The statistics' last write follows the server's last relayed byte;
    // the settings above still saw the server as it ran.
    engine_.EndServing(began);
    try {
        TerminateAllServices();
    } catch (...) {
        // Ending the services is a request; the program ends all the same.
    }
    return true;
}

// The offer to save is made only in admin mode; otherwise the window closes without asking about
// the project.
void TSDIAppForm::ExitActionExecute() {
    // Unsaved changes are offered as before any command that replaces the
    // project; a save that wrote nothing keeps the window open.
    if (engine_.AdminMode() && !commands_->SaveChangesFirst()) return;
    // Without this, close would end in FormCloseQuery hiding the window.
    FCanClose = true;
    close();
}

void TSDIAppForm::TabControl1Change() {
    int tab = TabControl1->currentIndex();
    // The pages are switched before the object is handed on, as SetMonitoredObject does nothing
    // while ListView3 is not visible.
    ListView2->setVisible(tab == 0);
    ListView3->setVisible(tab == 1);
    modem_console_->ModemPanel->setVisible(tab == 2);
    // Opening the frame monitor takes up the object already selected in the table, so no further
    // click is needed.
    if (tab == 1) {
        int row = SelectedRow();
        if (TTreeNodeData* object = table_model_->ObjectAt(row)) SetMonitoredObject(object);
    }
}

// Carries a click in the table over to the tree and to the frame monitor. A click with no row
// selected does nothing.
void TSDIAppForm::ListView1Click() {
    int row = SelectedRow();
    if (row < 0) return;
    TTreeNodeData* object = table_model_->ObjectAt(row);
    // In the vfSelected view the tree's node decides what the table lists, so moving it from here
    // would replace the very rows that were clicked.
    if (FViewStyle != vfSelected) {
        // A group's row selects its own node and an object's row the node of its group; an object
        // without a group node leaves the tree alone.
        if (table_model_->KindAt(row) == siGroup)
            tree_->Select(table_model_->NodeAt(row));
        else if (object != nullptr && object->GroupNode() != nullptr)
            tree_->Select(object->GroupNode());
    }
    if (object != nullptr) SetMonitoredObject(object);
}

// Moves the monitoring mark from the previous object to the given one. A null object, or a frame
// list out of sight, changes nothing.
void TSDIAppForm::SetMonitoredObject(TTreeNodeData* object) {
    if (object == nullptr || !ListView3->isVisible()) return;
    TTreeNodeData* previous = FMonitoredObject;
    // The old mark goes before the new one is set. In the reverse order, choosing the same object
    // again would leave it unmarked.
    if (previous != nullptr) previous->SetMonitored(false);
    FMonitoredObject = object;
    object->SetMonitored(true);
    // Choosing the same object again adds no second heading line to the frame list.
    if (object == previous) return;
    int row = frame_model_->Append(
        FromUtf8(TimeToStrMs(std::chrono::system_clock::now())),
        ObjectChosenText(*object), -1);
    ListView3->scrollTo(frame_model_->index(row, 0), QAbstractItemView::EnsureVisible);
}

void TSDIAppForm::SetViewStyle(int view) {
    // The edited row may have no place in the new view: its open edit ends
    // first, as leaving it would, rather than with the row.
    editing_->EndTableEdit();
    // The position in view_actions_ is the view's value: view 2 ticks XViewlInternalAction and
    // unticks the other five. The cast below relies on TViewFilter keeping that order.
    for (std::size_t i = 0; i < view_actions_.size(); ++i)
        view_actions_[i]->setChecked(static_cast<int>(i) == view);
    FViewStyle = static_cast<TViewFilter>(view);
    if (ObjectRegistry != nullptr) ObjectRegistry->SetExpanded(false);
}

// Finds the view by the action's place in the list; an action that is not in it changes nothing.
void TSDIAppForm::XViewActionExecute(QAction* sender) {
    for (std::size_t i = 0; i < view_actions_.size(); ++i) {
        if (view_actions_[i] == sender) {
            SetViewStyle(static_cast<int>(i));
            return;
        }
    }
}

void TSDIAppForm::StayOnTopActionExecute() {
    // Toggled by the caller when it comes from the action itself.
    bool onTop = StayOnTopAction->isChecked();
    // Starting from the present flags keeps the window's other hints and changes only this one.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    // Before the window is first created there is nothing on screen to disturb, so the plain call
    // will do.
    if (windowHandle() == nullptr) {
        setWindowFlags(flags);
        return;
    }
    // Told to the existing window: setWindowFlags would hide it and show it
    // anew, moved by its frame and without the focus.
    overrideWindowFlags(flags);
    // The call above changes only what the widget remembers; this one passes the flags on to the
    // window system.
    windowHandle()->setFlags(flags);
}

void TSDIAppForm::ReturnFromTrayIconActionExecute() {
    // Hidden and minimised windows need different calls: show would leave a minimised window
    // minimised. A window that is neither is left where it is.
    if (!isVisible()) {
        show();
    } else if (isMinimized()) {
        showNormal();
    } else {
        return;
    }
    raise();
    activateWindow();
}

// Acts on the view that has the focus. The tree is sorted again by its text and repainted, the
// lists are only repainted, and focus anywhere else makes this a no-op.
void TSDIAppForm::RefreshActionExecute() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == TreeView1) {
        TreeView1->sortItems(0, Qt::AscendingOrder);
        TreeView1->viewport()->update();
        return;
    }
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ListView1),
                                    static_cast<QAbstractItemView*>(ListView2),
                                    static_cast<QAbstractItemView*>(ListView3),
                                    static_cast<QAbstractItemView*>(modem_console_->ListView4),
                                    static_cast<QAbstractItemView*>(modem_console_->ListView5)}) {
        if (focus == view) {
            view->viewport()->update();
            return;
        }
    }
}

}  // namespace orvalis

namespace orvalis {

// Gives -1 when nothing is selected; callers have to test for it before using the row.
int TSDIAppForm::SelectedRow() const {
    QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TSDIAppForm::SelectRow(int row) {
    QModelIndex index = table_model_->index(row, 0);
    // Sets the current row and the selection in one step, replacing any earlier choice and
    // covering all columns.
    ListView1->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool TSDIAppForm::ColumnVisible(int column) const {
    // With the minimum of 6 set in CreateLayout, a width of 6 or less counts as hidden and 7 as
    // visible.
    return ListView1->columnWidth(column) > ListView1->horizontalHeader()->minimumSectionSize();
}

// Runs from the supervisor timer: refills the table, settles which row is selected, then updates
// the actions and the status bar. It does nothing while the window is out of sight or no registry
// exists.
void TSDIAppForm::RefreshDisplay() {
    if (!WindowShown() || ObjectRegistry == nullptr) return;
    const TTreeNode* node = tree_->Selected();
    if (FViewStyle == vfSelected && node != nullptr && node != shown_node_) {
        // Another group's content: nothing of the old one stays chosen.
        ListView1->selectionModel()->clear();
        // Emptying the selection does not reset this flag, so it is done here; otherwise the
        // search below would look for an item of the old group.
        selection_lost_ = false;
    }
    // Remembered in every view, not just vfSelected. It is only compared here, never followed, so
    // a node deleted since then does no harm.
    shown_node_ = node;
    {
        // The lock covers only the filling. Choosing a row and updating the actions come after its
        // release, so they do not hold up other users of the registry.
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        table_rows_->Fill(FViewStyle, [this](int column) { return ColumnVisible(column); }, [this] {
            // rowAt gives -1 where there is no row. With 3 rows in a tall view the range is 0 to
            // 2; an empty table gives 0 to -1.
            const int first = ListView1->rowAt(0);
            const int last = ListView1->rowAt(ListView1->viewport()->height() - 1);
            // Rows that end above the bottom of the view: all of them from first.
            return std::pair<int, int>(std::max(first, 0), last < 0 ? table_model_->Count() - 1 : last);
        });
    }
    if (table_model_->Count() > 0) {
        // An existing choice is kept; a row is picked only when none is selected.
        if (SelectedRow() < 0) {
            int row;
            if (selection_lost_) {
                // The chosen item's row has gone: its new row, else the
                // parent row where there is one, else no row until the
                // operator chooses.
                row = lost_row_.data != nullptr ? table_model_->Find(lost_row_.data) : -1;
                // The same data found in a row of another kind does not count as the lost item.
                if (row >= 0 && table_model_->KindAt(row) != lost_row_.stateImage) row = -1;
                if (row < 0 && table_model_->KindAt(0) == siParentRow) row = 0;
            } else {
                // With no lost choice, the row of the tree's selected node is taken, or the first
                // row if it has none.
                row = table_model_->Find(node);
                if (row < 0) row = 0;
            }
            if (row >= 0) SelectRow(row);
        } else if (ListView1->currentIndex().row() != SelectedRow()) {
            // NoUpdate moves only the current index, so the selected row stays as it is. An
            // invalid current index has row -1 and is corrected here too.
            ListView1->selectionModel()->setCurrentIndex(table_model_->index(SelectedRow(), 0),
                                                         QItemSelectionModel::NoUpdate);
        }
    }
    // These come last, once the rows and the selection have settled, so that they do not show the
    // state before the refill.
    rules_->PopupMenu1Popup();
    modem_console_->PopupMenu2Popup();
    status_journal_->UpdateStatusBar();
}

}  // namespace orvalis
