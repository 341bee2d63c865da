#include "server/console/server_params_dialog.h"

#include "platform/error.h"
#include "server/console/dialog_helpers.h"
#include "server/console/object_params_dialog.h"
#include "server/console/port_choice_dialog.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/server_controller.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace orvalis {
namespace {

constexpr int kPageRole = Qt::UserRole;

QString ListText(const TIntList* list) {
    std::lock_guard<std::mutex> guard(PortListLock());
    return list != nullptr ? FromUtf8(list->AsText()) : QString();
}

// The two lists' captions, as the dialog shows them: a refusal names its
// list.
const QString kExternalListName = QStringLiteral("Список внешних TCP/IP портов");
const QString kUnknownListName =
    QStringLiteral("Список внутренних TCP/IP портов при подключении неизвестных коммуникаторов");

QString ListRefusal(const QString& list, const QString& message) { return list + QStringLiteral(": ") + message; }

// The ports typed into the field of `list`, `added` appended; a refusal
// names the field and the value as typed.
TIntList ReadTypedList(const QString& list, const QString& text, std::optional<std::int32_t> added = {}) {
    try {
        // Each port once, as a project load reads the list.
        TIntList ports = TIntList::CreateFromTypedTextOnce(ToUtf8(text));
        if (added) ports.Add(*added);
        return ports;
    } catch (const Error& e) {
        throw Error(ToUtf8(ListRefusal(list, FromUtf8(e.what()))));
    }
}

// The ports of every object, known or not.
std::set<std::int32_t> ObjectPorts() {
    std::set<std::int32_t> ports;
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    for (const TTreeNodeData* object : ObjectRegistry->Items())
        if (object->Port() > 0) ports.insert(object->Port());
    return ports;
}

// Which ports a list holds, each found at once: the lists may hold every
// port, and a search of a list for each port of another would take seconds.
class PortSet {
public:
    explicit PortSet(const TIntList& list) : held_(static_cast<std::size_t>(TIntList::HighBound), false) {
        for (std::int32_t port : list.Items()) Add(port);
    }
    bool Has(std::int32_t port) const { return held_[static_cast<std::size_t>(port)]; }
    void Add(std::int32_t port) { held_[static_cast<std::size_t>(port)] = true; }

private:
    std::vector<bool> held_;
};

// Refuses the first port of `parsed` that its list may not take. A port the
// list holds already stays, whoever holds it now (an object dragged out of
// the unknown objects keeps its port). Any other port must be free, in no
// object's hands and not in the other list's new text. Port-list lock held.
void CheckPorts(const QString& list, const TIntList& parsed, const TIntList& own, const TIntList& other,
                const std::set<std::int32_t>& held) {
    const PortSet owned(own), others(other), free(*FreePorts);
    for (std::int32_t port : parsed.Items()) {
        if (owned.Has(port)) continue;
        if (others.Has(port) || held.count(port) != 0)
            throw Error(ToUtf8(ListRefusal(list, TfrmParamsObject::PortTakenMessage(port))));
        if (!free.Has(port))
            throw Error(ToUtf8(ListRefusal(list, TfrmParamsObject::PortRefusedMessage(port))));
    }
}

// The two lists as the dialog's texts give them, read and checked before
// either list changes.
struct NewPortLists {
    TIntList external;
    TIntList unknown;
};

NewPortLists ReadPortLists(const QString& externalText, const QString& unknownText) {
    NewPortLists lists{ReadTypedList(kExternalListName, externalText), ReadTypedList(kUnknownListName, unknownText)};
    const std::set<std::int32_t> held = ObjectPorts();
    std::lock_guard<std::mutex> guard(PortListLock());
    CheckPorts(kExternalListName, lists.external, *ExternalPorts, lists.unknown, held);
    CheckPorts(kUnknownListName, lists.unknown, *UnknownObjectsPortList, lists.external, held);
    return lists;
}

// Puts checked lists in place. The old external ports go back to the free
// ports, the new ones leave them. Of the unknown-object ports, a dropped
// one is free again, as a project load would make it, when it is one of the
// built-in free ports and no object or external list holds it; a new one
// leaves the free ports.
void ReplacePortLists(const NewPortLists& lists) {
    const std::set<std::int32_t> held = ObjectPorts();
    const TIntList& builtIn = TIntList::DefaultFree();
    std::lock_guard<std::mutex> guard(PortListLock());
    FreePorts->AddText(ExternalPorts->AsText());
    *ExternalPorts = lists.external;
    FreePorts->RemoveLists({&lists.external});
    const TIntList old = *UnknownObjectsPortList;
    *UnknownObjectsPortList = lists.unknown;
    const PortSet unknown(lists.unknown), external(*ExternalPorts), builtInSet(builtIn);
    PortSet free(*FreePorts);
    for (std::int32_t port : old.Items()) {
        if (unknown.Has(port) || held.count(port) != 0) continue;
        if (external.Has(port) || free.Has(port)) continue;
        if (builtInSet.Has(port)) {
            FreePorts->Add(port);
            free.Add(port);
        }
    }
    FreePorts->RemoveLists({&lists.unknown});
}

bool ServerStopped() { return ServerController == nullptr || ServerController->State() == ssStopped; }

QGroupBox* NewPage(QWidget* parent, const char* name, const QString& caption) {
    auto* page = new QGroupBox(caption, parent);
    page->setObjectName(QString::fromLatin1(name));
    KeepPlaceWhenHidden(page);
    return page;
}

// A line edit with its caption above and a "+" button beside it.
QLineEdit* AddPortListEdit(QWidget* parent, QBoxLayout* layout, const char* name, const char* buttonName,
                           const QString& caption, QLabel** captionOut, QPushButton** buttonOut) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    label->setWordWrap(true);
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // No length bound: a line edit cuts what passes it without a word (by
    // default at 32,767 characters, while scattered ports take up to some
    // 382,000), and the cut text would be applied as the list. Cutting a
    // paste also costs seconds, a whole paste time linear in its length.
    edit->setMaxLength(std::numeric_limits<int>::max());
    label->setBuddy(edit);
    auto* button = new QPushButton(QStringLiteral("+"), parent);
    button->setObjectName(QString::fromLatin1(buttonName));
    button->setAutoDefault(false);
    button->setFixedWidth(button->sizeHint().height() + 8);
    row->addWidget(edit);
    row->addWidget(button);
    layout->addWidget(label);
    layout->addLayout(row);
    *captionOut = label;
    *buttonOut = button;
    return edit;
}

