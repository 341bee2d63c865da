/*
 * Drives the object parameters dialog, with its comment editor and port list, through real widgets
 * and checks what reaches the object, the port pools and the project. A test builds an
 * ObjectWorld, opens the dialog with RunModal and, while it is open, a lambda fills the fields and
 * presses the buttons. Message boxes are recorded in engine.boxes->shown, so a test reads their
 * count, kind and text afterwards. A refused dialog stays open and must be cancelled by the script
 * before RunModal can return. Most checks compare the whole object before and after, because a
 * refusal in one field must leave the others unapplied too.
 */
#include "dialog_fixture.h"
#include "server/console/comment_dialog.h"
#include "server/console/object_params_dialog.h"
#include "server/console/port_choice_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <map>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Three objects in registry order: Alpha (identified, port 2000) in \\Area,
// Beta (not identified, no port) and Gamma (not identified, port 2001) in
// \\Area\Block; administrator mode; the three dialogs as the program has
// them.
struct ObjectWorld {
    // The engine is missing from the list because it is default-constructed as the first member,
    // and the two helper windows must exist before the dialog that is given references to them.
    ObjectWorld()
        : ports(),
          comments(*engine.project),
          dialog(*engine.project, ports, comments) {
        // Alpha is added first, then Beta, then Gamma. The tests rely on this order: the
        // identifier list shows it, and a search for the shared placeholder identifier meets Beta
        // before Gamma.
        alpha = AddObject("\\\\Area", "Alpha", {.id = "0000000001", .port = 2000});
        beta = AddObject("\\\\Area\\Block", "Beta");
        gamma = AddObject("\\\\Area\\Block", "Gamma", {.port = 2001});
        alpha->SetPassword("123456");
        alpha->PhoneBook.SetPhone1("+7 900 000-00-01");
        alpha->PhoneBook.SetPhone2("2-22");
        // Switches to administrator mode, without which the OK button and the password check box
        // are disabled.
        engine.project->CheckAdminPassword(FactoryDefaultPassword);
        // Must stay last in the setup: tests read Modified() to see whether the dialog changed
        // anything, so the preparation itself must not count as a change.
        engine.project->SetModified(false);
    }

    // Looks an object up by its current name, so it has to be called before a test renames
    // anything. A name other than the three gives nullptr, and callers use the result unchecked:
    // the data rows must spell the names exactly.
    TTreeNodeData* Find(const QString& name) const {
        for (TTreeNodeData* o : {alpha, beta, gamma}) {
            if (QString::fromStdString(o->Name()) == name) return o;
        }
        return nullptr;
    }

    // Everything the dialog can change of an object, as one text.
    static std::string State(const TTreeNodeData* o) {
        // Comparing this text before and after an action shows at once that no field was half
        // applied. The project's Modified flag and the object's active state are not part of it
        // and need their own checks.
        return o->Name() + "|" + o->Id() + "|" + o->Password() + "|" + std::to_string(o->Port()) + "|" +
               o->PhoneBook.AsText() + "|" + o->GetComment();
    }

    // Declaration order matters: members are built from the top and destroyed from the bottom, so
    // the dialog goes first and the project it refers to goes last.
    DialogEngine engine;
    TfrmPortListForm ports;
    TfrmComments comments;
    TfrmParamsObject dialog;
    // Plain pointers to the objects that AddObject made; this struct does not delete them.
    TTreeNodeData* alpha = nullptr;
    TTreeNodeData* beta = nullptr;
    TTreeNodeData* gamma = nullptr;
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without the ending. Every test builds its own ObjectWorld, so none depends
// on what another left behind.
class ObjectParamsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void fillsFromTheObject();
    void marksUnknownObjects();
    void appliesEveryField();
    void cancelChangesNothing();
    void checksThePort_data();
    void checksThePort();
    void checksTheIdentifier_data();
    void checksTheIdentifier();
    void checksTheName_data();
    void checksTheName();
    void aLongNameIsKeptWhole_data();
    void aLongNameIsKeptWhole();
    void aLongHolderNameIsShownCut();
    void refusesCharactersTheFileCannotHold_data();
    void refusesCharactersTheFileCannotHold();
    void phoneNumbersComeBackWholeOrAreRefused_data();
    void phoneNumbersComeBackWholeOrAreRefused();
    void commentEditorRefusesCharactersTheFileCannotHold();
    void activeObjectsKeepTheirPort();
    void unknownObjectPortChangeWarns();
    void plusButtonTakesTheChosenPort();
    void outsideAdminModeOnlyShows();
    void showPasswordSwitchesTheMask();
    void commentEditorStoresOnClose();
    void commentOfANewObjectLeavesTheProjectAlone();
};

