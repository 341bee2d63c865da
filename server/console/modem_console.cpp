/*
 * Runs the modem page: a list of modems, the commands sent to the selected one and the log of what
 * went over the line. The project file fills the same list through the modem table methods, while
 * the operator changes it through actions that mark the project as modified. Selecting a row hooks
 * that modem's events; its frames are queued from the I/O thread to the main thread and end in the
 * log. Commands wait in the main thread with events still being handled, so other handlers can run
 * inside them. Rows therefore share their controllers with running commands, and removal unhooks a
 * controller before letting it go.
 */
#include "server/console/modem_console.h"

#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/main_thread.h"
#include "server/console/com_port_dialog.h"
#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/images.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/message_boxes.h"
#include "server/console/modem_table_model.h"
#include "server/console/object_table_model.h"
#include "server/console/program_engine.h"
#include "server/engine/modem_controller.h"
#include "server/engine/modem_table.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/project_tree.h"
#include "server/engine/text_helpers.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace orvalis {
namespace {

using Clock = std::chrono::steady_clock;

// Filled with the kind of call, the ordinal and the number, for example "CSD по второму номеру
// 555".
const char* const kDialCaption = "%1 по %2 номеру %3";

// Row images of the modem log (the journal's image list).
constexpr int kErrorImage = 8;
constexpr int kSentImage = 5;
constexpr int kReceivedImage = 6;

// While a command waits, the message loop runs between reads; an idle port
// is watched this long so that the wait does not spin.
constexpr int kPumpWaitMs = 10;
// How long the console waits for the modem's thread to open or close a port
// beyond the pause of SetListening, and for the first carrier test.
constexpr auto kPortStateLimit = std::chrono::seconds(5);
constexpr auto kCarrierLimit = std::chrono::seconds(1);
// The pause between two looks at the condition; with the limit of five seconds this makes about a
// thousand looks at most.
constexpr auto kPortStatePoll = std::chrono::milliseconds(5);

// A plain substring test, so "ATDCSD1" contains "ATD", "CSD" and "1" at the same time; Dial relies
// on that to read the kind of call and the entry from one name.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Waits for `done` with the handed calls and timers of the main thread
// running (not the operator's input), until `limit` has passed.
template <typename Done>
bool WaitWithCalls(Done done, Clock::duration limit) {
    // Measured on the steady clock, so setting the system time neither cuts the wait short nor
    // stretches it.
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds at once,
    // without handling events.
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        // Clicks and keys stay queued until a later pass, so the operator cannot start another
        // command inside this wait. Posted calls do run, and state seen before the wait may have
        // changed after it.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(kPortStatePoll);
    }
    return true;
}

}  // namespace

// The order matters: the list needs the model, the menus and toolbars need the actions, and the
// connections need all of these. The engine gets the table when everything is built, because its
// calls reach the model and the view. The closing rules pass sets the first state of the actions.
TModemConsole::TModemConsole(TSDIAppForm& form, ProgramEngine& engine)
    : QObject(&form), form_(form), engine_(engine), alive_(std::make_shared<TModemConsole*>(this)) {
    setObjectName(QStringLiteral("ModemConsole"));
    model_ = new ModemTableModel(this);
    frmNetParameters = new TfrmNetParameters(&form_);
    CreateActions();
    CreateWidgets();
    ConnectHandlers();
    engine_.SetModemTable(this);
    PopupMenu2Popup();
}

// Cuts the ways in from outside before taking the rows down: first the queued frames, then the
// engine's pointer to this table.
TModemConsole::~TModemConsole() {
    // Frames still queued for the main thread find no console.
    alive_.reset();
    engine_.SetModemTable(nullptr);
    // The window is being torn down: only the rows go, no widget is touched.
    deleting_ = true;
    // Rows go from the end, and deleting_ stays set, so a selection signal sent by the model
    // returns at once from ListView4SelectItem.
    while (model_->Count() > 0) {
        std::shared_ptr<TModemController> controller = model_->Take(model_->Count() - 1);
        // A running command can keep the controller alive longer than the console; its handler
        // would then call into a destroyed object.
        Unhook(*controller);
        // Tells a command still waiting on this modem to end.
        controller->SetCommandRunning(false);
    }
}

