#include "editing_fixture.h"
#include "platform/stop_request.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/manual_wall_clock.h"
#include "modal_answer.h"
#include "server/console/group_name_dialog.h"
#include "server/console/modem_console.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/traffic_info.h"
#include "tests/support/object_model.h"

#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTreeWidget>
#include <QScopeGuard>
#include <QTest>

#include <mutex>

using namespace orvalis;
using namespace orvalis::test;

namespace {

QString Name(ProgramEngine& engine) { return QString::fromStdString(engine.FileName()); }

// The command's own message; the reason follows on the next line.
QString FirstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

QByteArray ReadAll(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// plant.orv of the console's folder, holding one object, saved through Save
// As; the project then started anew (empty). Its name.
QString SavePlantAndStartAnew(Console& console, ScriptedFileDialogsScope& dialogs) {
    AddObject("\\\\Станция", "Насос");
    const QString plant = console.folder.File("plant.orv");
    dialogs->answers.push_back(plant);
    console.Form().Commands().SaveAsActionExecute();
    console.Form().Commands().CreateNewFileActionExecute();
    return plant;
}

// A file named like a project that holds no project.
QString WriteUnreadableProject(const ProgramFolder& folder) {
    const QString name = folder.File("bad.orv");
    QFile file(name);
    if (file.open(QIODevice::WriteOnly)) file.write("not a project");
    return name;
}

QString RootText(TSDIAppForm& form) { return QString::fromStdString(Group(form, "")->Text()); }

// A project whose one object sits `levels` groups deep.
QString WriteNestedProject(const ProgramFolder& folder, const QString& name, int levels) {
    QByteArray path = "\\\\";
    for (int i = 0; i < levels; ++i) path += "\\L" + QByteArray::number(i % 10);
    const QString file = folder.File(name);
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write("[OBJECT(0)]\r\nPath=" + path + "\r\nName=deep\r\n[Server]\r\nWriteWithZ=0\r\n");
    return file;
}

QByteArray FileBytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The levels of items below the first top-level item, along first children.
int TreeDepth(QTreeWidget* tree) {
    int depth = 0;
    for (QTreeWidgetItem* item = tree->topLevelItem(0); item != nullptr && item->childCount() > 0;
         item = item->child(0))
        ++depth;
    return depth;
}

}  // namespace

class ProjectCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void saveAsksForANameOnlyUnderTheDefaultName();
    void exitSavesAsSaveDoes_data();
    void exitSavesAsSaveDoes();
    void newProjectReturnsThePortsAndEmptiesTheProject();
    void newProjectAsksAboutUnsavedChangesFirst();
    void openLoadsAndLeavesAdministratorMode();
    void exitAfterAFailedOpenKeepsTheProject();
    void anOpenThatGivesWayToAStopIsOpenedAtTheNextStart();
    void newAndOpenEmptyTheModemTable();
    void groupsNestedPastTheBoundAreRefusedAndTheDeepestAcceptedShow();
    void exitWritesEveryStatisticsFileItCan_data();
    void exitWritesEveryStatisticsFileItCan();
    void renamingAwayAndBackCountsEachByteOnce_data();
    void renamingAwayAndBackCountsEachByteOnce();
};

void ProjectCommandsTest::exitSavesAsSaveDoes_data() {
    QTest::addColumn<QString>("name");  // the project's name: "" or a file in the folder
    QTest::addColumn<bool>("asksName");
    QTest::newRow("the default name") << "noname.orv" << true;
    QTest::newRow("no name") << "" << true;
    QTest::newRow("a name of its own") << "plant.orv" << false;
}

// The exit's "Сохранить?" answered yes saves as "Сохранить" does: under the
// default name, or none, the name is asked; a cancelled name keeps the window.
void ProjectCommandsTest::exitSavesAsSaveDoes() {
    QFETCH(QString, name);
    QFETCH(bool, asksName);
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const QString file = name.isEmpty() ? QString() : console.folder.File(name);
    console.engine.SetFileName(file.toStdString());
    AddObject("\\\\A", "a1");
    console.engine.SetModified(true);
    console.boxes->answers.push_back(MessageBoxes::Answer::Ok);
    dialogs->answers.push_back(std::nullopt);
    Part<QAction>(form, "ExitAction")->trigger();
    QCOMPARE(console.boxes->shown.front().text, QString("Данные были изменены, но не сохранены. Сохранить?"));
    QCOMPARE(dialogs->shown.size(), std::size_t(asksName ? 1 : 0));
    QCOMPARE(form.isVisible(), asksName);
    if (!file.isEmpty()) QCOMPARE(QFile::exists(file), !asksName);
}