void ObjectParamsDialogTest::fillsFromTheObject() {
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    QCOMPARE(dialog.windowTitle(), QString("Параметры объекта"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dialog.SpeedButton1->toolTip(), QString("Комментарий"));
    // The first lambda opens the dialog, the second runs while it is open. A failing QCOMPARE or
    // QVERIFY returns only from the lambda it stands in, so the lines after RunModal are separate
    // checks, not a continuation of the script.
    RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        QCOMPARE(dialog.LabeledEdit1->text(), QString("Alpha"));
        QCOMPARE(dialog.ComboBox2->currentText(), QString("0000000001"));
        QStringList ids;
        for (int i = 0; i < dialog.ComboBox2->count(); ++i) ids << dialog.ComboBox2->itemText(i);
        // One entry per object in registry order, duplicates kept: Beta and Gamma have no
        // identifier, so the placeholder appears twice.
        QCOMPARE(ids, QStringList({"0000000001", NoIdentifier, NoIdentifier}));
        QCOMPARE(dialog.LabeledEdit4->text(), QString("123456"));
        QCOMPARE(dialog.LabeledEdit4->echoMode(), QLineEdit::Password);
        // The mask is checked on displayText(), since text() returns the real password whatever
        // the echo mode is.
        QCOMPARE(dialog.LabeledEdit4->displayText(), QString("******"));
        QVERIFY(!dialog.CheckBox3->isChecked());
        QCOMPARE(dialog.LabeledEdit5->text(), QString("+7 900 000-00-01"));
        QCOMPARE(dialog.LabeledEdit6->text(), QString("2-22"));
        QCOMPARE(dialog.LabeledEdit2->text(), QString("2000"));
        QVERIFY(dialog.LabeledEdit2->isEnabled());
        QVERIFY(dialog.Button3->isEnabled());
        QVERIFY(dialog.Button1->isEnabled());
        QVERIFY(dialog.CheckBox3->isEnabled());
        QVERIFY(!dialog.Label1->isVisible());
        dialog.Button2->click();
    });
    // Closing empties the identifier list, so the next opening of the same dialog does not start
    // with the old entries.
    QCOMPARE(dialog.ComboBox2->count(), 0);
}