void TModemConsole::CreateActions() {
    // The object name is more than a label here: CommandOf derives the text sent to the modem from
    // it. The form owns the actions, not the console, and an image of -1 leaves the icon unset.
    auto add = [this](QAction*& slot, const char* name, const QString& caption, int image) {
        slot = new QAction(caption, &form_);
        slot->setObjectName(QString::fromLatin1(name));
        if (image >= 0) slot->setIcon(images::List3(image));
        form_.addAction(slot);
    };
    add(AddModemAction, "AddModemAction", QStringLiteral("Добавить соединение через модем"), 0);
    add(RemoveModemAction, "RemoveModemAction", QStringLiteral("Удалить соединение через модем"), 1);
    // The dial actions carry this caption until PopupMenu2Popup has a selected modem to build the
    // real one for.
    add(ATD1Action, "ATD1Action", QStringLiteral("Нет данных"), -1);
    add(ATD2Action, "ATD2Action", QStringLiteral("Нет данных"), -1);
    add(ATH0Action, "ATH0Action", QStringLiteral("Разорвать соединение"), 3);
    add(ATAction, "ATAction", QStringLiteral("Команда AT"), 5);
    add(ATE0Action, "ATE0Action", QStringLiteral("Команда ATE0"), 4);
    add(ATV1Action, "ATV1Action", QStringLiteral("Команда ATV1"), 6);
    add(StopModemAction, "StopModemAction", QStringLiteral("Освободить порт модема"), -1);
    add(ListenModemAction, "ListenModemAction", QStringLiteral("Слушать порт модема"), -1);
    add(ModemConfigAction, "ModemConfigAction", QStringLiteral("Параметры связи с модемом"), -1);
    add(ATDCSD1Action, "ATDCSD1Action", QStringLiteral("Нет данных"), -1);
    add(ATDCSD2Action, "ATDCSD2Action", QStringLiteral("Нет данных"), -1);
    add(BreakUserCommandAction, "BreakUserCommandAction", QStringLiteral("Отменить выполнение команды"), 7);
    add(ATOAction, "ATOAction", QStringLiteral("Команда ATO"), 8);
    // A disabled start, until the rules pass at the end of the constructor sets these actions and
    // BreakUserCommandAction by the actual state.
    for (QAction* a : {AddModemAction, RemoveModemAction, ATD1Action, ATD2Action, ATH0Action, ATAction,
                       ATE0Action, ATV1Action, StopModemAction, ListenModemAction, ModemConfigAction,
                       ATDCSD1Action, ATDCSD2Action, ATOAction})
        a->setEnabled(false);
}

