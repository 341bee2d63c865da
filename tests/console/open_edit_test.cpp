// An in-place edit left open when a command replaces, saves or ends the
// project, and the rule for a group's name among its siblings, through the
// window's keys, menus and dialogs.

#include "editing_fixture.h"
#include "modal_answer.h"
#include "server/console/group_name_dialog.h"
#include "server/console/stop_signals.h"
#include "server/engine/orv_project_file.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <map>
#include <tuple>

using namespace orvalis;
using namespace orvalis::test;

namespace {

const QString kSaveQuestion = "Данные были изменены, но не сохранены. Сохранить?";
const QString kGroupExists = "Группа объектов с таким именем уже существует";

QByteArray FileBytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Chooses `action` from the main menu "Файл" with the mouse, as the
// operator does: the menu bar's title, then the item.
bool ChooseFromFileMenu(TSDIAppForm& form, QAction* action) {
    QMenuBar* bar = form.menuBar();
    auto* file = Part<QMenu>(form, "FileMenu");
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(file->menuAction()).center());
    if (!QTest::qWaitFor([&] { return file->isVisible(); }, 10000)) return false;
    QTest::mouseClick(file, Qt::LeftButton, Qt::NoModifier, file->actionGeometry(action).center());
    return true;
}

// Where the edit is open: a group of the tree, an object row of the table
// in the all-objects view, a group row of the table in the selected view.
enum class Where { TreeGroup, TableObject, TableGroup };

// Opens the operator's in-place editor on the group "Area" or its object
// "Pump"; nullptr when none opens.
QLineEdit* OpenEditorOn(TSDIAppForm& form, ProgramEngine& engine, Where where) {
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto* table = Part<QTableView>(form, "ListView1");
    switch (where) {
    case Where::TreeGroup:
        return OpenEditor(tree, tree->indexFromItem(static_cast<TreeWidgetNode*>(Group(form, "Area"))));
    case Where::TableObject:
        form.SetViewStyle(vfAll);
        if (!SelectRow(form, "Pump")) return nullptr;
        return OpenEditor(table, form.TableModel()->index(form.SelectedRow(), 0));
    case Where::TableGroup:
        form.SetViewStyle(vfSelected);
        form.ProjectTree().Select(engine.RootNode());
        if (!SelectRow(form, "Area")) return nullptr;
        return OpenEditor(table, form.TableModel()->index(form.SelectedRow(), 0));
    }
    return nullptr;
}

}  // namespace

class OpenEditTest : public QObject {
    Q_OBJECT
private slots:
    void theProjectCommandsTakeAnOpenEdit_data();
    void theProjectCommandsTakeAnOpenEdit();
    void everyShortcutKeepsTheTypedName_data();
    void everyShortcutKeepsTheTypedName();
    void aGroupsNameIsRefusedOnlyWhenASiblingHoldsIt_data();
    void aGroupsNameIsRefusedOnlyWhenASiblingHoldsIt();
    void anEditLeftAsItOpenedChangesNothing_data();
    void anEditLeftAsItOpenedChangesNothing();
    void aRefusedNameStopsTheCommand_data();
    void aRefusedNameStopsTheCommand();
};

void OpenEditTest::theProjectCommandsTakeAnOpenEdit_data() {
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("command");  // new, open, save, saveas, exit, close, signal
    QTest::addColumn<QString>("how");      // key, menu, or the command's own way
    const std::pair<const char*, Where> places[] = {
        {"tree group", Where::TreeGroup}, {"table object", Where::TableObject}, {"table group", Where::TableGroup}};
    for (const auto& [place, where] : places) {
        for (const char* command : {"new", "open", "save", "saveas", "exit"}) {
            for (const char* how : {"key", "menu"}) {
                // Save As has no key.
                if (QString(command) == "saveas" && QString(how) == "key") continue;
                QTest::addRow("%s, %s by %s", place, command, how) << int(where) << command << how;
            }
        }
        QTest::addRow("%s, the close box", place) << int(where) << "close" << "";
        QTest::addRow("%s, a stop signal", place) << int(where) << "signal" << "";
    }
}