void ObjectParamsDialogTest::marksUnknownObjects() {
    ObjectWorld world;
    // The port list for unknown objects is filled before CreateUnknown() is called, and the test
    // goes on only if that call returned an object.
    SetPortsText(UnknownObjectsPortList, "7000");
    TTreeNodeData* unknown = ObjectRegistry->CreateUnknown();
    QVERIFY(unknown != nullptr);
    QVERIFY(unknown->Unknown());
    RunModal(world.dialog, [&] { return world.dialog.Execute(unknown); }, [&] {
        QVERIFY(world.dialog.Label1->isVisible());
        QCOMPARE(world.dialog.Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        world.dialog.Button2->click();
    });
}

// Shows how each value is normalised on its way to the object. The name loses its outer blanks,
// the identifier is padded with zeros on the left to ten characters (123 becomes 0000000123), and
// the password is padded with zeros on the right to six (abc becomes abc000). Phone numbers are
// stored as typed, blanks included.
void ObjectParamsDialogTest::appliesEveryField() {
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        dialog.LabeledEdit1->setText("  Alpha 2 ");
        dialog.ComboBox2->setEditText("123");
        dialog.LabeledEdit4->setText("abc");
        dialog.LabeledEdit5->setText(" 8-800 ");
        dialog.LabeledEdit6->setText("");
        dialog.LabeledEdit2->setText("2005");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(world.alpha->Name(), std::string("Alpha 2"));
    QCOMPARE(world.alpha->Id(), std::string("0000000123"));
    QCOMPARE(world.alpha->Password(), std::string("abc000"));
    QCOMPARE(world.alpha->PhoneBook.Phone1(), std::string(" 8-800 "));
    QCOMPARE(world.alpha->PhoneBook.Phone2(), std::string());
    QCOMPARE(world.alpha->Port(), 2005);
    // Changing the port moves both numbers: the old 2000 returns to the free ports and the new
    // 2005 leaves them.
    QVERIFY(IsFreePort(2000));
    QVERIFY(!IsFreePort(2005));
    QVERIFY(world.engine.project->Modified());
    QVERIFY(world.engine.boxes->shown.empty());
}

void ObjectParamsDialogTest::cancelChangesNothing() {
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    // Taken before the dialog opens; the std::string copy is unaffected by later changes to the
    // object.
    const std::string before = ObjectWorld::State(world.alpha);
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        dialog.LabeledEdit1->setText("Other");
        dialog.ComboBox2->setEditText("77");
        dialog.LabeledEdit2->setText("2005");
        dialog.Button2->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(ObjectWorld::State(world.alpha), before);
    QVERIFY(!world.engine.project->Modified());
}

// The text is read as a number, and anything that is not a number, such as an empty line or 20o1,
// counts as 0. The object's own port passes, though it is not free. That also decides the zero
// rows: 0 is Beta's own value and is accepted, while for Alpha, which has 2000, it is refused.
// Numbers from 49152 up get a message of their own.
void ObjectParamsDialogTest::checksThePort_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<int>("portAfter");
    QTest::newRow("own port") << "Alpha" << "2000" << QString() << 2000;
    QTest::newRow("a free port") << "Alpha" << "3000" << QString() << 3000;
    QTest::newRow("the highest free port") << "Alpha" << "49151" << QString() << 49151;
    QTest::newRow("another object's port") << "Alpha" << "2001" << PortTakenText(2001) << 2000;
    QTest::newRow("not a free port") << "Alpha" << "80" << PortTakenText(80) << 2000;
    QTest::newRow("past the free ports") << "Alpha" << "49152" << PortOutsideText(49152) << 2000;
    QTest::newRow("empty, with a port") << "Alpha" << "" << PortTakenText(0) << 2000;
    QTest::newRow("not a number") << "Alpha" << "20o1" << PortTakenText(0) << 2000;
    QTest::newRow("empty, without a port") << "Beta" << "" << QString() << 0;
    QTest::newRow("zero, without a port") << "Beta" << "0" << QString() << 0;
}

void ObjectParamsDialogTest::checksThePort() {
    QFETCH(QString, object);
    QFETCH(QString, portText);
    QFETCH(QString, message);
    QFETCH(int, portAfter);
    ObjectWorld world;
    TTreeNodeData* target = world.Find(object);
    TfrmParamsObject& dialog = world.dialog;
    const std::string before = ObjectWorld::State(target);
    const int result = RunModal(dialog, [&] { return dialog.Execute(target); }, [&] {
        // The new name is a witness: it must arrive together with an accepted port and must not
        // arrive when the port is refused.
        dialog.LabeledEdit1->setText("Renamed");
        dialog.LabeledEdit2->setText(portText);
        dialog.Button1->click();
        // After a refusal the dialog is still open, and without this cancel RunModal would not
        // return. After an acceptance it is already closed and the line does nothing.
        if (dialog.isVisible()) dialog.Button2->click();
    });
    QCOMPARE(target->Port(), portAfter);
    if (message.isEmpty()) {
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(world.engine.boxes->shown.empty());
        QCOMPARE(target->Name(), std::string("Renamed"));
        return;
    }
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
    QCOMPARE(world.engine.boxes->shown[0].text, message);
    QCOMPARE(ObjectWorld::State(target), before);
    QVERIFY(!world.engine.project->Modified());
}

// The typed text is padded to ten characters before the comparison, so 1 meets Alpha's 0000000001.
// The first object in registry order with that identifier counts as its holder, and only the
// holder itself may keep it. The placeholder is treated like any other value: Beta, first to have
// it, passes unchanged, while Gamma is refused in Beta's favour and has to be given an identifier.
void ObjectParamsDialogTest::checksTheIdentifier_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("holder");  // full name in the message, or empty
    QTest::newRow("unchanged, first placeholder") << "Beta" << NoIdentifier << "";
    QTest::newRow("unchanged, later placeholder") << "Gamma" << NoIdentifier << "\\\\Area\\Block\\Beta";
    QTest::newRow("another's identifier") << "Beta" << "0000000001" << "\\\\Area\\Alpha";
    QTest::newRow("another's identifier, short") << "Beta" << "1" << "\\\\Area\\Alpha";
    QTest::newRow("the placeholder typed") << "Alpha" << NoIdentifier << "\\\\Area\\Block\\Beta";
    QTest::newRow("own identifier, short") << "Alpha" << "01" << "";
    QTest::newRow("a new identifier") << "Gamma" << "5555555555" << "";
}