void TModemConsole::CreateWidgets() {
    ModemPanel = new QWidget(&form_);
    ModemPanel->setObjectName(QStringLiteral("ModemPanel"));
    auto* modemLayout = new QVBoxLayout(ModemPanel);
    modemLayout->setContentsMargins(0, 0, 0, 0);
    auto* modemSplitter = new QSplitter(Qt::Vertical, ModemPanel);
    ListView4 = new QListView(modemSplitter);
    ListView4->setObjectName(QStringLiteral("ListView4"));
    ListView4->setMinimumSize(kMinPaneSize, kMinPaneSize);
    log_model_ = new LogListModel(QStringLiteral("Данные"), &form_);
    ListView5 = new LogListView(modemSplitter);
    ListView5->setObjectName(QStringLiteral("ListView5"));
    ListView5->setModel(log_model_);
    modemLayout->addWidget(modemSplitter);
    // The page starts hidden; PageShown reads this state, and adding or removing modems is
    // disabled until the page is shown.
    ModemPanel->hide();

    QListView* table = ListView4;
    // Also creates the selection model, which ConnectHandlers connects to.
    table->setModel(model_);
    table->setViewMode(QListView::IconMode);
    table->setMovement(QListView::Static);
    table->setResizeMode(QListView::Adjust);
    table->setWrapping(true);
    table->setSpacing(4);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse events of a scroll area arrive at its viewport; a filter on the list itself would not
    // see the clicks. Key presses go to the widget with the focus, so the log is filtered
    // directly.
    table->viewport()->installEventFilter(this);
    ListView5->installEventFilter(this);

    Label1 = new QLabel(ModemPanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAutoFillBackground(true);
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(palette);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setContextMenuPolicy(Qt::CustomContextMenu);
    // An empty label would otherwise shrink, and the page would jump as soon as an object is
    // chosen. A font height of 16 keeps the strip at 20 or more.
    Label1->setMinimumHeight(Label1->fontMetrics().height() + 4);

    PopupMenu5 = new QMenu(&form_);
    PopupMenu5->setObjectName(QStringLiteral("PopupMenu5"));
    // The same action objects appear here, in PopupMenu2 and in the toolbars, so one pass of the
    // rules updates them all.
    PopupMenu5->addActions({ATD1Action, ATD2Action});
    PopupMenu5->addSeparator();
    PopupMenu5->addActions({ATDCSD1Action, ATDCSD2Action});

    ToolBar3 = new QToolBar(ModemPanel);
    ToolBar3->setObjectName(QStringLiteral("ToolBar3"));
    ToolBar3->setIconSize(QSize(16, 16));
    ToolBar3->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    DialButton = new QToolButton(ToolBar3);
    DialButton->setObjectName(QStringLiteral("DialButton"));
    DialButton->setText(QStringLiteral("Установить соединение"));
    DialButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    DialButton->setPopupMode(QToolButton::InstantPopup);
    DialButton->setMenu(PopupMenu5);
    ToolBar3->addWidget(DialButton);
    ToolBar3->addActions({ATH0Action, ListenModemAction, StopModemAction});

    auto* bottom = new QWidget(ModemPanel);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    ModemCommandLine = new QLineEdit(bottom);
    ModemCommandLine->setObjectName(QStringLiteral("ModemCommandLine"));
    ModemCommandLine->setPlaceholderText(QStringLiteral("Командная строка"));
    ModemCommandLine->setToolTip(QStringLiteral("Командная строка"));
    bottomLayout->addWidget(ModemCommandLine, 1);
    ToolBar2 = new QToolBar(bottom);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setIconSize(QSize(16, 16));
    ToolBar2->addActions({ATAction, ATE0Action, ATV1Action, ATOAction});
    ToolBar2->addSeparator();
    ToolBar2->addAction(BreakUserCommandAction);
    bottomLayout->addWidget(ToolBar2);

    auto* layout = qobject_cast<QBoxLayout*>(ModemPanel->layout());
    // The splitter is in the layout already, so the label and the toolbar are inserted above it
    // and the command line is added below. From top to bottom the page reads label, toolbar, list
    // with log, command line.
    layout->insertWidget(0, Label1);
    layout->insertWidget(1, ToolBar3);
    layout->addWidget(bottom);

    PopupMenu2 = new QMenu(&form_);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    PopupMenu2->addActions({AddModemAction, RemoveModemAction});
    PopupMenu2->addSeparator();
    QMenu* dial = PopupMenu2->addMenu(QStringLiteral("Установить соединение"));
    dial->addActions({ATD1Action, ATD2Action});
    dial->addSeparator();
    dial->addActions({ATDCSD1Action, ATDCSD2Action});
    PopupMenu2->addAction(ATH0Action);
    PopupMenu2->addSeparator();
    PopupMenu2->addActions({ATAction, ATV1Action, ATE0Action, ATOAction});
    PopupMenu2->addSeparator();
    PopupMenu2->addActions({ListenModemAction, StopModemAction});
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(BreakUserCommandAction);
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(ModemConfigAction);
    PopupMenu2->addSeparator();
    // This action belongs to the form and must exist before the console is constructed.
    PopupMenu2->addAction(form_.RefreshCommand());

    AddModemAction->setToolTip(QStringLiteral("Добавить модем"));
    RemoveModemAction->setToolTip(QStringLiteral("Удалить модем"));
    ListenModemAction->setToolTip(ListenModemAction->text());
    StopModemAction->setToolTip(StopModemAction->text());
    ATAction->setToolTip(ATAction->text());
    ATE0Action->setToolTip(ATE0Action->text());
    ATV1Action->setToolTip(ATV1Action->text());
    ATOAction->setToolTip(ATOAction->text());
    ATH0Action->setToolTip(QStringLiteral("Разорвать связь"));
    BreakUserCommandAction->setToolTip(BreakUserCommandAction->text());
}

void TModemConsole::ConnectHandlers() {
    // Connects an action to a handler without arguments and runs it inside Guarded. With the
    // console as context, the connection ends when the console is destroyed, although the action
    // belongs to the form.
    auto bind = [this](QAction* action, void (TModemConsole::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { Guarded(&form_, [this, handler] { (this->*handler)(); }); });
    };
    bind(AddModemAction, &TModemConsole::AddModemActionExecute);
    bind(RemoveModemAction, &TModemConsole::RemoveModemActionExecute);
    bind(ModemConfigAction, &TModemConsole::ListView4DblClick);
    bind(BreakUserCommandAction, &TModemConsole::BreakUserCommandActionExecute);
    // These actions share one handler, which tells them apart by the captured pointer.
    for (QAction* action : {ListenModemAction, StopModemAction, ATAction, ATE0Action,
                            ATV1Action, ATOAction, ATH0Action, ATD1Action,
                            ATD2Action, ATDCSD1Action, ATDCSD2Action}) {
        connect(action, &QAction::triggered, this,
                [this, action] { Guarded(&form_, [this, action] { ModemCommandExecute(action); }); });
    }
    // 13 is the carriage return code, the one key that ModemCommandLineKeyPress accepts.
    connect(ModemCommandLine, &QLineEdit::returnPressed, this,
            [this] { Guarded(&form_, [this] { ModemCommandLineKeyPress(ModemCommandLine, 13); }); });
    connect(ListView4->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Guarded(&form_, [this] { ListView4SelectItem(); }); });
    // Refreshes the actions and captions right before a menu is shown.
    for (QMenu* menu : {PopupMenu2, PopupMenu5})
        connect(menu, &QMenu::aboutToShow, this, [this] { Guarded(&form_, [this] { PopupMenu2Popup(); }); });
    connect(ListView4, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The position comes in viewport coordinates for a scroll area, so it is mapped from the
        // viewport and not from the list.
        PopupMenu2->popup(ListView4->viewport()->mapToGlobal(pos));
    });
    connect(Label1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu2->popup(Label1->mapToGlobal(pos)); });
}