QCheckBox* AddCheckBox(QWidget* parent, QBoxLayout* layout, const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    layout->addWidget(box);
    return box;
}

}  // namespace

TfrmParamsServer::TfrmParamsServer(TORVProjectFile& project, TfrmPortListForm& portList, QWidget* parent)
    : QDialog(parent), project_(project), port_list_(portList) {
    setObjectName(QStringLiteral("frmParamsServer"));
    setWindowTitle(QStringLiteral("Параметры сервера"));
    auto* main = new QVBoxLayout(this);

    FrameBox = new QGroupBox(QStringLiteral("Параметры сервера"), this);
    FrameBox->setObjectName(QStringLiteral("FrameBox"));
    auto* frame = new QHBoxLayout(FrameBox);
    OptionTree = new QTreeWidget(FrameBox);
    OptionTree->setObjectName(QStringLiteral("OptionTree"));
    OptionTree->setHeaderHidden(true);
    OptionTree->setRootIsDecorated(false);
    OptionTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    OptionTree->setSelectionMode(QAbstractItemView::SingleSelection);
    OptionTree->setFixedWidth(190);
    for (const QString& text : {QStringLiteral("TCP/IP порты"), QStringLiteral("Проект"),
                                QStringLiteral("Параметры"), QStringLiteral("Фрейм монитор и журнал")}) {
        OptionTree->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
    }
    frame->addWidget(OptionTree);

    // Every page lies in the same place.
    auto* pages = new QWidget(FrameBox);
    auto* stack = new QGridLayout(pages);
    stack->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(pages, 1);

    ExternalPortsBox = NewPage(pages, "ExternalPorts", QStringLiteral("Порты TCP/IP"));
    auto* ports = new QVBoxLayout(ExternalPortsBox);
    LabeledEdit2 =
        AddPortListEdit(ExternalPortsBox, ports, "LabeledEdit2", "Button3",
                        QStringLiteral("Список внешних TCP/IP портов (Пример 5001,5003, 5009...5040)"),
                        &LabeledEdit2Label, &Button3);
    GroupBox1 = new QGroupBox(QStringLiteral("Неизвестные коммуникаторы"), ExternalPortsBox);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* unknown = new QVBoxLayout(GroupBox1);
    LabeledEdit6 = AddPortListEdit(
        GroupBox1, unknown, "LabeledEdit6", "Button4",
        QStringLiteral("Список внутренних TCP/IP портов при подключении неизвестных коммуникаторов"),
        &LabeledEdit6Label, &Button4);
    LabeledEdit7 = AddLabeledEdit(GroupBox1, unknown, "LabeledEdit7",
                                  QStringLiteral("Название группы объектов для неизвестных коммуникаторов"),
                                  &LabeledEdit7Label);
    ports->addWidget(GroupBox1);
    ports->addStretch();
    stack->addWidget(ExternalPortsBox, 0, 0);

    ProjectBox = NewPage(pages, "Project", QStringLiteral("Проект"));
    auto* projectPage = new QVBoxLayout(ProjectBox);
    CheckBox2 =
        AddCheckBox(ProjectBox, projectPage, "CheckBox2", QStringLiteral("Автосохранение данных проекта"));
    CheckBox3 =
        AddCheckBox(ProjectBox, projectPage, "CheckBox3", QStringLiteral("Вести \"историю\" проекта"));
    CheckBox4 = AddCheckBox(ProjectBox, projectPage, "CheckBox4",
                            QStringLiteral("Данные сохранять в текстовом формате"));
    CheckBox1 = AddCheckBox(ProjectBox, projectPage, "CheckBox1",
                            QStringLiteral("Сохранять трафик внутренних и внешних портов в файле"));
    projectPage->addStretch();
    stack->addWidget(ProjectBox, 0, 0);

    Parameters = NewPage(pages, "Parameters", QStringLiteral("Параметры"));
    auto* parameters = new QVBoxLayout(Parameters);
    LabeledEdit1 =
        AddLabeledEdit(Parameters, parameters, "LabeledEdit1",
                       QStringLiteral("Интервал времени ожидания ответа от коммуникатора GSM R-4.27 (мс)"),
                       &LabeledEdit1Label);
    LabeledEdit3 = AddLabeledEdit(
        Parameters, parameters, "LabeledEdit3",
        QStringLiteral("Интервал времени обновления данных на экране [20..1000] (мс)"), &LabeledEdit3Label);
    LabeledEdit8 =
        AddLabeledEdit(Parameters, parameters, "LabeledEdit8",
                       QStringLiteral("Интервал времени ожидания ответа от модема (мс)"), &LabeledEdit8Label);
    parameters->addStretch();
    stack->addWidget(Parameters, 0, 0);

    LogFrameBox = NewPage(pages, "LogFrameBox", QStringLiteral("Фрейм-монитор и журнал"));
    auto* logs = new QVBoxLayout(LogFrameBox);
    LabeledEdit5 = AddLabeledEdit(LogFrameBox, logs, "LabeledEdit5",
                                  QStringLiteral("Максимальное число строк в журнале"), &LabeledEdit5Label);
    LabeledEdit4 =
        AddLabeledEdit(LogFrameBox, logs, "LabeledEdit4",
                       QStringLiteral("Максимальное число строк во фрейм-мониторе"), &LabeledEdit4Label);
    logs->addStretch();
    stack->addWidget(LogFrameBox, 0, 0);
    main->addWidget(FrameBox);

    AddApplyCancelRow(this, main, Button1, "Button1", Button2, "Button2");
    MakeFixedDialog(*this);

    Bind(Button1, &QPushButton::clicked, this, &TfrmParamsServer::Button1Click);
    Bind(Button3, &QPushButton::clicked, this, &TfrmParamsServer::Button3Click);
    Bind(Button4, &QPushButton::clicked, this, &TfrmParamsServer::Button4Click);
    Bind(OptionTree, &QTreeWidget::itemSelectionChanged, this, &TfrmParamsServer::OptionTreeClick);
    FormShow();
}

