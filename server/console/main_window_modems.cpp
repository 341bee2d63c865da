// The modem console: the modem table, its commands and rules, the object
// label and the modem log.

#include "server/console/main_window.h"

#include "server/console/com_port_dialog.h"
#include "server/console/console_engine.h"
#include "server/console/images.h"
#include "server/console/log_list.h"
#include "server/console/modem_table_model.h"
#include "server/console/object_table_model.h"
#include "server/engine/modem_controller.h"
#include "server/engine/modbus_device.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/project_tree.h"
#include "server/engine/text_helpers.h"
#include "server/engine/tree_node_data.h"
#include "platform/main_thread.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

#include <chrono>

namespace orvalis {
namespace {

// The length is passed explicitly, so a zero byte inside the text does not end it early.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::string ToUtf8(const QString& text) { return text.toStdString(); }

QString Now() { return FromUtf8(TimeToStrMs(std::chrono::system_clock::now())); }

// Counts a command in progress for its whole run.
class CommandScope {
public:
    // The counter is raised through a reference, so the scope works on the caller's own variable:
    // ModemCommandExecute passes modem_commands_, which other handlers read while a command waits.
    explicit CommandScope(int& count) : count_(count) { ++count_; }
    // Runs on each way out of the scope, early returns and exceptions included; a count left at 1
    // would block later commands and the removal of modems.
    ~CommandScope() { --count_; }
    // A copy would lower the count a second time for a single raise.
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    // The counter has to outlive the scope.
    int& count_;
};

}  // namespace

// ------------------------------------------------------------- modem table

void ConsoleModemTable::Clear() { form_.ClearModems(); }

int ConsoleModemTable::Count() const { return form_.modem_model_->Count(); }

// The settings are read before a row exists, so a refused text leaves the table as it was.
void ConsoleModemTable::AppendModem(const std::string& SettingsText) {
    std::unique_ptr<TModemController> controller = CreateService<TModemController>();
    // A refused text frees the controller on the way out.
    controller->Device().Info().SetAsText(SettingsText);
    // Taken before the move: afterwards the unique_ptr is empty and the model owns the controller.
    TModemController* bound = controller.get();
    int row = form_.modem_model_->Append(std::move(controller));
    form_.BindModemItem(row, bound);
}

void ConsoleModemTable::SelectRow(int Index) { form_.SelectModemRow(Index); }

// The reference points into the row's controller and ends with that row. The controller is
// dereferenced without a test, so Index must name an existing row.
TRS485Info& ConsoleModemTable::RowSettings(int Index) {
    return form_.modem_model_->Controller(Index)->Device().Info();
}

bool ConsoleModemTable::RowSelected(int Index) const { return form_.SelectedModemRow() == Index; }

// The list allows a single selection, so the first index is the whole answer; -1 stands for no
// selection.
int TSDIAppForm::SelectedModemRow() const {
    QModelIndexList rows = ListView4->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// ClearAndSelect replaces the old selection. If that changes the selection, the signal connected
// in ConnectModemHandlers runs ListView4SelectItem before this call returns.
void TSDIAppForm::SelectModemRow(int row) {
    ListView4->selectionModel()->setCurrentIndex(modem_model_->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect);
}

// With nothing selected the model is asked for row -1. The callers take a null result as "no
// modem", so the model has to answer that row with null.
TModemController* TSDIAppForm::SelectedModem() const { return modem_model_->Controller(SelectedModemRow()); }

void TSDIAppForm::ClearModems() {
    // The two null tests allow for a modem panel that has not been built: without a model there
    // are no rows to clear, and without a label there is no text to empty.
    if (modem_model_ == nullptr) return;
    modem_model_->Clear();
    if (Label1 != nullptr) ModemObjectChange(nullptr);
}

// Serves new rows and rows whose settings were edited, so the caption follows the port: port 7
// gives "COM7", and after a change to 9 the same row reads "COM9".
void TSDIAppForm::BindModemItem(int row, TModemController* controller) {
    modem_model_->SetCaption(row, QStringLiteral("COM") + QString::number(controller->Device().Info().Port()));
    SelectModemRow(row);
    // Set after the selection, because selecting can run ListView4SelectItem, which first takes
    // the handlers off every controller. When the row was selected already no signal comes, and
    // this line alone makes sure that the handler is there.
    controller->OnObjectChange = [this](TModemController& changed) { ModemObjectChange(&changed); };
}

// Detaches every controller first and then attaches the selected one, so the modem chosen before
// stops reporting. With no selection, none is left attached.
void TSDIAppForm::ListView4SelectItem() {
    TModemController* selected = SelectedModem();
    // Only the selected modem's frames and object changes reach the window.
    for (int i = 0; i < modem_model_->Count(); ++i) {
        TModemController* controller = modem_model_->Controller(i);
        controller->Device().OnFrame = nullptr;
        controller->OnObjectChange = nullptr;
    }
    if (selected == nullptr) return;
    // The posted call may run after the window is gone; the QPointer is null by then, and the
    // frame is dropped instead of reaching a deleted form.
    QPointer<TSDIAppForm> self(this);
    // Raised in whichever thread does the port's input and output, with the
    // device's lock held: the frame is handed to the main thread, in order.
    selected->Device().OnFrame = [self](std::int32_t index, TDeviceEventKind kind, std::int32_t length,
                                        const char* data) {
        // These kinds are filtered before the bytes are copied, which keeps idle passes and single
        // bytes out of the main thread's queue.
        if (kind == dekWaiting || kind == dekByte || kind == dekPause) return;
        // The bytes are copied because the posted call runs after this handler has returned, when
        // the pointer may no longer be good. A negative length counts as 0: length 5 copies five
        // bytes, length -1 gives an empty string.
        std::string bytes(data, static_cast<std::size_t>(length < 0 ? 0 : length));
        // The shared pointer keeps the main thread object alive during the post; if none is
        // installed, the frame is dropped.
        if (std::shared_ptr<MainThread> main = MainThread::Installed())
            main->Post([self, index, kind, bytes] {
                if (self) self->ShowModemFrame(index, kind, bytes);
            });
    };
    selected->OnObjectChange = [this](TModemController& changed) { ModemObjectChange(&changed); };
}

// A null controller and a controller without an object both give an empty text, so this call also
// serves to clear the label. The label is written only when the text differs.
void TSDIAppForm::ModemObjectChange(TModemController* controller) {
    QString text;
    TTreeNodeData* object = controller == nullptr ? nullptr : controller->NodeData();
    if (object != nullptr) text = QStringLiteral("Выбран объект - \"%1\"").arg(FromUtf8(object->GetFullName()));
    if (Label1->text() != text) Label1->setText(text);
}

void TSDIAppForm::ShowModemFrame(std::int32_t index, TDeviceEventKind kind, const std::string& data) {
    // The log is emptied as a whole, not trimmed line by line. With a limit of 100, a log of 100
    // lines still grows; once it holds 101, the next frame clears it and starts anew. The test
    // runs once per frame, so a frame of several lines can go past the limit by more than one.
    if (modem_log_model_->Count() > engine_.MaxLogCount()) modem_log_model_->Clear();
    // The frame waited in a queue, and its device may have gone in the meantime; such a frame adds
    // no lines.
    if (GetDevice(index) == nullptr || kind == dekWaiting || kind == dekByte) return;
    // A kind other than error, sent and received gets -1 in place of an image number.
    int image = kind == dekError ? images::kError : kind == dekSent ? images::kToObject
                : kind == dekReceived                              ? images::kFromObject
                                                                   : -1;
    // A modem answer is cut at carriage returns and cleared of line feeds. "\r\nOK\r\n" splits
    // into "", "\nOK" and "\n"; after cleaning, only "OK" is left to log, so one answer makes one
    // row and not three.
    for (QString piece : FromUtf8(data).split(QLatin1Char('\r'))) {
        piece.remove(QLatin1Char('\n'));
        piece = piece.trimmed();
        if (piece.isEmpty()) continue;
        int row = modem_log_model_->Append(Now(), piece, image);
        // Keeps the newest line in view while the log grows.
        ListView5->scrollTo(modem_log_model_->index(row, 0), QAbstractItemView::EnsureVisible);
    }
}

// ------------------------------------------------------------------ commands

void TSDIAppForm::ModemCommandExecute(QObject* sender) {
    // The sender decides what is sent: the command line gives its own text, and an action gives a
    // command derived from its object name.
    TModemController* modem = SelectedModem();
    if (modem == nullptr) return;
    // Listening and stopping come before the test for a command in progress, so the port can be
    // released while a command is still waiting.
    if (sender == ListenModemAction) {
        modem->SetListening(true);
        return;
    }
    if (sender == StopModemAction) {
        modem->SetListening(false);
        return;
    }
    // One command at a time: a waiting command keeps the window's messages
    // going, and a second one would run inside it.
    if (modem_commands_ > 0) return;
    // The count stays raised until this method returns. RemoveModemActionExecute tests it too and
    // so does not free the controller behind the raw pointer while the pump handles events.
    CommandScope scope(modem_commands_);
    // A closed port is asked to open first; if it is still closed after that, the command is given
    // up without an answer.
    if (!modem->GetPortOpen()) {
        modem->SetListening(true);
        if (!modem->GetPortOpen()) return;
    }
    const bool typed = sender == ModemCommandLine;
    std::string command;
    if (typed) {
        command = ToUtf8(ModemCommandLine->text());
    } else {
        // The command is the object name up to "Action", in capitals: "ATE0Action" gives "ATE0"
        // and "ATDCSD2Action" gives "ATDCSD2". Renaming one of these actions therefore changes
        // what goes to the modem.
        QString name = sender->objectName();
        command = ToUtf8(name.left(name.indexOf(QStringLiteral("Action"))).toUpper());
    }
    // Called by ExecCommand while it waits, so the window keeps repainting and the break command
    // can be clicked.
    auto pump = [] { QApplication::processEvents(); };
    // Dialling by phone book applies to the actions alone. A typed text goes out as it stands,
    // even when it contains ATD.
    if (!typed && command.find("ATD") != std::string::npos) {
        TTreeNodeData* object = modem->NodeData();
        if (object == nullptr) return;
        std::string dial = "ATD";
        // The digit in the action's name picks the phone book entry: ATD1 and ATDCSD1 take the
        // first number, ATD2 and ATDCSD2 the second.
        if (command.find('1') != std::string::npos)
            dial += object->PhoneBook.Phone1();
        else if (command.find('2') != std::string::npos)
            dial += object->PhoneBook.Phone2();
        // In the GSM command set the closing semicolon asks for a voice call. The number 555
        // becomes "ATD555;" from ATD1 and "ATD555" from ATDCSD1.
        if (command.find("CSD") == std::string::npos) dial += ";";
        // AT checks that the modem answers, ATE0 turns its echo off and ATV1 asks for result codes
        // in words. The call is not dialled unless all three end with maOk.
        for (const char* prepare : {"AT", "ATE0", "ATV1"}) {
            if (modem->ExecCommand(prepare, pump) != maOk) return;
        }
        modem->ExecCommand(dial, pump);
        return;
    }
    modem->ExecCommand(command, pump);
}

// Reached while ExecCommand is still on the stack, through the events its pump handles. Taking the
// running mark off is the whole request; the command itself returns later.
void TSDIAppForm::BreakUserCommandActionExecute() {
    if (TModemController* modem = SelectedModem()) modem->SetCommandRunning(false);
}

// Shared by adding and double-clicking, with a single dialog instance; that is why the dialog is
// prepared and loaded anew each time. Rejected means that the controller has not been touched.
int TSDIAppForm::EditModemSettings(TModemController* controller) {
    frmNetParameters->PrepareForModem();
    frmNetParameters->LoadPortSettings(controller->Device().Info());
    if (frmNetParameters->Execute() != QDialog::Accepted) return QDialog::Rejected;
    // Read after the dialog has closed, not before, since the port may have been opened or closed
    // while it was shown. A modem that was not open stays closed after its settings change.
    const bool open = controller->Device().GetActive();
    // The modem's own thread closes the port before the settings change.
    controller->SetListening(false);
    frmNetParameters->StorePortSettings(controller->Device().Info());
    controller->SetListening(open);
    return QDialog::Accepted;
}

// The settings are entered before the modem gets a row, so a cancelled dialog leaves neither an
// entry in the table nor a modified project.
void TSDIAppForm::AddModemActionExecute() {
    if (!CheckAdmin()) return;
    std::unique_ptr<TModemController> controller = CreateService<TModemController>();
    TModemController* added = controller.get();
    if (EditModemSettings(added) != QDialog::Accepted) return;  // freed again
    int row = modem_model_->Append(std::move(controller));
    BindModemItem(row, added);
    engine_.SetModified(true);
}

void TSDIAppForm::RemoveModemActionExecute() {
    if (!CheckAdmin()) return;
    // A waiting command holds a raw pointer to its modem and lets this handler run inside its
    // pump; removing the row then would free the controller under it.
    if (modem_commands_ > 0) return;
    int row = SelectedModemRow();
    if (row < 0) return;
    modem_model_->Remove(row);
    // The handlers and the label are set again for whichever modem is selected now; with none
    // left, the label goes empty.
    ListView4SelectItem();
    ModemObjectChange(SelectedModem());
    engine_.SetModified(true);
}

void TSDIAppForm::ListView4DblClick() {
    TModemController* modem = SelectedModem();
    if (modem == nullptr) return;
    if (EditModemSettings(modem) != QDialog::Accepted) return;
    // The row is looked up again because the dialog ran an event loop of its own, in which the
    // selection could change. Binding the row again renews its caption after a new port number.
    int row = SelectedModemRow();
    if (row >= 0) BindModemItem(row, modem_model_->Controller(row));
    engine_.SetModified(true);
}

void TSDIAppForm::ListView4Click() {
    TModemController* modem = SelectedModem();
    // The flag is part of the port settings, so setting it modifies the project. Testing it first
    // keeps further clicks on the same modem from marking the project as modified again.
    if (modem != nullptr && !modem->Device().Info().Selected()) {
        modem->Device().Info().SetSelected(true);
        engine_.SetModified(true);
    }
    ModemObjectChange(modem);
}

// --------------------------------------------------------------------- rules

void TSDIAppForm::PopupMenu2Popup() {
    // Runs just before a menu opens and does two things: it gives the selected modem the object
    // chosen in the object table, and then sets the actions and dial captions from the modem's
    // state. The object comes first because the captions show its numbers.
    TModemController* modem = SelectedModem();
    int row = SelectedRow();
    // Choosing an object in the table chooses it for the selected modem.
    if (modem != nullptr && RowKind(row) == siObject) {
        TTreeNodeData* object = RowObject(row);
        if (modem->NodeData() != object) modem->SetObject(object);
    }
    const bool admin = engine_.AdminMode();
    const bool page = ModemPanel->isVisible();
    // True only for an existing modem with no command running; with no modem selected, it turns
    // off the command line and the AT actions as well.
    const bool idle = modem != nullptr && !modem->CommandRunning();
    const bool open = modem != nullptr && modem->GetPortOpen();
    TTreeNodeData* chosen = modem == nullptr ? nullptr : modem->NodeData();
    // Both strings stay empty without an object, which disables the dial actions. The dial table
    // below refers to them by reference, so they have to live until the loop ends.
    std::string phone1, phone2;
    if (chosen != nullptr) {
        phone1 = chosen->PhoneBook.Phone1();
        phone2 = chosen->PhoneBook.Phone2();
    }
    // Adding needs no selected modem, only administrator mode and a visible modem panel.
    SetEnabled(AddModemAction, admin && page);
    // The last condition matches the test in RemoveModemActionExecute, so the menu does not offer
    // what the handler would refuse.
    SetEnabled(RemoveModemAction, modem != nullptr && admin && page && modem_commands_ == 0);
    SetEnabled(ModemConfigAction, modem != nullptr);
    SetEnabled(ListenModemAction, modem != nullptr && !open);
    SetEnabled(StopModemAction, modem != nullptr && open);
    for (QAction* a : {ATAction, ATE0Action, ATV1Action, ATOAction, ATH0Action}) SetEnabled(a, idle);
    SetEnabled(ATD1Action, idle && chosen != nullptr && !phone1.empty());
    SetEnabled(ATDCSD1Action, idle && chosen != nullptr && !phone1.empty());
    SetEnabled(ATD2Action, idle && chosen != nullptr && !phone2.empty());
    SetEnabled(ATDCSD2Action, idle && chosen != nullptr && !phone2.empty());
    SetEnabled(BreakUserCommandAction, modem != nullptr && modem->CommandRunning());
    if (ModemCommandLine->isEnabled() != idle) ModemCommandLine->setEnabled(idle);
    // Without a modem the captions keep their last text; the dial actions have been disabled
    // above.
    if (modem == nullptr) return;
    const bool known = idle && chosen != nullptr;
    struct Dial {
        QAction* action;
        const char* kind;
        const char* ordinal;
        // Refers to phone1 or phone2 instead of copying it; the entries must not outlive those two
        // variables.
        const std::string& number;
    };
    const Dial dials[] = {
        {ATD1Action, "Голосовое", "первому", phone1},
        {ATD2Action, "Голосовое", "второму", phone2},
        {ATDCSD1Action, "CSD", "первому", phone1},
        {ATDCSD2Action, "CSD", "второму", phone2},
    };
    for (const Dial& d : dials) {
        // For the number 555, ATD1Action reads "Голосовое по первому номеру 555"; a busy modem or
        // a missing object leaves the place of the number empty. The three-argument arg() fills
        // the places in one pass, so a percent sign in a number is not taken for another place.
        QString caption = QStringLiteral("%1 по %2 номеру %3")
                              .arg(QString::fromUtf8(d.kind), QString::fromUtf8(d.ordinal),
                                   known ? FromUtf8(d.number) : QString());
        if (d.action->text() != caption) d.action->setText(caption);
    }
}

// -------------------------------------------------------------------- layout

void TSDIAppForm::CreateModemPanel(QBoxLayout* panel2Layout) {
    ModemPanel = new QWidget(Panel2);
    ModemPanel->setObjectName(QStringLiteral("ModemPanel"));
    auto* layout = new QVBoxLayout(ModemPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Label1 = new QLabel(ModemPanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAutoFillBackground(true);
    QPalette palette = Label1->palette();
    // The strip gets the highlight colour of the active window as its background, with white text
    // on it.
    palette.setColor(QPalette::Window, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(palette);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(Label1);

    PopupMenu5 = new QMenu(this);
    PopupMenu5->setObjectName(QStringLiteral("PopupMenu5"));
    // Menus and toolbars share the same action objects, so enabling or renaming an action shows in
    // all of them at once. The actions must exist before this method runs.
    PopupMenu5->addActions({ATD1Action, ATD2Action});
    PopupMenu5->addSeparator();
    PopupMenu5->addActions({ATDCSD1Action, ATDCSD2Action});

    ToolBar3 = new QToolBar(ModemPanel);
    ToolBar3->setObjectName(QStringLiteral("ToolBar3"));
    ToolBar3->setIconSize(QSize(16, 16));
    ToolBar3->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* dial = new QToolButton(ToolBar3);
    dial->setObjectName(QStringLiteral("DialButton"));
    dial->setText(QStringLiteral("Установить соединение"));
    dial->setIcon(images::List3(2));
    dial->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    dial->setPopupMode(QToolButton::InstantPopup);
    // The button does not take the menu over; the window given as its parent owns it.
    dial->setMenu(PopupMenu5);
    ToolBar3->addWidget(dial);
    ToolBar3->addActions({ATH0Action, ListenModemAction, StopModemAction});
    layout->addWidget(ToolBar3);

    auto* splitter = new QSplitter(Qt::Vertical, ModemPanel);
    ListView4 = new QListView(splitter);
    ListView4->setObjectName(QStringLiteral("ListView4"));
    ListView4->setMinimumSize(30, 30);
    ListView4->setViewMode(QListView::IconMode);
    ListView4->setMovement(QListView::Static);
    ListView4->setResizeMode(QListView::Adjust);
    ListView4->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView4->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView4->setContextMenuPolicy(Qt::CustomContextMenu);
    modem_model_ = new ModemTableModel(this);
    // setModel also creates the selection model that ConnectModemHandlers connects to, so the
    // panel has to be built before the handlers.
    ListView4->setModel(modem_model_);
    ListView5 = new LogListView(splitter);
    ListView5->setObjectName(QStringLiteral("ListView5"));
    // The log model is not made here; it has to exist by now.
    ListView5->setModel(modem_log_model_);
    layout->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    ModemCommandLine = new QLineEdit(ModemPanel);
    ModemCommandLine->setObjectName(QStringLiteral("ModemCommandLine"));
    ModemCommandLine->setToolTip(QStringLiteral("Командная строка"));
    ModemCommandLine->setPlaceholderText(QStringLiteral("Командная строка"));
    bottom->addWidget(ModemCommandLine, 1);
    ToolBar2 = new QToolBar(ModemPanel);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setIconSize(QSize(16, 16));
    ToolBar2->addActions({ATAction, ATE0Action, ATV1Action, ATOAction});
    ToolBar2->addSeparator();
    ToolBar2->addAction(BreakUserCommandAction);
    bottom->addWidget(ToolBar2);
    layout->addLayout(bottom);
    panel2Layout->addWidget(ModemPanel);

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    PopupMenu2->addActions({AddModemAction, RemoveModemAction});
    PopupMenu2->addSeparator();
    QMenu* connectMenu = PopupMenu2->addMenu(QStringLiteral("Установить соединение"));
    connectMenu->addActions({ATD1Action, ATD2Action});
    connectMenu->addSeparator();
    connectMenu->addActions({ATDCSD1Action, ATDCSD2Action});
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
    PopupMenu2->addAction(RefreshAction);

    AddModemAction->setToolTip(QStringLiteral("Добавить модем"));
    RemoveModemAction->setToolTip(QStringLiteral("Удалить модем"));
    ATH0Action->setToolTip(QStringLiteral("Разорвать связь"));
}

// Needs the panel, the actions and the three menus to exist, as it connects to them without
// testing for null.
void TSDIAppForm::ConnectModemHandlers() {
    // The loop variable is captured by value: each connection keeps its own action and passes it
    // on as the sender.
    for (QAction* a : {ListenModemAction, StopModemAction, ATAction, ATE0Action, ATV1Action, ATOAction,
                       ATH0Action, ATD1Action, ATD2Action, ATDCSD1Action, ATDCSD2Action})
        connect(a, &QAction::triggered, this, [this, a] { Guarded([this, a] { ModemCommandExecute(a); }); });
    // Passing the line edit as the sender is what marks the command as typed.
    connect(ModemCommandLine, &QLineEdit::returnPressed, this,
            [this] { Guarded([this] { ModemCommandExecute(ModemCommandLine); }); });
    connect(AddModemAction, &QAction::triggered, this, [this] { Guarded([this] { AddModemActionExecute(); }); });
    connect(RemoveModemAction, &QAction::triggered, this,
            [this] { Guarded([this] { RemoveModemActionExecute(); }); });
    connect(ModemConfigAction, &QAction::triggered, this, [this] { Guarded([this] { ListView4DblClick(); }); });
    connect(BreakUserCommandAction, &QAction::triggered, this,
            [this] { Guarded([this] { BreakUserCommandActionExecute(); }); });
    connect(ListView4, &QAbstractItemView::clicked, this, [this] { Guarded([this] { ListView4Click(); }); });
    connect(ListView4, &QAbstractItemView::doubleClicked, this,
            [this] { Guarded([this] { ListView4DblClick(); }); });
    // This connection belongs to the present selection model. Giving the list another model would
    // replace it, and ListView4SelectItem would no longer be called.
    connect(ListView4->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Guarded([this] { ListView4SelectItem(); }); });
    // The rules run just before a menu is shown, so it opens with the modem's present state.
    for (QMenu* menu : {PopupMenu2, PopupMenu3, PopupMenu5})
        connect(menu, &QMenu::aboutToShow, this, [this] { Guarded([this] { PopupMenu2Popup(); }); });
    for (QWidget* widget : {static_cast<QWidget*>(ListView4), static_cast<QWidget*>(Label1)}) {
        connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint& pos) {
            // A scroll area reports the menu position in the coordinates of its viewport, a plain
            // widget in its own; mapping from the wrong one would shift the menu by the frame.
            QWidget* origin = widget == ListView4 ? ListView4->viewport() : widget;
            PopupMenu2->popup(origin->mapToGlobal(pos));
        });
    }
    // Enter in the modem log sends the command line too.
    ListView5->installEventFilter(this);
}

}  // namespace orvalis