// Mouse events are watched but not consumed: they go on to the view, which still needs them for
// its selection. The one event kept from its target is Enter in the log.
bool TModemConsole::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView4->viewport()) {
        // Cast only once the type says it is a mouse event.
        const auto leftButton = [event] { return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton; };
        // The right button is left to the context menu. The handler is queued, so it runs once the
        // present event has been dealt with.
        if (event->type() == QEvent::MouseButtonRelease && leftButton()) {
            // After the view has taken the selection from the press.
            QMetaObject::invokeMethod(this, [this] { Guarded(&form_, [this] { ListView4Click(); }); }, Qt::QueuedConnection);
        } else if (event->type() == QEvent::MouseButtonDblClick && leftButton()) {
            // The dialog opens outside the view's own event handling.
            QMetaObject::invokeMethod(this, [this] { Guarded(&form_, [this] { ListView4DblClick(); }); },
                                      Qt::QueuedConnection);
        }
    } else if (watched == ListView5 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Guarded(&form_, [this] { ModemCommandLineKeyPress(ListView5, 13); });
            // True ends the handling here, so the log view does not act on the same key press.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The modem table as the project file sees it.

void TModemConsole::Clear() {
    // From the last row down, because a removal shifts the rows after it: three rows go as 2, 1,
    // 0, and no number goes stale.
    for (int row = model_->Count() - 1; row >= 0; --row) DeleteRow(row);
    ModemObjectChange(nullptr);
}

int TModemConsole::Count() const { return model_->Count(); }

void TModemConsole::AppendModem(const std::string& SettingsText) {
    std::shared_ptr<TModemController> controller(CreateModemController());
    // A refused text frees the new controller on the way out.
    controller->Device().Info().SetAsText(SettingsText);
    // Binding selects the row, so after three modems are loaded the third one is selected until
    // SelectRow chooses another.
    BindModemItem(model_->Append(controller), controller);
}

void TModemConsole::SelectRow(int Index) {
    // A row outside the table is ignored and the selection stays as it is.
    if (Index < 0 || Index >= model_->Count()) return;
    ListView4->selectionModel()->setCurrentIndex(model_->index(Index), QItemSelectionModel::ClearAndSelect);
}

// The controller is dereferenced untested, so the row must exist. The reference does not keep the
// controller alive and must not be held beyond the row's removal.
TRS485Info& TModemConsole::RowSettings(int Index) { return model_->Shared(Index)->Device().Info(); }

bool TModemConsole::RowSelected(int Index) const {
    return ListView4->selectionModel()->isSelected(model_->index(Index));
}

// The list selects one row at a time, so the first index is enough; -1 stands for none, and the
// callers test for it before using the row.
int TModemConsole::SelectedRow() const {
    const QModelIndexList selected = ListView4->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// The pointer gives no ownership. Code that handles events while using the controller takes the
// shared pointer from the model instead, as ModemCommandExecute does.
TModemController* TModemConsole::SelectedModem() const { return model_->Controller(SelectedRow()); }

// Rows.

void TModemConsole::BindModemItem(int row, const std::shared_ptr<TModemController>& controller) {
    model_->Bind(row, controller);
    // A changed selection runs ListView4SelectItem inside this call, which hooks the modem.
    // Binding a row that is already selected sends no signal, and its hooks stay in place.
    SelectRow(row);
    TModemController* bound = controller.get();
    // Ensures that the label follows the modem's object even if the selection did not change.
    bound->OnObjectChange = [this](TModemController& modem) { ModemObjectChange(&modem); };
}

void TModemConsole::Hook(TModemController& controller) {
    // The frame handler runs in another thread, so it carries a weak token and not the console
    // itself. The destructor drops the token, and frames still queued then find it expired.
    std::weak_ptr<TModemConsole*> alive = alive_;
    controller.Device().OnFrame = [alive](std::int32_t index, TDeviceEventKind kind, std::int32_t length,
                                          const char* data) {
        // Raised in the thread of the port's I/O with the device lock held:
        // the frame is copied and queued for the main thread, which keeps
        // the order of everything queued. Waiting passes and single bytes
        // show nothing, so they are not queued.
        if (kind == dekWaiting || kind == dekByte || kind == dekPause) return;
        // Held as a shared pointer during the post; without an installed main thread there is
        // nobody to show the frame, and it is dropped.
        std::shared_ptr<MainThread> main = MainThread::Installed();
        if (!main) return;
        // The caller's buffer may be reused once this handler returns, hence the copy. A length of
        // zero or less gives an empty string.
        std::string bytes(data, static_cast<std::size_t>(length > 0 ? length : 0));
        main->Post([alive, index, kind, bytes = std::move(bytes)] {
            // Locked in the main thread when the call runs, not when it is queued, so a console
            // destroyed in between is noticed.
            if (std::shared_ptr<TModemConsole*> console = alive.lock())
                (*console)->ShowModemFrame(index, kind, static_cast<std::int32_t>(bytes.size()), bytes.data());
        });
    };
    // Unlike the frame handler, this one holds the console's plain address. It has to be taken off
    // by Unhook before the console goes, as the destructor does for its rows.
    controller.OnObjectChange = [this](TModemController& modem) { ModemObjectChange(&modem); };
}

void TModemConsole::Unhook(TModemController& controller) {
    controller.Device().OnFrame = nullptr;
    controller.OnObjectChange = nullptr;
}

// Takes a modem out in a fixed order: hooks off, command told to end, row removed, selection
// cleared. The local shared pointer keeps the controller alive through these steps.
void TModemConsole::DeleteRow(int row) {
    std::shared_ptr<TModemController> controller = model_->Shared(row);
    Unhook(*controller);
    // A command waiting on this modem ends; it holds the controller until
    // it has returned.
    controller->SetCommandRunning(false);
    // While the model removes the row, the list may change its selection and send a signal; the
    // flag keeps ListView4SelectItem from hooking a modem in the middle of that.
    deleting_ = true;
    model_->Take(row);
    deleting_ = false;
    // Comes after the flag is lowered, so the signal is handled normally: no modem is selected
    // afterwards, and the next one is not chosen silently in place of the removed one.
    ListView4->selectionModel()->clearSelection();
    // Frees the controller here unless a running command holds its own reference; in that case it
    // goes when the command returns.
    controller.reset();
}

void TModemConsole::ListView4SelectItem() {
    if (deleting_) return;
    // Takes the hooks off all rows, not just the previous one, so no record of the former
    // selection is needed and at most one modem feeds the log.
    for (int row = 0; row < model_->Count(); ++row) Unhook(*model_->Controller(row));
    TModemController* selected = SelectedModem();
    if (selected != nullptr) Hook(*selected);
    ModemObjectChange(selected);
}

void TModemConsole::ListView4Click() {
    TModemController* selected = SelectedModem();
    // The flag is stored with the port settings, so setting it changes the project; a click on a
    // modem that already has it changes nothing.
    if (selected != nullptr && !selected->Device().Info().Selected()) {
        selected->Device().Info().SetSelected(true);
        engine_.SetModified(true);
    }
    ModemObjectChange(SelectedModem());
}

// A null controller or one without an object gives an empty text, which is how the other methods
// clear the label.
void TModemConsole::ModemObjectChange(TModemController* controller) {
    TTreeNodeData* object = controller != nullptr ? controller->NodeData() : nullptr;
    QString text = object != nullptr ? ObjectChosenText(*object) : QString();
    if (Label1->text() != text) Label1->setText(text);
}

// Adding, configuring and removing.

void TModemConsole::AddModemActionExecute() {
    if (!AdminOrDenied(&form_, engine_.AdminMode())) return;
    // Refused now, not by the next save, which would keep none of them.
    if (model_->Count() >= MaxModemCount) throw Error(ProjectTooManyModemsMessage());
    std::shared_ptr<TModemController> controller(CreateModemController());
    // Cancel frees the new controller on the way out.
    if (!EditModemSettings(*controller)) return;
    // The row appears after the dialog has been accepted; a cancelled one changes neither the
    // table nor the modified mark.
    BindModemItem(model_->Append(controller), controller);
    engine_.SetModified(true);
}

void TModemConsole::ListView4DblClick() {
    int row = SelectedRow();
    if (row < 0) return;
    // The dialog and the wait for the port both handle events, during which the row can be
    // removed; the shared pointer keeps the controller valid until the editing is done.
    std::shared_ptr<TModemController> controller = model_->Shared(row);
    if (!EditModemSettings(*controller)) return;
    // For the same reason the row number is looked up again and not reused. If nothing is selected
    // any more, there is no row to bind.
    row = SelectedRow();
    if (row < 0) return;
    BindModemItem(row, model_->Shared(row));
    engine_.SetModified(true);
}

void TModemConsole::RemoveModemActionExecute() {
    if (!AdminOrDenied(&form_, engine_.AdminMode())) return;
    int row = SelectedRow();
    if (row < 0) return;
    DeleteRow(row);
    // DeleteRow leaves no modem selected, so the label has no object to name.
    ModemObjectChange(nullptr);
    engine_.SetModified(true);
}

bool TModemConsole::EditModemSettings(TModemController& controller) {
    TfrmNetParameters& dialog = *frmNetParameters;
    // One dialog instance serves new and existing modems, so it is prepared and loaded from the
    // controller on each use.
    dialog.PrepareForModem();
    TRS485Info& info = controller.Device().Info();
    dialog.LoadPortSettings(info);
    if (dialog.Execute() != QDialog::Accepted) return false;

    // Taken after the dialog is accepted, since the port may have changed state while it was open.
    // A cancelled dialog returns above, before the port or the settings are touched.
    const bool wasOpen = controller.Device().GetActive();
    controller.SetListening(false);
    // The settings change only once the modem's thread has closed the port:
    // a port still open when listening resumes would keep the old number.
    WaitPortClosed(controller);
    // Port, speed and parity; no wait for a first byte (a modem answers by
    // lines), whatever answer time was entered; the system time-out and the
    // multiplier; RTS control enabled.
    dialog.StorePortSettings(info);
    // Restores the earlier state: a port that was open is asked to open with the new settings, and
    // a closed or new one stays closed.
    controller.SetListening(wasOpen);
    return true;
}

void TModemConsole::WaitPortClosed(TModemController& controller) {
    WaitWithCalls(
        [&controller] {
            // The thread may have taken an earlier wish back meanwhile.
            if (controller.WantOpen()) controller.SetListening(false);
            // The wait looks at the port itself, not at the wish: the wish changes at once, while
            // the modem's thread closes the port later.
            return !controller.GetPortOpen();
        },
        kPortStateLimit);
}

// Works in two waits: first for the port to open, then for the first carrier test. False means
// that the port is not open and no command should be sent.
bool TModemConsole::OpenPort(TModemController& controller) {
    controller.SetListening(true);
    // Until the thread has opened the port or given up (a busy or missing
    // port turns the wish off again).
    WaitWithCalls([&controller] { return controller.GetPortOpen() || !controller.WantOpen(); }, kPortStateLimit);
    if (!controller.GetPortOpen()) return false;
    // A command sent before the first carrier test would end at once.
    WaitWithCalls([&controller] { return controller.Carrier() != crUnknown || !controller.GetPortOpen(); },
                  kCarrierLimit);
    // The port is tested once more because it may have closed during the second wait. A carrier
    // still unknown after that second does not count as a failure; the open port decides.
    return controller.GetPortOpen();
}

// Commands.

std::string TModemConsole::CommandOf(const QAction* action) {
    // Derives the command from the object name given in CreateActions: "ATDCSD2Action" gives
    // "ATDCSD2" and "ATH0Action" gives "ATH0". A name without "Action" is taken whole, in
    // capitals.
    QString name = action->objectName();
    qsizetype end = name.indexOf(QStringLiteral("Action"));
    if (end >= 0) name.truncate(end);
    return name.toUpper().toStdString();
}

int TModemConsole::Exec(TModemController& controller, const std::string& command) {
    auto pump = [&controller] {
        // All events run here, operator input included, unlike in WaitWithCalls; otherwise the
        // break command could not be clicked while a command waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Tested after the events, because they may have ended the command or closed the port;
        // there is then nothing to wait for.
        if (controller.CommandRunning() && controller.GetPortOpen())
            controller.Device().Port().WaitReadable(kPumpWaitMs);
    };
    // The pump refers to the controller, and the events it handles may remove its row, so the
    // caller must hold a shared pointer for the whole call.
    return controller.ExecCommand(command, pump);
}

void TModemConsole::ModemCommandLineKeyPress(QObject*, int key) {
    // The sender is ignored: Enter pressed in the log sends the text of the command line, just as
    // Enter in the line itself does.
    if (key == 13) ModemCommandExecute(ModemCommandLine);
}

void TModemConsole::ModemCommandExecute(QObject* sender) {
    int row = SelectedRow();
    if (row < 0) return;
    // Held for the whole command: a row removed meanwhile frees its
    // controller only after the command has returned.
    std::shared_ptr<TModemController> controller = model_->Shared(row);
    // Both port commands come before the busy test, so the port can be released in the middle of a
    // command.
    if (sender == ListenModemAction) {
        controller->SetListening(true);
        return;
    }
    if (sender == StopModemAction) {
        controller->SetListening(false);
        return;
    }
    // One command at a time per modem (the rules disable the commands only
    // from their next pass on).
    if (controller->CommandRunning()) return;
    // A closed port is opened first; if that fails, the command is dropped and nothing is sent.
    if (!controller->GetPortOpen() && !OpenPort(*controller)) return;

    if (sender == ModemCommandLine) {
        // The text is converted from UTF-8 to code page 1251, the one ShowModemFrame uses to
        // decode the bytes for the log.
        Exec(*controller, Utf8ToCp1251(ModemCommandLine->text().toStdString()));
        return;
    }
    auto* action = qobject_cast<QAction*>(sender);
    // A sender that is neither the command line nor an action has no command to give.
    if (action == nullptr) return;
    std::string command = CommandOf(action);
    // Matches the four dial actions, whose names stand for a phone book entry and not for text to
    // send. The other commands go out exactly as derived.
    if (Contains(command, "ATD")) {
        Dial(controller, command);
        return;
    }
    Exec(*controller, command);
}

void TModemConsole::Dial(const std::shared_ptr<TModemController>& controller, const std::string& command) {
    TTreeNodeData* object = controller->NodeData();
    if (object == nullptr) return;
    // The number is copied out of the object before the first command waits. The object may be
    // deleted during those waits, and it is not touched after them.
    std::string number;
    // The digit in the command picks the entry: "ATD1" and "ATDCSD1" take the first phone, "ATD2"
    // and "ATDCSD2" the second. Without either digit the number stays empty and nothing is
    // dialled.
    if (Contains(command, "1"))
        number = object->PhoneBook.Phone1();
    else if (Contains(command, "2"))
        number = object->PhoneBook.Phone2();
    // The number may have gone since the rules last ran: no empty dial.
    if (number.empty()) return;
    // With the number 555, ATD1 sends "ATD555;" and ATDCSD1 sends "ATD555"; the semicolon asks a
    // GSM modem for a voice call, its absence for a data call.
    std::string dial = "ATD" + Utf8ToCp1251(number);
    if (!Contains(command, "CSD")) dial += ";";
    // The modem must answer AT, turn its echo off with ATE0 and switch to worded results with ATV1
    // before the call. The first step that does not end with maOk stops the sequence without
    // dialling.
    for (const char* step : {"AT", "ATE0", "ATV1"}) {
        if (Exec(*controller, step) != maOk) return;
        // Removed while it waited: nothing more goes to it.
        if (model_->RowOf(controller.get()) < 0) return;
    }
    Exec(*controller, dial);
}

void TModemConsole::BreakUserCommandActionExecute() {
    // Runs from the pump of the waiting command, so that command is still on the stack. Other
    // modems and their commands are not affected.
    if (TModemController* selected = SelectedModem()) selected->SetCommandRunning(false);
}

// The modem log.

void TModemConsole::ShowModemFrame(std::int32_t deviceIndex, TDeviceEventKind kind, std::int32_t length,
                                   const char* data) {
    LogListModel* log = log_model_;
    // The log is cleared whole when it has passed the limit: with 200 allowed, a frame that finds
    // 201 lines empties it and starts again. The check comes once per frame, before its lines are
    // added.
    if (log->Count() > engine_.MaxLogCount()) log->Clear();
    // The frame was queued in another thread, and its device may be gone by the time it is shown.
    if (!DeviceExists(deviceIndex) || kind == dekWaiting || kind == dekByte) return;
    int image = -1;
    switch (kind) {
    case dekError: image = kErrorImage; break;
    case dekSent: image = kSentImage; break;
    case dekReceived: image = kReceivedImage; break;
    // Kinds without an image of their own leave here, so the lines below deal with errors, sent
    // and received data alone.
    default: return;
    }
    // The view takes its size from the length, since the data may hold zero bytes; a negative
    // length counts as empty.
    std::string_view bytes(data, static_cast<std::size_t>(length > 0 ? length : 0));
    // An error comes as the device's message text; the modem's own bytes as
    // they went over the line.
    QString text = kind == dekError ? FromUtf8(std::string(bytes)) : FromUtf8(Cp1251ToUtf8(bytes));
    // One frame can carry several lines. "\r\nCONNECT 9600\r\n" splits into "", "\nCONNECT 9600"
    // and "\n"; with line feeds and blanks removed, one piece has text and makes one row, while
    // the empty ones are skipped.
    for (const QString& piece : text.split(QLatin1Char('\r'))) {
        QString line = piece;
        line.remove(QLatin1Char('\n'));
        line = TrimBlanks(line);
        if (line.isEmpty()) continue;
        int row = log->Append(FromUtf8(TimeToStrMs(std::chrono::system_clock::now())), line, image);
        ListView5->scrollTo(log->index(row, 0), QAbstractItemView::EnsureVisible);
    }
}

// Enabled rules.

bool TModemConsole::PageShown() const { return ModemPanel->isVisibleTo(&form_); }

TTreeNodeData* TModemConsole::TableObject() const {
    // The row here is that of the form's object table, not of the modem list.
    return form_.TableModel()->ObjectAt(form_.SelectedRow());
}

void TModemConsole::SetCaption(QAction* action, const QString& caption) {
    if (action->text() != caption) action->setText(caption);
}

void TModemConsole::PopupMenu2Popup() {
    // Two parts: the object selected in the object table is first handed to the selected modem,
    // then the actions and captions are set from the result. In the other order the captions would
    // still show the numbers of the previous object.
    TModemController* modem = SelectedModem();
    TTreeNodeData* object = TableObject();
    if (modem != nullptr && object != nullptr && modem->NodeData() != object) {
        // The table's row may name an object freed since its last refresh.
        bool registered = false;
        {
            // The lock covers just the lookup and is released before SetObject is called.
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            registered = ObjectRegistry != nullptr && ObjectRegistry->IndexOf(object) >= 0;
        }
        if (registered) modem->SetObject(object);
    }

    const bool admin = engine_.AdminMode();
    const bool page = PageShown();
    // No modem selected also means not idle, so the AT actions and the command line are disabled
    // then.
    const bool idle = modem != nullptr && !modem->CommandRunning();
    const bool open = modem != nullptr && modem->GetPortOpen();
    TTreeNodeData* chosen = modem != nullptr ? modem->NodeData() : nullptr;
    // Without an object both numbers are empty, and the four dial actions are disabled below. An
    // object with the first number alone enables ATD1Action and ATDCSD1Action.
    const std::string phone1 = chosen != nullptr ? chosen->PhoneBook.Phone1() : std::string();
    const std::string phone2 = chosen != nullptr ? chosen->PhoneBook.Phone2() : std::string();

    SetEnabled(AddModemAction, admin && page);
    SetEnabled(RemoveModemAction, modem != nullptr && admin && page);
    SetEnabled(ModemConfigAction, modem != nullptr);
    SetEnabled(ListenModemAction, modem != nullptr && !open);
    // The mirror image of the listening rule: with a modem selected, exactly one of the two port
    // actions is enabled.
    SetEnabled(StopModemAction, modem != nullptr && open);
    for (QAction* action : {ATAction, ATE0Action, ATV1Action, ATOAction, ATH0Action})
        SetEnabled(action, idle);
    SetEnabled(ATD1Action, idle && chosen != nullptr && !phone1.empty());
    SetEnabled(ATDCSD1Action, idle && chosen != nullptr && !phone1.empty());
    SetEnabled(ATD2Action, idle && chosen != nullptr && !phone2.empty());
    SetEnabled(ATDCSD2Action, idle && chosen != nullptr && !phone2.empty());
    SetEnabled(BreakUserCommandAction, modem != nullptr && modem->CommandRunning());
    // The property is written only when it differs, so repeated passes leave the line edit
    // undisturbed.
    if (ModemCommandLine->isEnabled() != idle) ModemCommandLine->setEnabled(idle);

    // With no modem there is nothing to build captions from; the old texts stay on actions that
    // are disabled by now.
    if (modem == nullptr) return;
    // A busy modem or a missing object leaves the number out of the caption, while the kind of
    // call and the ordinal remain.
    const bool numbers = idle && chosen != nullptr;
    // A menu lays out its whole caption: a number is shown cut as names are.
    const QString first = numbers ? ShownText(FromUtf8(phone1)) : QString();
    const QString second = numbers ? ShownText(FromUtf8(phone2)) : QString();
    const QString format = QString::fromUtf8(kDialCaption);
    const QString voice = QStringLiteral("Голосовое");
    const QString csd = QStringLiteral("CSD");
    const QString one = QStringLiteral("первому");
    const QString two = QStringLiteral("второму");
    // For the number 555 this reads "Голосовое по первому номеру 555". The three places are filled
    // in one pass, so a number containing "%2" would not be filled in again.
    SetCaption(ATD1Action, format.arg(voice, one, first));
    SetCaption(ATD2Action, format.arg(voice, two, second));
    SetCaption(ATDCSD1Action, format.arg(csd, one, first));
    SetCaption(ATDCSD2Action, format.arg(csd, two, second));
}

}  // namespace orvalis