// A name typed into an open editor counts for every command that replaces,
// saves or ends the project, by its key and by its menu item: New, Open and
// Exit ask to save it, Save and Save As write it, the close box takes it as
// the window hides, a stop signal saves it where automatic saving is on.
void OpenEditTest::theProjectCommandsTakeAnOpenEdit() {
    QFETCH(int, where);
    QFETCH(QString, command);
    QFETCH(QString, how);
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    console.engine.ProjectFile().SetWriteWithZ(false);
    const QString plant = console.folder.File("plant.orv");
    const QString copy = console.folder.File("copy.orv");
    const QString other = console.folder.File("other.orv");
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[OBJECT(0)]\r\nPath=\\\\Other\r\nName=o1\r\n[Server]\r\nWriteWithZ=0\r\n");
    }
    console.engine.SetFileName(plant.toStdString());
    AddObject("\\\\Area", "Pump");
    QVERIFY(console.engine.Save());
    QVERIFY(!console.engine.Modified());
    QVERIFY(!FileBytes(plant).contains("EdClose"));
    // The signal's exit asks nothing: what it saves, automatic saving saves.
    console.engine.SetAutoSave(command == "signal");
    console.boxes->answers.push_back(MessageBoxes::Answer::Ok);
    dialogs->answers.push_back(command == "open" ? other : copy);

    QPointer<QLineEdit> editor = OpenEditorOn(form, console.engine, Where(where));
    QVERIFY(editor != nullptr);
    editor->selectAll();
    Type(editor, "EdClose");
    QCOMPARE(editor->text(), QString("EdClose"));

    int closed = 0;
    QObject::connect(&form, &TSDIAppForm::Closed, [&closed] { ++closed; });
    const std::map<QString, std::pair<const char*, QKeyCombination>> actions = {
        {"new", {"CreateNewFileAction", Qt::ControlModifier | Qt::Key_N}},
        {"open", {"OpenFileAction", Qt::ControlModifier | Qt::Key_O}},
        {"save", {"SaveAction", Qt::ControlModifier | Qt::Key_S}},
        {"saveas", {"SaveAsAction", Qt::Key_unknown}},
        {"exit", {"ExitAction", Qt::AltModifier | Qt::Key_F4}},
    };
    // The commands' enabled states follow administrator mode at a refresh.
    if (actions.count(command) != 0) {
        QAction* action = Part<QAction>(form, actions.at(command).first);
        QTRY_VERIFY(action->isEnabled());
    }
    QVERIFY(editor != nullptr && !editor->isHidden());
    if (how == "key") {
        const QKeyCombination key = actions.at(command).second;
        QTest::keyClick(editor, key.key(), key.keyboardModifiers());
    } else if (how == "menu") {
        QVERIFY(ChooseFromFileMenu(form, Part<QAction>(form, actions.at(command).first)));
    } else if (command == "close") {
        form.close();
    } else {
        // The signals' actions of the test process come back afterwards.
        struct sigaction saved[3];
        const int stopSignals[3] = {SIGTERM, SIGINT, SIGHUP};
        for (int i = 0; i < 3; ++i) ::sigaction(stopSignals[i], nullptr, &saved[i]);
        auto restore = qScopeGuard([&] {
            for (int i = 0; i < 3; ++i) ::sigaction(stopSignals[i], &saved[i], nullptr);
        });
        StopSignals stop([window = QPointer<TSDIAppForm>(&form)](auto signalled) {
            if (window) StopOnSignal(*window, signalled);
        });
        ::raise(SIGTERM);
        // The close writes the window settings.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(console.folder.File("orvalis.ini")); }, 10000));
        // The stop ends the program's loop, and until a loop of the
        // application's has run again every modal loop of a later case
        // would end at once.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // The editor is gone, its name taken.
    QVERIFY(editor.isNull() || editor->isHidden());
    QStringList questions;
    for (const auto& shown : console.boxes->shown) questions << shown.kind + ": " + shown.text;
    const bool asks = command == "new" || command == "open" || command == "exit";
    QCOMPARE(questions, asks ? QStringList{"question: " + kSaveQuestion} : QStringList{});
    if (command == "close") {
        // Hidden to the tray, or minimised where there is none.
        QVERIFY(!form.WindowShown());
        QCOMPARE(closed, 0);
        QVERIFY(console.engine.Modified());
        if (Where(where) == Where::TableObject) {
            QCOMPARE(ListNames(Group(form, "Area")), QStringList{"EdClose"});
        } else {
            QVERIFY(Group(form, "EdClose") != nullptr);
        }
        return;
    }
    QVERIFY2(FileBytes(command == "saveas" ? copy : plant).contains("EdClose"),
             FileBytes(command == "saveas" ? copy : plant).constData());
    if (command == "exit") QCOMPARE(closed, 1);
    if (command == "open") QVERIFY(Group(form, "Other") != nullptr);
}