int TfrmParamsServer::Execute() {
    LabeledEdit1->setText(QString::number(project_.ReadTimeOut()));
    LabeledEdit3->setText(QString::number(project_.RefreshTime()));
    LabeledEdit4->setText(QString::number(project_.MaxFrameCount()));
    LabeledEdit5->setText(QString::number(project_.MaxLogCount()));
    LabeledEdit8->setText(QString::number(project_.ModemWaitAnswer()));
    LabeledEdit2->setText(ListText(ExternalPorts));
    LabeledEdit6->setText(ListText(UnknownObjectsPortList));
    LabeledEdit7->setText(FromUtf8(project_.UnknownObjectPath()));
    CheckBox1->setChecked(project_.TrafficEnabled());
    CheckBox2->setChecked(project_.AutoSave());
    CheckBox3->setChecked(project_.History());
    CheckBox4->setChecked(!project_.WriteWithZ());

    Button1->setEnabled(project_.AdminMode());
    const bool stopped = ServerStopped();
    for (QWidget* widget : {static_cast<QWidget*>(LabeledEdit2), static_cast<QWidget*>(LabeledEdit6),
                            static_cast<QWidget*>(LabeledEdit7), static_cast<QWidget*>(Button3),
                            static_cast<QWidget*>(Button4)}) {
        widget->setEnabled(stopped);
    }
    CenterDialog(*this, parentWidget());
    return exec();
}

