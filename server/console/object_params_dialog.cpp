/*
 * Builds the modal dialog that edits one project object and carries its values between the object
 * and the edit lines. Execute fills the widgets and runs the dialog, Button1Click checks
 * everything and writes it back, and done clears the state on the way out. FObject is set only
 * between Execute and done, and the button handlers rely on it. Comments take another path: the
 * comment editor works on the object directly, so comment_changed_ records such an edit for
 * FormClose to handle when the dialog is cancelled.
 */
#include "server/console/object_params_dialog.h"

#include "platform/error.h"
#include "server/console/comment_dialog.h"
#include "server/console/console_common.h"
#include "server/console/dialog_helpers.h"
#include "server/console/message_boxes.h"
#include "server/console/port_choice_dialog.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "server/engine/text_helpers.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <mutex>

namespace orvalis {
namespace {

using RegistryGuard = std::lock_guard<std::recursive_mutex>;

// A missing list counts as having no free port, so every port is then refused.
bool IsFreePort(std::int32_t port) {
    std::lock_guard<std::mutex> guard(PortListLock());
    return FreePorts != nullptr && FreePorts->IndexOf(port) >= 0;
}

// Whether the object is in its group's list, as every object of the project
// is and a new one is not until its dialog has been accepted.
bool ListedInItsGroup(const TTreeNodeData* object) {
    // One hold of the lock covers both the node lookup and the search of its list. An object
    // without a group node, or whose node has no data, counts as not listed.
    RegistryGuard guard(RegistryLock());
    TTreeNode* node = object->GroupNode();
    return node != nullptr && node->Data() != nullptr && node->Data()->IndexOf(object) >= 0;
}

// The project file keeps both numbers in one value, a comma between them,
// and reads them back cut at every comma: a comma of a number (a dial pause)
// would cut it in two and push the second number out.
void CheckPhone(const QString& caption, const QString& number) {
    if (number.contains(u','))
        throw Error(ToUtf8(caption + QStringLiteral(": номер не может содержать запятую, в файле проекта "
                                                    "запятая разделяет два номера")));
}

}  // namespace

const QString TfrmParamsObject::kRestartWarning =
    QStringLiteral("ВНИМАНИЕ! Изменения вступят в силу только после перезапуска сервера");

QString TfrmParamsObject::PortTakenMessage(int port) {
    return QStringLiteral("Внутренний порт %1 уже используется, или имеет специальное назначение").arg(port);
}

QString TfrmParamsObject::PortRefusedMessage(int port) {
    // Worked out once, at the first call, and kept. The built-in list must not be empty, since the
    // result of max_element is dereferenced. If the highest built-in port were 5000, port 6000
    // would be reported as outside the list and port 4000 as taken or reserved.
    static const std::int32_t highest = [] {
        const TIntList& builtIn = TIntList::DefaultFree();
        return *std::max_element(builtIn.Items().begin(), builtIn.Items().end());
    }();
    if (port > highest) return QStringLiteral("Порт %1 не входит в список свободных TCP/IP портов").arg(port);
    return PortTakenMessage(port);
}

QString TfrmParamsObject::IdReservedMessage(const QString& holderFullName) {
    return QStringLiteral("Данный идентификатор зарезервирован объектом %1").arg(holderFullName);
}

// Creates the widgets in code; Qt's parent ownership frees them with the dialog. The handlers are
// bound last, when every widget they touch exists.
TfrmParamsObject::TfrmParamsObject(TORVProjectFile& project, TfrmPortListForm& portList,
                                   TfrmComments& comments, QWidget* parent)
    : QDialog(parent), project_(project), port_list_(portList), comments_(comments) {
    setObjectName(QStringLiteral("frmParamsObject"));
    setWindowTitle(QStringLiteral("Параметры объекта"));
    // Closed through its two buttons only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* main = new QVBoxLayout(this);

    ObjectBox = new QGroupBox(QStringLiteral("Параметры объекта"), this);
    ObjectBox->setObjectName(QStringLiteral("ObjectBox"));
    auto* object = new QVBoxLayout(ObjectBox);
    LabeledEdit1 = AddLabeledEdit(ObjectBox, object, "LabeledEdit1", QStringLiteral("Название объекта"),
                                  &LabeledEdit1Label);

    IdentificationBox =
        new QGroupBox(QStringLiteral("Параметры идентификации по внешнему порту"), ObjectBox);
    IdentificationBox->setObjectName(QStringLiteral("IdentificationBox"));
    auto* identification = new QVBoxLayout(IdentificationBox);
    Label2 = new QLabel(QStringLiteral("Идентификатор"), IdentificationBox);
    Label2->setObjectName(QStringLiteral("Label2"));
    ComboBox2 = new QComboBox(IdentificationBox);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    // Any identifier may be typed. NoInsert keeps Enter from adding the typed text to the
    // drop-down list, which Execute fills with the identifiers of registered objects.
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    Label2->setBuddy(ComboBox2);
    identification->addWidget(Label2);
    identification->addWidget(ComboBox2);
    LabeledEdit4 = AddLabeledEdit(IdentificationBox, identification, "LabeledEdit4",
                                  QStringLiteral("Пароль 1-го уровня доступа к данным коммуникатора R-4.27"),
                                  &LabeledEdit4Label);
    LabeledEdit4->setEchoMode(QLineEdit::Password);
    MaskWithAsterisks(LabeledEdit4);
    CheckBox3 = new QCheckBox(QStringLiteral("Показать пароль"), IdentificationBox);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    identification->addWidget(CheckBox3);
    object->addWidget(IdentificationBox);

    PhoneBox = new QGroupBox(QStringLiteral("Номера телефонов"), ObjectBox);
    PhoneBox->setObjectName(QStringLiteral("PhoneBox"));
    auto* phones = new QVBoxLayout(PhoneBox);
    LabeledEdit5 = AddLabeledEdit(PhoneBox, phones, "LabeledEdit5", QStringLiteral("Телефон №1"),
                                  &LabeledEdit5Label);
    LabeledEdit6 = AddLabeledEdit(PhoneBox, phones, "LabeledEdit6", QStringLiteral("Телефон №2"),
                                  &LabeledEdit6Label);
    object->addWidget(PhoneBox);

    LabeledEdit2Label = new QLabel(QStringLiteral("Номер внутреннего TCP/IP порта"), ObjectBox);
    LabeledEdit2Label->setObjectName(QStringLiteral("LabeledEdit2Label"));
    object->addWidget(LabeledEdit2Label);
    auto* portRow = new QHBoxLayout;
    LabeledEdit2 = new QLineEdit(ObjectBox);
    LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
    LabeledEdit2Label->setBuddy(LabeledEdit2);
    portRow->addWidget(LabeledEdit2);
    Button3 = new QPushButton(QStringLiteral("+"), ObjectBox);
    Button3->setObjectName(QStringLiteral("Button3"));
    // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter in an
    // edit line could press "+" and open the port list.
    Button3->setAutoDefault(false);
    portRow->addWidget(Button3);
    SpeedButton1 = new QToolButton(ObjectBox);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    SpeedButton1->setToolTip(QStringLiteral("Комментарий"));
    portRow->addWidget(SpeedButton1);
    object->addLayout(portRow);
    main->addWidget(ObjectBox);

    auto* bottom = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Неизвестный объект"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Label1->setPalette(red);
    bottom->addWidget(Label1);
    bottom->addStretch();
    AddApplyCancelRow(this, main, Button1, "Button1", Button2, "Button2", QStringLiteral("Отмена"), bottom);
    MakeFixedDialog(*this);

    Bind(Button1, &QPushButton::clicked, this, &TfrmParamsObject::Button1Click);
    Bind(Button3, &QPushButton::clicked, this, &TfrmParamsObject::Button3Click);
    Bind(CheckBox3, &QCheckBox::toggled, this, &TfrmParamsObject::CheckBox3Click);
    Bind(SpeedButton1, &QToolButton::clicked, this, &TfrmParamsObject::SpeedButton1Click);
}

// Activity and links are read under one hold of the registry lock. An inactive object passes at
// once; an active one passes only when it is both unknown and without an internal connection.
bool TfrmParamsObject::PortEditable(const TTreeNodeData* object) {
    RegistryGuard guard(RegistryLock());
    return !object->Active() || (object->Unknown() && object->Links.Internal == nullptr);
}

int TfrmParamsObject::Execute(TTreeNodeData* object) {
    FObject = object;
    comment_changed_ = false;
    const QString name = FromUtf8(object->Name());
    // Remembered until Button1Click, where it tells an empty line that means "keep the long name"
    // from an empty line that is an error.
    long_name_ = name.size() > kShownChars;
    LabeledEdit1->setText(long_name_ ? QString() : name);
    LabeledEdit1->setPlaceholderText(long_name_ ? ShownText(name) : QString());
    LabeledEdit4->setText(FromUtf8(object->Password()));
    LabeledEdit5->setText(FromUtf8(object->PhoneBook.Phone1()));
    LabeledEdit6->setText(FromUtf8(object->PhoneBook.Phone2()));
    // Qt emits toggled only when the state really changes, so the handler is also called directly.
    // That way the password starts hidden even if the box was already unchecked.
    CheckBox3->setChecked(false);
    CheckBox3Click();
    LabeledEdit2->setText(QString::number(object->Port()));

    // The identifiers are copied under the registry lock and the combo box is filled after it is
    // released, so the lock is not held during widget work.
    QStringList ids;
    {
        RegistryGuard guard(RegistryLock());
        if (ObjectRegistry != nullptr) {
            for (const TTreeNodeData* item : ObjectRegistry->Items()) ids << FromUtf8(item->Id());
        }
    }
    ComboBox2->clear();
    ComboBox2->addItems(ids);
    // Adding items to an empty combo box selects the first one, which would show another object's
    // identifier. Clearing the selection also empties the edit text, so the object's own
    // identifier has to be set after it.
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setEditText(FromUtf8(object->Id()));

    // Decides only what is enabled on screen. Button1Click asks again, so the object's state at
    // the moment of applying is what counts.
    const bool portEditable = PortEditable(object);
    LabeledEdit2->setEnabled(portEditable);
    Button3->setEnabled(portEditable);
    // Outside admin mode the values can be looked at but not applied, and the password cannot be
    // revealed.
    const bool admin = project_.AdminMode();
    Button1->setEnabled(admin);
    CheckBox3->setEnabled(admin);
    Label1->setVisible(object->Unknown());
    LabeledEdit1->setFocus();
    CenterDialog(*this, parentWidget());
    return exec();
}

// A failed check throws Error, which leaves the method before the first setter and before
// accept(). The order is port, identifier, name, phones, then the character check of the texts.
void TfrmParamsObject::Button1Click() {
    TTreeNodeData* object = FObject;
    if (object == nullptr) return;

    // Every check comes before any change, so that a refused "Применить"
    // leaves the object as it was.
    const bool portEditable = PortEditable(object);
    // Starts as the present port and is replaced by the typed one only when the port may be
    // edited, so text in a disabled line has no effect.
    std::int32_t port = object->Port();
    bool warn = false;
    if (portEditable) {
        port = NumberOr(LabeledEdit2->text(), 0);
        const std::int32_t current = object->Port();
        // An unchanged port skips the free-list check, because the object's own port need not be
        // listed as free. With port 5001 set, typing 5001 passes without a lookup, while 5002 must
        // be in FreePorts.
        if (port != current) {
            if (!IsFreePort(port)) throw Error(ToUtf8(PortRefusedMessage(port)));
            // Of the active objects, only an unknown one without an internal connection gets here.
            // Its new port must also not belong to another registered object, and the user is told
            // that a restart is needed.
            if (object->Active()) {
                TTreeNodeData* holder = ObjectRegistry->FindByPort(port);
                if (holder != nullptr && holder != object) throw Error(ToUtf8(PortTakenMessage(port)));
                warn = true;
            }
        }
    }

    // Looked up as it will be stored, so that a short identifier cannot
    // repeat another object's.
    const std::string typedId = ToUtf8(ComboBox2->currentText());
    const std::string id = JustifyStr(typedId, 10, '0', true);
    // Finding the object itself is no conflict: that is the usual case when the identifier was not
    // edited.
    if (TTreeNodeData* holder = ObjectRegistry->FindById(id, false); holder != nullptr && holder != object) {
        // A message box lays out its whole text: the name as a row shows it.
        throw Error(ToUtf8(IdReservedMessage(ShownText(FromUtf8(holder->GetFullName())))));
    }

    // Anything typed into the line, even a blank, ends the keeping of a long name and goes through
    // the name check.
    const bool keepName = long_name_ && LabeledEdit1->text().isEmpty();
    const QString name = TrimBlanks(LabeledEdit1->text());
    // Blanks alone count as an empty name, and a backslash is refused anywhere in it.
    if (!keepName && (name.isEmpty() || name.contains(u'\\'))) throw Error(InvalidObjectNameMessage);
    const QString phone1 = LabeledEdit5->text();
    const QString phone2 = LabeledEdit6->text();
    CheckPhone(QStringLiteral("Телефон №1"), phone1);
    CheckPhone(QStringLiteral("Телефон №2"), phone2);
    for (const QString& text : {LabeledEdit1->text(), ComboBox2->currentText(), LabeledEdit4->text(), phone1, phone2})
        CheckCp1251(text);

    // Shown only once all checks have passed. It offers no way back: the result is not looked at
    // and the port is set next.
    if (warn) MessageBoxes::Current().Information(this, kRestartWarning);
    if (portEditable) object->SetPort(port);
    if (!keepName) object->SetName(ToUtf8(LabeledEdit1->text()));
    object->SetId(typedId);
    object->SetPassword(ToUtf8(LabeledEdit4->text()));
    object->PhoneBook.SetPhone1(ToUtf8(phone1));
    object->PhoneBook.SetPhone2(ToUtf8(phone2));
    // A failed automatic save is reported; the change itself is made and the
    // project stays modified.
    Guarded(this, [this] { project_.SetModified(true); });
    // Reaches done() with Accepted, which clears FObject; nothing after this may use it.
    accept();
}

void TfrmParamsObject::Button3Click() {
    // The chosen port goes into the edit line only. It is checked and given to the object in
    // Button1Click, and cancelling the list leaves the line as it was.
    if (port_list_.Execute() != QDialog::Accepted) return;
    LabeledEdit2->setText(QString::number(port_list_.SelectedPort));
}

void TfrmParamsObject::CheckBox3Click() {
    LabeledEdit4->setEchoMode(CheckBox3->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmParamsObject::SpeedButton1Click() {
    if (FObject == nullptr) return;
    // The text is compared before and after, so opening the editor without changing anything does
    // not count. Once set, the flag stays set for this run of the dialog, even if a later edit
    // restores the old text.
    const std::string before = FObject->GetComment();
    comments_.Execute(FObject);
    if (FObject->GetComment() != before) comment_changed_ = true;
}

void TfrmParamsObject::FormClose(int result) {
    // Only a cancelled dialog needs the step below; on Accepted, Button1Click has already set the
    // project modified.
    ComboBox2->clear();
    // A comment stored from the editor is a change of the project even when
    // the object dialog is cancelled; a new object that is cancelled is
    // dropped by the caller and changes nothing.
    if (result != QDialog::Accepted && comment_changed_ && FObject != nullptr &&
        ListedInItsGroup(FObject)) {
        project_.SetModified(true);
    }
}

// Both accept() and reject() come through here. FormClose needs FObject and comment_changed_, so
// they are reset after it, and QDialog::done comes last because it hides the dialog and ends the
// exec() in Execute.
void TfrmParamsObject::done(int result) {
    Guarded(this, [this, result] { FormClose(result); });
    FObject = nullptr;
    comment_changed_ = false;
    QDialog::done(result);
}

}  // namespace orvalis