void ProjectCommandsTest::saveAsksForANameOnlyUnderTheDefaultName() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    AddObject("\\\\A", "a1");
    console.engine.SetModified(true);
    const QString noname = console.folder.File("noname.orv");
    QCOMPARE(Name(console.engine), noname);

    // Under the default name the save dialog comes, filled with that name;
    // cancelled, nothing is written.
    form.Commands().SaveActionExecute();
    QCOMPARE(dialogs->shown.size(), std::size_t(1));
    QCOMPARE(dialogs->shown.back().kind, QString("save"));
    QCOMPARE(dialogs->shown.back().current, noname);
    QVERIFY(console.engine.Modified());
    QVERIFY(!QFile::exists(noname));

    const QString plant = console.folder.File("plant.orv");
    dialogs->answers.push_back(plant);
    form.Commands().SaveActionExecute();
    QCOMPARE(dialogs->shown.size(), std::size_t(2));
    QVERIFY(QFile::exists(plant));
    QCOMPARE(Name(console.engine), plant);
    QCOMPARE(RootText(form), QString("plant.orv"));
    QVERIFY(!console.engine.Modified());

    // Under any other name it saves without a question, the default name in
    // other letter case included.
    console.engine.SetModified(true);
    form.Commands().SaveActionExecute();
    QVERIFY(!console.engine.Modified());
    const QString upper = console.folder.File("NONAME.orv");
    console.engine.SetFileName(upper.toStdString());
    console.engine.SetModified(true);
    form.Commands().SaveActionExecute();
    QCOMPARE(dialogs->shown.size(), std::size_t(2));
    QVERIFY(QFile::exists(upper));

    // Save as asks with the present name; the chosen one becomes the name.
    const QString copy = console.folder.File("copy.orv");
    dialogs->answers.push_back(copy);
    form.Commands().SaveAsActionExecute();
    QCOMPARE(dialogs->shown.size(), std::size_t(3));
    QCOMPARE(dialogs->shown.back().current, upper);
    QVERIFY(QFile::exists(copy));
    QCOMPARE(Name(console.engine), copy);
    dialogs->answers.push_back(std::nullopt);
    form.Commands().SaveAsActionExecute();
    QCOMPARE(Name(console.engine), copy);

    // A save that fails names the file it could not write and leaves the
    // project modified, under the name and with the file it had.
    console.engine.SetModified(true);
    const QByteArray copyBytes = ReadAll(copy);
    const QString missing = console.folder.File("missing/x.orv");
    dialogs->answers.push_back(missing);
    console.boxes->shown.clear();
    form.Commands().SaveAsActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.back().kind, QString("error"));
    QCOMPARE(FirstLine(console.boxes->shown.back().text), "Не удалось сохранить данные в файл " + missing);
    QVERIFY(console.engine.Modified());
    QCOMPARE(Name(console.engine), copy);
    QCOMPARE(RootText(form), QString("copy.orv"));
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(ReadAll(copy), copyBytes);

    // A name the settings file could not keep is refused before anything
    // is written.
    const QString unkept = console.folder.File("станция ✓.orv");
    dialogs->answers.push_back(unkept);
    console.boxes->shown.clear();
    form.Commands().SaveAsActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.back().text,
             NotInCodePageMessage("✓"));
    QVERIFY(!QFile::exists(unkept));
    QCOMPARE(Name(console.engine), copy);
    QVERIFY(console.engine.Modified());

    // The next save goes to the file the project has.
    console.boxes->shown.clear();
    form.Commands().SaveActionExecute();
    QVERIFY(console.boxes->shown.empty());
    QVERIFY(!console.engine.Modified());
    QVERIFY(!QFile::exists(missing));
}