void OpenEditTest::everyShortcutKeepsTheTypedName_data() {
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("shortcut");
    const std::pair<const char*, Where> places[] = {
        {"tree group", Where::TreeGroup}, {"table object", Where::TableObject}, {"table group", Where::TableGroup}};
    for (const auto& [place, where] : places) {
        for (const char* key : {"F7", "Ctrl+F4", "F8", "F4", "F9", "Ctrl+F2", "F5", "Shift+F1", "Shift+F2", "Shift+F3",
                                "Shift+F4", "Shift+F5", "Shift+F6", "Shift+F7", "Ctrl+C", "Ctrl+A", "F2"})
            QTest::addRow("%s, %s", place, key) << int(where) << key;
    }
}

// No other key of the window's commands loses a name typed into an open
// editor: the editor stays open and Enter takes the name (the command found
// the focus in the editor, not in its view), or the command took the edit
// first (a change of the table's view, which may leave no row for it).
void OpenEditTest::everyShortcutKeepsTheTypedName() {
    QFETCH(int, where);
    QFETCH(QString, shortcut);
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    console.ListenOnAFreePort();
    AddObject("\\Area", "Pump");
    QPointer<QLineEdit> editor = OpenEditorOn(form, console.engine, Where(where));
    QVERIFY(editor != nullptr);
    editor->selectAll();
    Type(editor, "EdBreak");
    // The rules have run with the editor open, as the refresh runs them.
    QTRY_VERIFY(Part<QAction>(form, "SaveAction")->isEnabled());
    form.Rules().PopupMenu1Popup();
    // A dialog the key opens is cancelled.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(50);
    const QKeySequence sequence(shortcut);
    QTest::keyClick(editor, sequence[0].key(), sequence[0].keyboardModifiers());
    // The command has run; the table shows what it made.
    form.RefreshDisplay();
    if (editor != nullptr && !editor->isHidden()) {
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(editor.isNull() || editor->isHidden());
    }
    if (console.engine.ServerState() != ssStopped) {
        console.engine.StopServer();
        QTRY_VERIFY(console.engine.ServerState() == ssStopped);
    }
    QStringList boxes;
    for (const auto& shown : console.boxes->shown) boxes << shown.kind + ": " + shown.text;
    const bool taken = Group(form, "EdBreak") != nullptr ||
                       (Group(form, "Area") != nullptr && ListNames(Group(form, "Area")).contains("EdBreak"));
    QVERIFY2(taken, qPrintable(boxes.join("; ")));
}

void OpenEditTest::aGroupsNameIsRefusedOnlyWhenASiblingHoldsIt_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    for (bool inPlace : {false, true}) {
        const char* way = inPlace ? "in place" : "dialog";
        QTest::addRow("%s: a sibling's name", way) << inPlace << "Район 4" << true;
        QTest::addRow("%s: its own child's name", way) << inPlace << "Участок" << false;
        QTest::addRow("%s: its parent's child's child", way) << inPlace << "Пункт" << false;
        QTest::addRow("%s: a sibling's name in other letters", way) << inPlace << "район 4" << false;
        QTest::addRow("%s: a sibling's name with blanks", way) << inPlace << "  Район 4 " << true;
        QTest::addRow("%s: a new name", way) << inPlace << "Район 5" << false;
    }
}