void ObjectParamsDialogTest::checksTheIdentifier() {
    QFETCH(QString, object);
    QFETCH(QString, typed);
    QFETCH(QString, holder);
    ObjectWorld world;
    TTreeNodeData* target = world.Find(object);
    TfrmParamsObject& dialog = world.dialog;
    const std::string before = ObjectWorld::State(target);
    const int result = RunModal(dialog, [&] { return dialog.Execute(target); }, [&] {
        dialog.ComboBox2->setEditText(typed);
        // A valid port, so the identifier alone decides the outcome. It also shows whether the
        // port was written before the identifier was refused.
        dialog.LabeledEdit2->setText("3000");
        dialog.Button1->click();
        if (dialog.isVisible()) dialog.Button2->click();
    });
    if (holder.isEmpty()) {
        QCOMPARE(result, int(QDialog::Accepted));
        // The same padding as in the dialog: 01 is expected as 0000000001. Text that already has
        // ten characters or more is left as it is by rightJustified.
        QCOMPARE(QString::fromStdString(target->Id()), typed.rightJustified(10, '0'));
        QCOMPARE(target->Port(), 3000);
        return;
    }
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].text, "Данный идентификатор зарезервирован объектом " + holder);
    QCOMPARE(ObjectWorld::State(target), before);
    QVERIFY(!world.engine.project->Modified());
}

// Blanks count as empty because the name is trimmed before it is checked. The backslash separates
// the parts of a full name such as \\Area\Alpha, so it cannot be part of a single name.
void ObjectParamsDialogTest::checksTheName_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("backslash") << "A\\B";
}

void ObjectParamsDialogTest::checksTheName() {
    QFETCH(QString, typed);
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    const std::string before = ObjectWorld::State(world.alpha);
    RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        dialog.LabeledEdit1->setText(typed);
        dialog.ComboBox2->setEditText("99");
        dialog.LabeledEdit2->setText("3000");
        dialog.Button1->click();
        // The refusal keeps the dialog open with what was entered. The identifier 99 and port 3000
        // are not typed again below, and the final check finds port 3000 on the object.
        QVERIFY(dialog.isVisible());
        QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(world.engine.boxes->shown[0].text, QString("Недопустимые символы в строке имени объекта"));
        // Corrected, it goes through.
        dialog.LabeledEdit1->setText("Alpha 3");
        dialog.Button1->click();
    });
    QCOMPARE(world.alpha->Name(), std::string("Alpha 3"));
    QCOMPARE(world.alpha->Port(), 3000);
    QVERIFY(before != ObjectWorld::State(world.alpha));
}

// Covers both sides of the 1024 character limit of the name line: 1024 still fits and is shown as
// text, 1025 is the first length that is cut, and 40000 is far beyond it. Each length is tried
// with the line untouched and with a new name, six rows in all.
void ObjectParamsDialogTest::aLongNameIsKeptWhole_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("typed");  // put in the name's line; empty: left as it opened
    QTest::addColumn<bool>("cut");       // the line opens empty, the name greyed
    for (int length : {1024, 1025, 40000}) {
        const bool cut = length > 1024;
        QTest::addRow("%d characters, line untouched", length) << length << QString() << cut;
        QTest::addRow("%d characters, a new name typed", length) << length << QString("Short") << cut;
    }
}