void ProjectCommandsTest::newProjectReturnsThePortsAndEmptiesTheProject() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    TTreeNodeData* object = AddObject("\\\\A", "a1");
    EnterAdminMode(console.engine);

    // While the server runs the objects may be in use: nothing happens.
    console.ListenOnAFreePort();
    console.engine.StartServer();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssRunning, 20000);
    form.Commands().CreateNewFileActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 1);
    console.engine.StopServer();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssStopped, 20000);

    {
        std::lock_guard<std::mutex> guard(PortListLock());
        ExternalPorts->SetAsText("2000,2001");
        UnknownObjectsPortList->SetAsText("3000");
        FreePorts->RemoveText("2000,2001,3000");
    }
    object->SetPort(800);
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(form.TableModel()->Count(), 2);

    console.engine.SetFileName(console.folder.File("plant.orv").toStdString());
    form.Commands().CreateNewFileActionExecute();
    QVERIFY(console.boxes->shown.empty());
    QCOMPARE(ObjectRegistry->Count(), 0);
    QCOMPARE(Name(console.engine), console.folder.File("noname.orv"));
    QCOMPARE(RootText(form), QString("noname.orv"));
    QCOMPARE(PortsText(ExternalPorts), std::string());
    QCOMPARE(PortsText(UnknownObjectsPortList), std::string());
    // The object's port, then the external ports and the unknown-object
    // port, at the end of the free ports.
    {
        std::lock_guard<std::mutex> guard(PortListLock());
        const int n = FreePorts->Count();
        QVERIFY(n >= 4);
        QCOMPARE(FreePorts->GetItem(n - 4), 800);
        QCOMPARE(FreePorts->GetItem(n - 3), 2000);
        QCOMPARE(FreePorts->GetItem(n - 2), 2001);
        QCOMPARE(FreePorts->GetItem(n - 1), 3000);
    }
    QCOMPARE(form.TableModel()->Count(), 0);
    // Administrator mode stays.
    QVERIFY(console.engine.AdminMode());
}

void ProjectCommandsTest::newProjectAsksAboutUnsavedChangesFirst() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const QString plant = console.folder.File("plant.orv");
    console.engine.SetFileName(plant.toStdString());

    // Cancel gives the changes up.
    AddObject("\\\\A", "a1");
    console.engine.SetModified(true);
    form.Commands().CreateNewFileActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.back().kind, QString("question"));
    QCOMPARE(console.boxes->shown.back().text, QString("Данные были изменены, но не сохранены. Сохранить?"));
    QVERIFY(!QFile::exists(plant));
    QCOMPARE(ObjectRegistry->Count(), 0);
    // The empty project has nothing unsaved: leaving does not offer to write
    // it over the old file.
    QVERIFY(!console.engine.Modified());

    // OK saves them under the default name through the save dialog.
    AddObject("\\\\A", "a2");
    console.engine.SetModified(true);
    console.boxes->answers.push_back(MessageBoxes::Answer::Ok);
    dialogs->answers.push_back(plant);
    form.Commands().CreateNewFileActionExecute();
    QCOMPARE(dialogs->shown.size(), std::size_t(1));
    QVERIFY(QFile::exists(plant));
    QCOMPARE(ObjectRegistry->Count(), 0);

    // A save that does not happen stops the command.
    AddObject("\\\\A", "a3");
    console.engine.SetModified(true);
    console.boxes->answers.push_back(MessageBoxes::Answer::Ok);
    form.Commands().CreateNewFileActionExecute();  // the save dialog is cancelled
    QCOMPARE(ObjectRegistry->Count(), 1);
    QVERIFY(console.engine.Modified());
}