// The rename dialog and the in-place rename refuse a group's new name by one
// rule: only a sibling may not hold it, never the group's own children.
void OpenEditTest::aGroupsNameIsRefusedOnlyWhenASiblingHoldsIt() {
    QFETCH(bool, inPlace);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    AddObject("\\\\Район 3\\Участок", "o1");
    AddObject("\\\\Район 4\\Пункт", "o2");
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    TTreeNode* node = Group(form, "Район 3");
    QVERIFY(node != nullptr);

    QStringList shown;
    if (inPlace) {
        shown = EditInPlaceShows(console, tree, tree->indexFromItem(static_cast<TreeWidgetNode*>(node)), typed);
    } else {
        auto* dialog = Part<TfrmNewDirectory>(form, "frmNewDirectory");
        form.ProjectTree().Select(node);
        QVERIFY(Focus(tree));
        auto answered = AnswerWhenOpen(dialog, [&] {
            dialog->LabeledEdit1->setText(typed);
            dialog->Button1->click();
        });
        form.Rules().PopupMenu1Popup();
        QVERIFY(Part<QAction>(form, "RenameTreeNodeNameAction")->isEnabled());
        Part<QAction>(form, "RenameTreeNodeNameAction")->trigger();
        QVERIFY(answered->answered);
        // A refused name keeps the dialog open.
        QCOMPARE(answered->leftOpen, refused);
        for (const auto& box : console.boxes->shown) shown << box.kind + ": " + box.text;
    }
    QCOMPARE(shown, refused ? QStringList{"error: " + kGroupExists} : QStringList{});
    const QString expected = refused ? QString("Район 3") : typed.trimmed();
    QCOMPARE(QString::fromStdString(node->Text()), expected);
    QCOMPARE(console.engine.Modified(), !refused);
    // The children stay where they were.
    QVERIFY(Group(form, (expected + "\\Участок").toStdString()) != nullptr);
}

void OpenEditTest::anEditLeftAsItOpenedChangesNothing_data() {
    QTest::addColumn<QString>("where");  // root, group, long group, long object
    QTest::addColumn<bool>("saved");     // the project has a file
    QTest::addColumn<QString>("command");
    for (const char* where : {"root", "group", "long group", "long object"}) {
        for (bool saved : {false, true}) {
            for (const char* command : {"new", "exit"})
                QTest::addRow("%s, %s, %s", where, saved ? "saved" : "never saved", command)
                    << where << saved << command;
        }
    }
}