void ObjectParamsDialogTest::aLongNameIsKeptWhole() {
    QFETCH(int, length);
    QFETCH(QString, typed);
    QFETCH(bool, cut);
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    const std::string name(static_cast<std::size_t>(length), 'n');
    world.alpha->SetName(name);
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        if (cut) {
            QCOMPARE(dialog.LabeledEdit1->text(), QString());
            // The grey text is the first 1024 characters followed by an ellipsis, U+2026. The line
            // itself stays empty, so a shortened name cannot be written back as if it had been
            // typed.
            QCOMPARE(dialog.LabeledEdit1->placeholderText(), QString(1024, 'n') + QChar(0x2026));
        } else {
            QCOMPARE(dialog.LabeledEdit1->text(), QString::fromStdString(name));
            QCOMPARE(dialog.LabeledEdit1->placeholderText(), QString());
        }
        if (!typed.isEmpty()) dialog.LabeledEdit1->setText(typed);
        // Another field is changed as well, to show that an untouched, empty name line does not
        // stop the rest from being applied.
        dialog.LabeledEdit6->setText("3-33");
        dialog.Button1->click();
        if (dialog.isVisible()) dialog.Button2->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(0));
    // An empty line over a cut name means "keep the name", and the object must still have its full
    // length, 40000 characters in the longest row.
    QCOMPARE(world.alpha->Name(), typed.isEmpty() ? name : typed.toStdString());
    QCOMPARE(world.alpha->PhoneBook.Phone2(), std::string("3-33"));
    QVERIFY(world.engine.project->Modified());

    // The next opening, on a short name, shows it and no grey text.
    RunModal(dialog, [&] { return dialog.Execute(world.beta); }, [&] {
        QCOMPARE(dialog.LabeledEdit1->text(), QString("Beta"));
        QCOMPARE(dialog.LabeledEdit1->placeholderText(), QString());
        // The empty line has that meaning only while a cut name is open. For Beta, whose name
        // fits, clearing the line is an invalid name again, even though the same dialog has just
        // accepted an empty line.
        dialog.LabeledEdit1->clear();
        dialog.Button1->click();
        QVERIFY(dialog.isVisible());
        dialog.Button2->click();
    });
    QCOMPARE(world.beta->Name(), std::string("Beta"));
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].text, QString("Недопустимые символы в строке имени объекта"));
}

// The message shows a long full name cut to 1024 characters plus an ellipsis. The holder's full
// name starts with two backslashes and 3000 letters G, so 2 + 1022 characters remain and the
// object's own name, Holder, falls outside the cut.
void ObjectParamsDialogTest::aLongHolderNameIsShownCut() {
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    const std::string group(3000, 'G');
    AddObject("\\\\" + group, "Holder", {.id = "0000000077"});
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.beta); }, [&] {
        // Padded to 0000000077, this is the identifier of the object just added.
        dialog.ComboBox2->setEditText("77");
        dialog.Button1->click();
        if (dialog.isVisible()) dialog.Button2->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].text,
             "Данный идентификатор зарезервирован объектом \\\\" + QString(1022, 'G') + QChar(0x2026));
}

// The message names the first character that cannot be stored: in the first row the check mark,
// not the ideograph after it, while the Cyrillic letters pass. The emoji takes two UTF-16 units in
// a QString and must be reported whole, not as half a pair. The last row is the counterexample, a
// non-ASCII dash that is accepted.
void ObjectParamsDialogTest::refusesCharactersTheFileCannotHold_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refused");  // the character of the message
    QTest::newRow("name") << "name" << "Объект2 ✓ 中" << "✓";
    QTest::newRow("name, outside the basic plane") << "name" << "Насос 😀" << "😀";
    QTest::newRow("identifier") << "id" << "12中" << "中";
    QTest::newRow("password") << "password" << "12345ä" << "ä";
    QTest::newRow("first phone") << "phone1" << "+7 900 ✆" << "✆";
    QTest::newRow("second phone") << "phone2" << "2—2" << "";  // the dash is in the code page
}

void ObjectParamsDialogTest::refusesCharactersTheFileCannotHold() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, refused);
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    const std::string before = ObjectWorld::State(world.alpha);
    // Maps the field column to the widget it fills, so one test body serves all five fields. A
    // field name in the rows that is missing here makes at() throw.
    const std::map<QString, std::function<void(const QString&)>> enter = {
        {"name", [&](const QString& t) { dialog.LabeledEdit1->setText(t); }},
        {"id", [&](const QString& t) { dialog.ComboBox2->setEditText(t); }},
        {"password", [&](const QString& t) { dialog.LabeledEdit4->setText(t); }},
        {"phone1", [&](const QString& t) { dialog.LabeledEdit5->setText(t); }},
        {"phone2", [&](const QString& t) { dialog.LabeledEdit6->setText(t); }},
    };
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        // Set in every row as a witness: when the text is refused, the port has to stay 2000 along
        // with everything else in State().
        dialog.LabeledEdit2->setText("3000");
        enter.at(field)(typed);
        dialog.Button1->click();
        if (dialog.isVisible()) dialog.Button2->click();
    });
    if (refused.isEmpty()) {
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(world.engine.boxes->shown.empty());
        QCOMPARE(QString::fromStdString(world.alpha->PhoneBook.Phone2()), typed);
        return;
    }
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
    QCOMPARE(world.engine.boxes->shown[0].text, NotInCodePageMessage(refused));
    QCOMPARE(ObjectWorld::State(world.alpha), before);
    QVERIFY(!world.engine.project->Modified());
}