void ProjectCommandsTest::openLoadsAndLeavesAdministratorMode() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const QString plant = SavePlantAndStartAnew(console, dialogs);
    QVERIFY(QFile::exists(plant));
    QCOMPARE(ObjectRegistry->Count(), 0);

    // Cancelled: nothing changes, administrator mode stays.
    form.Commands().OpenFileActionExecute();
    QCOMPARE(dialogs->shown.back().kind, QString("open"));
    QVERIFY(console.engine.AdminMode());

    AddObject("\\\\B", "b1");
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "b1"));
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(1);
    QVERIFY(form.MonitoredObject() != nullptr);
    console.engine.SetModified(true);
    dialogs->answers.push_back(plant);
    form.Commands().OpenFileActionExecute();
    // The unsaved change was offered first (and given up).
    QCOMPARE(console.boxes->shown.back().kind, QString("question"));
    QCOMPARE(ObjectRegistry->Count(), 1);
    QCOMPARE(QString::fromStdString(ObjectRegistry->Item(0)->GetFullName()), QString("\\\\Станция\\Насос"));
    QCOMPARE(Name(console.engine), plant);
    QVERIFY(form.MonitoredObject() == nullptr);
    QVERIFY(!console.engine.AdminMode());

    // A file that does not exist loads nothing and says so; the project
    // and administrator mode stay as they were.
    EnterAdminMode(console.engine);
    console.boxes->shown.clear();
    const QString nothing = console.folder.File("nothing.orv");
    dialogs->answers.push_back(nothing);
    form.Commands().OpenFileActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.back().kind, QString("error"));
    QCOMPARE(console.boxes->shown.back().text, "Не удалось открыть файл " + nothing);
    QCOMPARE(ObjectRegistry->Count(), 1);
    QCOMPARE(Name(console.engine), plant);
    QVERIFY(console.engine.AdminMode());
    console.boxes->shown.clear();

    // A path the settings file could not keep is refused with the message
    // of Save As, before the unsaved changes are offered or anything opens.
    const QString unkept = console.folder.File("中 dir/p中.orv");
    QVERIFY(QDir().mkpath(console.folder.File("中 dir")));
    QVERIFY(QFile::copy(plant, unkept));
    EnterAdminMode(console.engine);
    console.engine.SetModified(true);
    dialogs->answers.push_back(unkept);
    form.Commands().OpenFileActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.back().kind, QString("error"));
    QCOMPARE(console.boxes->shown.back().text, NotInCodePageMessage("中"));
    QCOMPARE(Name(console.engine), plant);
    QVERIFY(console.engine.Modified());
    QVERIFY(console.engine.AdminMode());
    console.engine.SetModified(false);
    console.boxes->shown.clear();

    // A file that cannot be read: its name in the message, administrator
    // mode left all the same.
    const QString bad = WriteUnreadableProject(console.folder);
    EnterAdminMode(console.engine);
    dialogs->answers.push_back(bad);
    form.Commands().OpenFileActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.back().kind, QString("error"));
    QCOMPARE(FirstLine(console.boxes->shown.back().text), "Не удалось открыть файл " + bad);
    QVERIFY(!console.engine.AdminMode());
}

// A stop asked for while a chosen project loads: the load gives way, no
// message waits for an operator who is not there, and the window's close
// names that project for the next start.
void ProjectCommandsTest::anOpenThatGivesWayToAStopIsOpenedAtTheNextStart() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const QString plant = SavePlantAndStartAnew(console, dialogs);
    QVERIFY(QFile::exists(plant));
    console.boxes->shown.clear();

    NoteStopRequest();
    const auto cleared = qScopeGuard([] { ClearStopRequest(); });
    dialogs->answers.push_back(plant);
    form.Commands().OpenFileActionExecute();
    QVERIFY(console.boxes->shown.empty());
    QCOMPARE(ObjectRegistry->Count(), 0);
    QCOMPARE(Name(console.engine), QString());
    QVERIFY(form.FormClose());
    QFile settings(console.folder.File("orvalis.ini"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    QVERIFY2(text.contains("AutoLoad=" + plant.toUtf8() + "\r\n"), text.constData());
}

void ProjectCommandsTest::exitAfterAFailedOpenKeepsTheProject() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const QString bad = WriteUnreadableProject(console.folder);
    dialogs->answers.push_back(bad);
    form.Commands().OpenFileActionExecute();
    QCOMPARE(FirstLine(console.boxes->shown.back().text), "Не удалось открыть файл " + bad);
    EnterAdminMode(console.engine);
    AddObject("\\\\A", "a1");
    console.engine.SetModified(true);

    // The project has lost its name: the exit asks for one, and a cancelled
    // or failed save keeps the window open with the project.
    const QString missing = console.folder.File("missing/x.orv");
    struct Step {
        bool asksName;
        std::optional<QString> chosen;
        bool error;
        bool closes;
    };
    const Step steps[] = {
        {true, std::nullopt, false, false},
        {true, missing, true, false},
        // The failed save left the project without a name: the next exit
        // asks again.
        {true, missing, false, true},
    };
    for (const Step& step : steps) {
        if (step.closes) QVERIFY(QDir(console.folder.Path()).mkdir("missing"));
        console.boxes->shown.clear();
        console.boxes->answers.push_back(MessageBoxes::Answer::Ok);
        std::size_t asked = dialogs->shown.size();
        if (step.asksName) dialogs->answers.push_back(step.chosen);
        form.ExitActionExecute();
        QCOMPARE(dialogs->shown.size(), asked + (step.asksName ? 1 : 0));
        QCOMPARE(console.boxes->shown.back().kind, QString(step.error ? "error" : "question"));
        if (step.error) QCOMPARE(FirstLine(console.boxes->shown.back().text), "Не удалось сохранить данные в файл " + missing);
        QCOMPARE(form.isVisible(), !step.closes);
    }
    QVERIFY(QFile::exists(missing));
    QVERIFY(!console.engine.Modified());
}