// An editor opened and left as it opened (its item's text, or empty with a
// long name shown greyed) changes nothing when a command ends it: New and
// Exit of an unmodified project ask nothing, and every name stays whole.
void OpenEditTest::anEditLeftAsItOpenedChangesNothing() {
    QFETCH(QString, where);
    QFETCH(bool, saved);
    QFETCH(QString, command);
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    console.engine.ProjectFile().SetWriteWithZ(false);
    const std::string longGroup(3000, 'G'), longObject(2000, 'o');
    AddObject("\\\\" + longGroup, "Pump");
    AddObject("\\\\Area", longObject);
    if (saved) {
        console.engine.SetFileName(console.folder.File("plant.orv").toStdString());
        QVERIFY(console.engine.Save());
    } else {
        console.engine.SetModified(false);
    }
    QVERIFY(!console.engine.Modified());
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto* table = Part<QTableView>(form, "ListView1");
    QPointer<QLineEdit> editor;
    if (where == "root") {
        editor = OpenEditor(tree, tree->indexFromItem(static_cast<TreeWidgetNode*>(console.engine.RootNode())));
    } else if (where == "group") {
        editor = OpenEditor(tree, tree->indexFromItem(static_cast<TreeWidgetNode*>(Group(form, "Area"))));
    } else if (where == "long group") {
        editor = OpenEditor(tree, tree->indexFromItem(static_cast<TreeWidgetNode*>(Group(form, longGroup))));
    } else {
        form.SetViewStyle(vfAll);
        QVERIFY(SelectRow(form, QString(1024, 'o') + QChar(0x2026)));
        editor = OpenEditor(table, form.TableModel()->index(form.SelectedRow(), 0));
    }
    QVERIFY(editor != nullptr);
    const QString fileName = QString::fromStdString(console.engine.FileName());
    // The commands' enabled states follow administrator mode at a refresh.
    QTRY_VERIFY(Part<QAction>(form, command == "new" ? "CreateNewFileAction" : "ExitAction")->isEnabled());
    int closed = 0;
    QObject::connect(&form, &TSDIAppForm::Closed, [&closed] { ++closed; });
    if (command == "new")
        QTest::keyClick(editor, Qt::Key_N, Qt::ControlModifier);
    else
        QTest::keyClick(editor, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(editor.isNull() || editor->isHidden());
    QStringList shown;
    for (const auto& box : console.boxes->shown) shown << box.kind + ": " + box.text;
    QCOMPARE(shown, QStringList{});
    if (command == "exit") {
        QCOMPARE(closed, 1);
        QCOMPARE(QString::fromStdString(console.engine.FileName()), fileName);
        QVERIFY(Group(form, longGroup) != nullptr);
        QCOMPARE(ListNames(Group(form, "Area")), QStringList{QString(2000, 'o')});
    }
}

void OpenEditTest::aRefusedNameStopsTheCommand_data() {
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("command");
    const QString badChar = "Недопустимый символ \"字\": его нет в кодовой странице 1251, в которой сохраняются данные";
    const std::tuple<const char*, Where, const char*, QString> cases[] = {
        {"tree group, a sibling's name", Where::TreeGroup, "Other", kGroupExists},
        {"table group, a sibling's name", Where::TableGroup, "Other", kGroupExists},
        {"table object, a character out of 1251", Where::TableObject, "Pump字", badChar},
    };
    for (const auto& [name, where, typed, refusal] : cases) {
        for (const char* command : {"new", "open", "save", "exit", "close"})
            QTest::addRow("%s, %s", name, command) << int(where) << typed << refusal << command;
    }
}

// A name the edit's end refuses shows its refusal, and the command that
// ended the edit stops there: the operator, told the name is refused, is not
// then asked nothing and left without the project or the window.
void OpenEditTest::aRefusedNameStopsTheCommand() {
    QFETCH(int, where);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    QFETCH(QString, command);
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    console.engine.ProjectFile().SetWriteWithZ(false);
    const QString plant = console.folder.File("plant.orv");
    console.engine.SetFileName(plant.toStdString());
    AddObject("\\\\Area", "Pump");
    AddObject("\\\\Other", "o2");
    QVERIFY(console.engine.Save());
    const QByteArray before = FileBytes(plant);
    // What a save would add.
    AddObject("\\\\Other", "Added");
    console.engine.SetModified(true);
    // Answers for a question and a file dialog that must not come.
    console.boxes->answers.push_back(MessageBoxes::Answer::Ok);
    dialogs->answers.push_back(plant);
    QPointer<QLineEdit> editor = OpenEditorOn(form, console.engine, Where(where));
    QVERIFY(editor != nullptr);
    editor->selectAll();
    Type(editor, typed);
    int closed = 0;
    QObject::connect(&form, &TSDIAppForm::Closed, [&closed] { ++closed; });
    const std::map<QString, std::pair<const char*, QKeyCombination>> actions = {
        {"new", {"CreateNewFileAction", Qt::ControlModifier | Qt::Key_N}},
        {"open", {"OpenFileAction", Qt::ControlModifier | Qt::Key_O}},
        {"save", {"SaveAction", Qt::ControlModifier | Qt::Key_S}},
        {"exit", {"ExitAction", Qt::AltModifier | Qt::Key_F4}},
    };
    if (command == "close") {
        form.close();
    } else {
        QTRY_VERIFY(Part<QAction>(form, actions.at(command).first)->isEnabled());
        const QKeyCombination key = actions.at(command).second;
        QTest::keyClick(editor, key.key(), key.keyboardModifiers());
    }
    QStringList shown;
    for (const auto& box : console.boxes->shown) shown << box.kind + ": " + box.text;
    QCOMPARE(shown, QStringList{"error: " + refusal});
    QCOMPARE(closed, 0);
    QVERIFY(form.WindowShown());
    QCOMPARE(dialogs->answers.size(), std::size_t(1));
    QCOMPARE(FileBytes(plant), before);
    QVERIFY(console.engine.Modified());
    QCOMPARE(ListNames(Group(form, "Other")), QStringList({"Added", "o2"}));
    QCOMPARE(ListNames(Group(form, "Area")), QStringList{"Pump"});
}

QTEST_MAIN(OpenEditTest)
#include "open_edit_test.moc"