// The comma is the only character refused here, wherever it stands and even if the other number is
// empty. When both numbers contain one, the message names the first field only. Blanks, brackets,
// dashes and a plus must survive unchanged, and so must an empty first number, which may not let
// the second slip into its place.
void ObjectParamsDialogTest::phoneNumbersComeBackWholeOrAreRefused_data() {
    QTest::addColumn<QString>("phone1");
    QTest::addColumn<QString>("phone2");
    QTest::addColumn<QString>("refusal");  // "" when accepted
    const QString why = QStringLiteral(": номер не может содержать запятую, в файле проекта запятая разделяет два номера");
    QTest::newRow("a dial pause in the first") << "8,4951234567" << "555" << QStringLiteral("Телефон №1") + why;
    QTest::newRow("a dial pause in the second") << "8-800" << "8,,555" << QStringLiteral("Телефон №2") + why;
    QTest::newRow("only a comma, the second empty") << "," << "" << QStringLiteral("Телефон №1") + why;
    QTest::newRow("pauses in both") << "1,2" << "3,4" << QStringLiteral("Телефон №1") + why;
    QTest::newRow("blanks, dashes and a plus") << "+7 (495) 123-45-67" << "555" << "";
    QTest::newRow("the first empty") << "" << "8 800" << "";
    QTest::newRow("both empty") << "" << "" << "";
}

// What the dialog takes comes back whole from the project file; a number
// the file would cut in two is refused, naming its field and why, and
// nothing of the object changes.
void ObjectParamsDialogTest::phoneNumbersComeBackWholeOrAreRefused() {
    QFETCH(QString, phone1);
    QFETCH(QString, phone2);
    QFETCH(QString, refusal);
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    const std::string before = ObjectWorld::State(world.alpha);
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        dialog.LabeledEdit5->setText(phone1);
        dialog.LabeledEdit6->setText(phone2);
        dialog.Button1->click();
        if (dialog.isVisible()) dialog.Button2->click();
    });
    if (!refusal.isEmpty()) {
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
        QCOMPARE(world.engine.boxes->shown[0].text, refusal);
        QCOMPARE(ObjectWorld::State(world.alpha), before);
        QVERIFY(!world.engine.project->Modified());
        return;
    }
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(world.engine.boxes->shown.empty());
    const std::string file = world.engine.folder.filePath("phones.orv").toStdString();
    // Accepting the numbers is not enough: the round trip through the file shows that the two are
    // separated again at the right place.
    QVERIFY(world.engine.project->Save(file));
    QVERIFY(world.engine.project->Load(file));
    // Looked up again by identifier, so the comparison reads the object that came from the file
    // and does not rely on the pointers kept in world.
    const TTreeNodeData* loaded = ObjectRegistry->FindById("0000000001", false);
    QVERIFY(loaded != nullptr);
    QCOMPARE(QString::fromStdString(loaded->PhoneBook.Phone1()), phone1);
    QCOMPARE(QString::fromStdString(loaded->PhoneBook.Phone2()), phone2);
}

void ObjectParamsDialogTest::commentEditorRefusesCharactersTheFileCannotHold() {
    ObjectWorld world;
    world.alpha->SetComment("old");
    TfrmParamsObject& dialog = world.dialog;
    RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        // WhenOpen takes the script for the second window first and the action that opens it last.
        // The nested script runs while the object dialog is still open underneath.
        WhenOpen(&world.comments, [&] {
            world.comments.Memo1->setPlainText("Щит №3\n✓ проверен");
            world.comments.close();
            // Kept open with the text, the old comment kept.
            QVERIFY(world.comments.isVisible());
            QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
            QCOMPARE(world.engine.boxes->shown[0].text, NotInCodePageMessage("✓"));
            QCOMPARE(world.alpha->GetComment(), std::string("old"));
            // With the character gone the same close() succeeds. The script has to end this way,
            // because the editor stays open as long as its text cannot be stored.
            world.comments.Memo1->setPlainText("Щит №3\nпроверен");
            world.comments.close();
        }, [&] { dialog.SpeedButton1->click(); });
        dialog.Button2->click();
    });
    QVERIFY(!world.comments.isVisible());
    // The editor works with single line feeds, the object stores CR LF, so the expected text
    // differs from the typed one.
    QCOMPARE(world.alpha->GetComment(), std::string("Щит №3\r\nпроверен"));
}