void ProjectCommandsTest::newAndOpenEmptyTheModemTable() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    TModemConsole& modems = form.ModemConsole();
    modems.AppendModem("7,9600,0,0,0,0,30,0,0");
    modems.AppendModem("8,9600,0,0,0,0,30,0,-1");
    QCOMPARE(modems.Count(), 2);
    const QString plant = console.folder.File("plant.orv");
    dialogs->answers.push_back(plant);
    form.Commands().SaveAsActionExecute();

    // Cancelling the open dialog changes nothing, not even the modems.
    form.Commands().OpenFileActionExecute();
    QCOMPARE(modems.Count(), 2);

    form.Commands().CreateNewFileActionExecute();
    QCOMPARE(modems.Count(), 0);
    QVERIFY(modems.SelectedModem() == nullptr);

    // Opening loads the project's modems, the saved selection included.
    EnterAdminMode(console.engine);
    dialogs->answers.push_back(plant);
    form.Commands().OpenFileActionExecute();
    QCOMPARE(modems.Count(), 2);
    QCOMPARE(modems.SelectedRow(), 1);
    // A missing file loads nothing and keeps the project's modems, which a
    // later save would otherwise drop.
    EnterAdminMode(console.engine);
    dialogs->answers.push_back(console.folder.File("nothing.orv"));
    form.Commands().OpenFileActionExecute();
    QCOMPARE(modems.Count(), 2);
    QCOMPARE(modems.SelectedRow(), 1);
}

// A file whose groups nest past the bound (100,000 levels would overflow
// the stack in the tree widget's own recursive sort) is refused with the
// depth named, kept as it was, and leaves nothing of itself in the window; one
// at the bound is loaded, shown fully expanded, and saved back the same.
void ProjectCommandsTest::groupsNestedPastTheBoundAreRefusedAndTheDeepestAcceptedShow() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    QTreeWidget* tree = Part<QTreeWidget>(form, "TreeView1");
    struct Case {
        int levels;
        const char* reason;
    };
    const Case refused[] = {
        {100000, "Группы вложены слишком глубоко: уровней вложенности 100000, допускается не более 1000"},
        {1001, "Группы вложены слишком глубоко: уровней вложенности 1001, допускается не более 1000"},
    };
    for (const Case& c : refused) {
        const QString deep = WriteNestedProject(console.folder, "deep.orv", c.levels);
        const QByteArray bytes = FileBytes(deep);
        EnterAdminMode(console.engine);
        console.boxes->shown.clear();
        dialogs->answers.push_back(deep);
        form.Commands().OpenFileActionExecute();
        QCOMPARE(console.boxes->shown.size(), std::size_t(1));
        QCOMPARE(console.boxes->shown.back().text, "Не удалось открыть файл " + deep + "\n" + c.reason);
        QCOMPARE(FileBytes(deep), bytes);
        QCOMPARE(ObjectRegistry->Count(), 0);
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(TreeDepth(tree), 0);
        QCoreApplication::processEvents();
    }

    const QString deepest = WriteNestedProject(console.folder, "deepest.orv", 1000);
    EnterAdminMode(console.engine);
    console.boxes->shown.clear();
    dialogs->answers.push_back(deepest);
    form.Commands().OpenFileActionExecute();
    QVERIFY(console.boxes->shown.empty());
    QCOMPARE(ObjectRegistry->Count(), 1);
    const std::string path = ObjectRegistry->Item(0)->GetPath();
    QCOMPARE(TreeDepth(tree), 1000);
    tree->expandAll();
    tree->setCurrentItem(TreeWidgetProjectTree::Cast(ObjectRegistry->Item(0)->GroupNode()));
    QVERIFY(!form.grab().isNull());  // painted, the deepest row in view
    QCoreApplication::processEvents();

    // A group below the deepest one would make a path a load refuses.
    EnterAdminMode(console.engine);
    try {
        form.Editing().AddGroup(ObjectRegistry->Item(0)->GroupNode(), "deeper");
        QFAIL("a group past the bound was added");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString("Группы вложены слишком глубоко: уровней вложенности 1001, допускается не более 1000"));
    }
    QCOMPARE(TreeDepth(tree), 1000);

    console.engine.SetModified(true);
    form.Commands().SaveActionExecute();
    QVERIFY(console.boxes->shown.empty());
    QVERIFY(FileBytes(deepest).contains(QByteArray::fromStdString("Path=" + path + "\r\n")));
    EnterAdminMode(console.engine);
    dialogs->answers.push_back(deepest);
    form.Commands().OpenFileActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 1);
    QCOMPARE(ObjectRegistry->Item(0)->GetPath(), path);
    QCOMPARE(TreeDepth(tree), 1000);
}