void TfrmParamsServer::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmParamsServer::FormShow() {
    QGroupBox* const pages[] = {ExternalPortsBox, ProjectBox, Parameters, LogFrameBox};
    for (int i = 0; i < 4; ++i) {
        OptionTree->topLevelItem(i)->setData(0, kPageRole, QVariant::fromValue<QObject*>(pages[i]));
    }
    OptionTree->setCurrentItem(OptionTree->topLevelItem(0));
    OptionTreeClick();
}

void TfrmParamsServer::OptionTreeClick() {
    const QList<QTreeWidgetItem*> selected = OptionTree->selectedItems();
    if (selected.isEmpty()) {
        OptionTree->setCurrentItem(OptionTree->topLevelItem(0));
        return;
    }
    for (int i = 0; i < OptionTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = OptionTree->topLevelItem(i);
        if (auto* page = qobject_cast<QWidget*>(node->data(0, kPageRole).value<QObject*>())) {
            page->setVisible(node == selected.front());
        }
    }
}

void TfrmParamsServer::Apply() {
    // Every text is read and checked before anything changes: the dialog is
    // applied whole or not at all.
    const std::int32_t readTimeOut = NumberOr(LabeledEdit1->text(), 12000);
    const std::int32_t refresh = NumberOr(LabeledEdit3->text(), 100);
    const std::int32_t maxFrames = NumberOr(LabeledEdit4->text(), 300);
    const std::int32_t maxLog = NumberOr(LabeledEdit5->text(), 300);
    const std::int32_t modemWait = NumberOr(LabeledEdit8->text(), 15000);
    // The lists and the group are left alone when they could not be edited.
    const bool listsEditable = LabeledEdit2->isEnabled();
    const bool newPath = listsEditable && !TrimBlanks(LabeledEdit7->text()).isEmpty();
    if (newPath) {
        CheckCp1251(LabeledEdit7->text());
        CheckUnknownObjectPath(ToUtf8(LabeledEdit7->text()));
    }
    std::optional<NewPortLists> lists;
    if (listsEditable) lists = ReadPortLists(LabeledEdit2->text(), LabeledEdit6->text());
    // The history folder is made first: a folder that cannot be made leaves
    // every setting as it was.
    const bool history = project_.History();
    try {
        project_.SetHistory(CheckBox3->isChecked());
    } catch (...) {
        project_.SetHistory(history);
        throw;
    }

    project_.SetReadTimeOut(readTimeOut);
    if (refresh >= 20 && refresh <= 1000) project_.SetRefreshTime(refresh);
    project_.SetMaxFrameCount(maxFrames);
    project_.SetMaxLogCount(maxLog);
    if (lists) ReplacePortLists(*lists);
    project_.SetTrafficEnabled(CheckBox1->isChecked());
    project_.SetAutoSave(CheckBox2->isChecked());
    project_.SetWriteWithZ(!CheckBox4->isChecked());
    if (newPath) project_.SetUnknownObjectPath(ToUtf8(LabeledEdit7->text()));
    project_.SetModemWaitAnswer(modemWait);
}

void TfrmParamsServer::Button1Click() {
    // A refusal is reported and changes nothing; the operator stays in the
    // dialog to mend the text.
    bool applied = false;
    Guarded(this, [this, &applied] {
        Apply();
        applied = true;
    });
    if (!applied) return;
    // Saved at once with automatic saving on; a failed save is reported, the
    // settings stay applied.
    Guarded(this, [this] { project_.SetModified(true); });
    accept();
}

void TfrmParamsServer::AddChosenPort(QLineEdit* edit, const QString& listName) {
    if (port_list_.Execute() != QDialog::Accepted) return;
    // No port to choose gives port 0, which the list refuses.
    const TIntList list = ReadTypedList(listName, edit->text(), port_list_.SelectedPort);
    edit->setText(FromUtf8(list.AsText()));
}

void TfrmParamsServer::Button3Click() { AddChosenPort(LabeledEdit2, kExternalListName); }

void TfrmParamsServer::Button4Click() { AddChosenPort(LabeledEdit6, kUnknownListName); }

}  // namespace orvalis