void ObjectParamsDialogTest::activeObjectsKeepTheirPort() {
    ObjectWorld world;
    world.alpha->SetActive(true);  // as while the server runs
    TfrmParamsObject& dialog = world.dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        QVERIFY(!dialog.LabeledEdit2->isEnabled());
        QVERIFY(!dialog.Button3->isEnabled());
        // Disabling a line stops the user, not setText(), so the text really becomes 2001. That is
        // Gamma's port and would be refused if it were read; the acceptance below shows that the
        // port line is skipped for an active object.
        dialog.LabeledEdit2->setText("2001");  // not the operator's doing: ignored
        dialog.LabeledEdit1->setText("Alpha live");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(world.alpha->Port(), 2000);
    QCOMPARE(world.alpha->Name(), std::string("Alpha live"));
    QVERIFY(world.engine.boxes->shown.empty());
}

// An unknown object is active as well, yet its port stays editable, unlike that of the active
// object in the test above. The new port is stored at once, and the operator is told that it takes
// effect only after the server restarts.
void ObjectParamsDialogTest::unknownObjectPortChangeWarns() {
    ObjectWorld world;
    SetPortsText(UnknownObjectsPortList, "7000");
    TTreeNodeData* unknown = ObjectRegistry->CreateUnknown();
    QVERIFY(unknown != nullptr && unknown->Active());
    TfrmParamsObject& dialog = world.dialog;
    // Another object's port is refused, a free one taken after the warning.
    const int result = RunModal(dialog, [&] { return dialog.Execute(unknown); }, [&] {
        QVERIFY(dialog.LabeledEdit2->isEnabled());
        // An identifier that no other object has, so that only the port can cause a refusal.
        dialog.ComboBox2->setEditText("7777777777");
        dialog.LabeledEdit2->setText("2001");
        dialog.Button1->click();
        QCOMPARE(world.engine.boxes->shown.back().text,
                 QString("Внутренний порт 2001 уже используется, или имеет специальное назначение"));
        dialog.LabeledEdit2->setText("3000");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // One box for each press of the button: the refusal of 2001, then the notice for 3000.
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(2));
    QCOMPARE(world.engine.boxes->shown[1].kind, QString("information"));
    QCOMPARE(world.engine.boxes->shown[1].text,
             QString("ВНИМАНИЕ! Изменения вступят в силу только после перезапуска сервера"));
    QCOMPARE(unknown->Port(), 3000);
}

void ObjectParamsDialogTest::plusButtonTakesTheChosenPort() {
    ObjectWorld world;
    // Deliberately unsorted: the list shows the ports in the order of this text, so row 1 is 4050,
    // where a numeric sort would put 4060.
    SetPortsText(FreePorts, "4100,4050,4060");
    TfrmParamsObject& dialog = world.dialog;
    // Beta is used because it has no port yet and, as the first holder of the placeholder
    // identifier, can be accepted without typing a new one.
    RunModal(dialog, [&] { return dialog.Execute(world.beta); }, [&] {
        WhenOpen(&world.ports, [&] {
            QListWidget* list = world.ports.ListBox1;
            const QPoint at = list->visualItemRect(list->item(1)).center();
            // Item views receive the mouse through their viewport, and visualItemRect() gives
            // viewport coordinates, so the events go there. The double click makes the choice; no
            // separate close is needed.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }, [&] { dialog.Button3->click(); });
        QCOMPARE(dialog.LabeledEdit2->text(), QString("4050"));
        // A cancelled choice leaves the text.
        WhenOpen(&world.ports, [&] { world.ports.close(); }, [&] { dialog.Button3->click(); });
        QCOMPARE(dialog.LabeledEdit2->text(), QString("4050"));
        dialog.Button1->click();
    });
    // The choice only fills the line; the object gets the port, and the port leaves the free ones,
    // when the dialog is accepted.
    QCOMPARE(world.beta->Port(), 4050);
    QVERIFY(!IsFreePort(4050));
}

void ObjectParamsDialogTest::outsideAdminModeOnlyShows() {
    ObjectWorld world;
    // Leaves administrator mode again, which ObjectWorld had switched on.
    world.engine.project->CheckAdminPassword("");
    world.alpha->SetComment("old");
    TfrmParamsObject& dialog = world.dialog;
    // Taken after the comment is set, so State() also proves that the text typed into the comment
    // editor below was not stored.
    const std::string before = ObjectWorld::State(world.alpha);
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        QVERIFY(!dialog.Button1->isEnabled());
        QVERIFY(!dialog.CheckBox3->isEnabled());
        QCOMPARE(dialog.LabeledEdit1->text(), QString("Alpha"));
        WhenOpen(&world.comments, [&] {
            QCOMPARE(world.comments.Memo1->toPlainText(), QString("old"));
            world.comments.Memo1->setPlainText("new");
            world.comments.close();
        }, [&] { dialog.SpeedButton1->click(); });
        dialog.Button1->click();  // disabled: nothing
        QVERIFY(dialog.isVisible());
        dialog.Button2->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(ObjectWorld::State(world.alpha), before);
    QVERIFY(!world.engine.project->Modified());
}

void ObjectParamsDialogTest::showPasswordSwitchesTheMask() {
    ObjectWorld world;
    TfrmParamsObject& dialog = world.dialog;
    RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        dialog.CheckBox3->click();
        QCOMPARE(dialog.LabeledEdit4->echoMode(), QLineEdit::Normal);
        dialog.CheckBox3->click();
        QCOMPARE(dialog.LabeledEdit4->echoMode(), QLineEdit::Password);
        // The third click leaves the password visible on purpose; otherwise the second opening
        // would not show that the mask is restored.
        dialog.CheckBox3->click();
        dialog.Button2->click();
    });
    // Every opening masks it again.
    RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        QVERIFY(!dialog.CheckBox3->isChecked());
        QCOMPARE(dialog.LabeledEdit4->echoMode(), QLineEdit::Password);
        dialog.Button2->click();
    });
}