void ProjectCommandsTest::exitWritesEveryStatisticsFileItCan_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("a folder in place of the file") << false;
    QTest::newRow("a full disk") << true;
}

// The project ran in a folder whose statistics file cannot be written, and
// was then saved to another folder, whose name sorts after it: the exit's
// last write writes the new folder's file all the same, and the journal
// names the file that failed, once.
void ProjectCommandsTest::exitWritesEveryStatisticsFileItCan() {
    QFETCH(bool, fullDisk);
    ManualWallClock clock;
    clock.SetLocal({.year = 2024, .month = 3, .day = 10, .hour = 12});
    const ScopedWallClock scopedClock(clock);
    FaultyFileSystem disk;
    const ScopedTrafficFileSystem seam(disk);
    // Counts another row left pending, for a folder gone since, would be
    // tried at this row's writes.
    DiscardPendingStatistics();
    const auto forget = qScopeGuard([] { DiscardPendingStatistics(); });
    Console console;
    const QString first = console.folder.File("a"), other = console.folder.File("b");
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(other));
    const QString project = first + "/plant.orv";
    QFile out(project);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("[OBJECT(0)]\r\nPath=\\\\Plant\r\nName=Pump\r\n[Server]\r\nWriteWithZ=0\r\nTrafficEnabled=1\r\n");
    out.close();
    QFile settings(console.folder.File("orvalis.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Main]\r\nAutoLoad=" + project.toUtf8() + "\r\n");
    settings.close();
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    QCOMPARE(Name(console.engine), project);
    std::vector<std::string> journal;
    console.engine.ProjectFile().OnLog = [&journal](const std::string& line) { journal.push_back(line); };
    TTreeNodeData* pump = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        QCOMPARE(ObjectRegistry->Items().size(), std::size_t(1));
        pump = ObjectRegistry->Items().front();
    }

    if (fullDisk) {
        disk.FillDiskUnder({first.toStdString()});
    } else {
        QVERIFY(QDir().mkpath(first + "/Traffics.dat"));
    }
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    QVERIFY(console.engine.SaveAs((other + "/plant.orv").toStdString()));
    pump->Traffic.Add(tdInternalIn, 5);
    int closed = 0;
    QObject::connect(&form, &TSDIAppForm::Closed, [&closed] { ++closed; });
    Part<QAction>(form, "ExitAction")->trigger();
    QCOMPARE(closed, 1);

    QCOMPARE(FileBytes(other + "/Traffics.dat"),
             QByteArray("[\\\\Plant\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,15,0,0,0\r\n"));
    const std::string failed = "$Не удалось сохранить данные в файл \"";
    QStringList named;
    for (const std::string& line : journal) {
        if (line.rfind(failed, 0) == 0) {
            named << QString::fromStdString(line.substr(failed.size(), line.find('"', failed.size()) - failed.size()));
        }
    }
    QCOMPARE(named, QStringList{first + "/Traffics.dat"});
}