// The comment does not wait for the OK button: closing the editor writes it to the object and
// marks the project as changed, and cancelling the object dialog does not undo it. Line ends are
// converted both ways, CR LF in the object and LF in the editor.
void ObjectParamsDialogTest::commentEditorStoresOnClose() {
    ObjectWorld world;
    world.alpha->SetComment("line 1\r\nline 2");
    TfrmParamsObject& dialog = world.dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.alpha); }, [&] {
        WhenOpen(&world.comments, [&] {
            QCOMPARE(world.comments.windowTitle(), QString("Комментарий"));
            QCOMPARE(world.comments.Memo1->toPlainText(), QString("line 1\nline 2"));
            world.comments.Memo1->setPlainText("first\nsecond\nthird");
            world.comments.close();
        }, [&] { dialog.SpeedButton1->click(); });
        // At once, before the object dialog is applied.
        QCOMPARE(world.alpha->GetComment(), std::string("first\r\nsecond\r\nthird"));
        dialog.Button2->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(world.alpha->GetComment(), std::string("first\r\nsecond\r\nthird"));
    // The cancelled object dialog still leaves the project changed.
    QVERIFY(world.engine.project->Modified());
}

// Counterpart of the test above: the comment is stored in the object here too, but the project
// stays unmodified, because the object is not yet listed in it and may still be discarded.
void ObjectParamsDialogTest::commentOfANewObjectLeavesTheProjectAlone() {
    ObjectWorld world;
    // A new object as the console makes it: in its group, not yet listed.
    auto* fresh = new TTreeNodeData(world.alpha->GroupNode());
    TfrmParamsObject& dialog = world.dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(fresh); }, [&] {
        QCOMPARE(dialog.LabeledEdit1->text(), QString("Нет имени"));
        WhenOpen(&world.comments, [&] {
            world.comments.Memo1->setPlainText("draft");
            world.comments.close();
        }, [&] { dialog.SpeedButton1->click(); });
        dialog.Button2->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(fresh->GetComment(), std::string("draft"));
    QVERIFY(!world.engine.project->Modified());
    // The object was not added to the registry, so the test still owns it. It is deleted while
    // world, and with it the group it was created in, still exists.
    delete fresh;
}

// Supplies main() with the application object that Qt needs before a widget can be created. The
// test class is declared in a source file, so its moc output has to be included here, after the
// class.
QTEST_MAIN(ObjectParamsDialogTest)
#include "object_params_dialog_test.moc"