void ProjectCommandsTest::renamingAwayAndBackCountsEachByteOnce_data() {
    QTest::addColumn<QString>("between");
    QTest::addColumn<QByteArray>("area");
    QTest::addColumn<QByteArray>("aera");
    QTest::newRow("nothing") << "" << QByteArray("16") << QByteArray("15");
    QTest::newRow("the object renamed away and back") << "rename" << QByteArray("16") << QByteArray("15");
    QTest::newRow("the project saved elsewhere and back") << "save" << QByteArray("18") << QByteArray("15");
    QTest::newRow("both") << "rename save" << QByteArray("18") << QByteArray("15");
}

// Group Area with object Pump: 10 bytes, a tick; the group renamed Aera
// through the rename command: 5 bytes, a tick; something between (the
// object renamed Pump2 and back through the same command, the project saved
// in another folder, where 2 bytes are counted, and back); the group
// renamed back: 1 byte, a tick. Each section holds each byte counted for it
// once: the group renamed carries the day's counts on, the object renamed
// takes the section's own.
void ProjectCommandsTest::renamingAwayAndBackCountsEachByteOnce() {
    QFETCH(QString, between);
    QFETCH(QByteArray, area);
    QFETCH(QByteArray, aera);
    ManualWallClock clock;
    clock.SetLocal({.year = 2024, .month = 3, .day = 10, .hour = 12});
    const ScopedWallClock scopedClock(clock);
    DiscardPendingStatistics();
    const auto forget = qScopeGuard([] { DiscardPendingStatistics(); });
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const QString first = console.folder.File("a"), other = console.folder.File("b");
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(other));
    QVERIFY(console.engine.SaveAs((first + "/plant.orv").toStdString()));
    console.engine.ProjectFile().SetTrafficEnabled(true);
    TTreeNodeData* pump = AddObject("\\\\Area", "Pump");
    form.SetViewStyle(vfAll);
    auto* dialog = Part<TfrmNewDirectory>(form, "frmNewDirectory");
    const auto rename = [&](const QString& to) {
        auto answer = AnswerWhenOpen(dialog, [&] {
            dialog->LabeledEdit1->setText(to);
            dialog->Button1Click();
        });
        form.Editing().RenameTreeNodeNameActionExecute();
        return answer->answered;
    };
    const auto renameGroup = [&](const std::string& from, const QString& to) {
        form.ProjectTree().Select(Group(form, from));
        return Focus(Part<QTreeWidget>(form, "TreeView1")) && rename(to) && Group(form, to.toStdString()) != nullptr;
    };
    const auto renameObject = [&](const QString& from, const QString& to) {
        return SelectRow(form, from) && Focus(Part<QTableView>(form, "ListView1")) && rename(to) &&
               pump->Name() == to.toStdString();
    };

    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    QVERIFY(renameGroup("Area", "Aera"));
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    if (between.contains("rename")) {
        QVERIFY(renameObject("Pump", "Pump2"));
        QVERIFY(renameObject("Pump2", "Pump"));
    }
    if (between.contains("save")) {
        QVERIFY(console.engine.SaveAs((other + "/plant.orv").toStdString()));
        pump->Traffic.Add(tdInternalIn, 2);
        TrafficTimerTick();
        QVERIFY(console.engine.SaveAs((first + "/plant.orv").toStdString()));
    }
    QVERIFY(renameGroup("Aera", "Area"));
    pump->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();

    QCOMPARE(FileBytes(first + "/Traffics.dat"), "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024," + area +
                                                     ",0,0,0\r\n[\\\\Aera\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024," +
                                                     aera + ",0,0,0\r\n");
    if (between.contains("save")) {
        QCOMPARE(FileBytes(other + "/Traffics.dat"),
                 QByteArray("[\\\\Aera\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,17,0,0,0\r\n"));
    }
}

QTEST_MAIN(ProjectCommandsTest)
#include "project_commands_test.moc"
