/*
 * Drives the console's main form through its real widgets and checks which commands the rules
 * enable, which handlers refuse without administrator rights, and how the close commands act on
 * the objects' connections. Each test builds its own Console, opens and shows the form, adds
 * objects, and sets the selection and keyboard focus before it calls PopupMenu1Popup, because the
 * enabled commands depend on both. Effects that arrive later, such as server states, links and
 * journal lines, are polled with the QTRY macros instead of being read once.
 */
#include "editing_fixture.h"
#include "server/console/log_list.h"
#include "tests/support/loopback.h"

#include <QTest>

#include <functional>

#include <memory>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// One row of the rule table: the state to set up, then the commands expected once the rules have
// run. The list in enabled is compared as one string, so the order of its names counts as well as
// their presence.
struct RuleCase {
    const char* name;
    bool admin;
    // The loop starts the server at the first row that has true here and never stops it, so the
    // rows with false must all stand before the rows with true.
    bool running;
    const char* focus;     // "tree", "table", "journal"
    int view;              // the table's view
    const char* node;      // path of the tree's selected node ("" the root, "-" none)
    const char* row;       // caption of the table row to select (nullptr none)
    const char* enabled;   // EnabledCommands afterwards
};

// Groups A (a1, a2), A\Sub (s1) and Empty (no objects).
const RuleCase kCases[] = {
    {"no admin, tree root", false, false, "tree", vfSelected, "", nullptr, "start"},
    {"tree root", true, false, "tree", vfSelected, "", nullptr,
     "open new save saveas server group rename start"},
    {"tree group", true, false, "tree", vfSelected, "A", nullptr,
     "open new save saveas server group object remove close rename start"},
    {"tree group without objects", true, false, "tree", vfSelected, "Empty", nullptr,
     "open new save saveas server group object remove rename start"},
    {"table top-level group row in the selected view", true, false, "table", vfSelected, "", "A",
     "open new save saveas server group remove close rename copy start"},
    {"table subgroup row in the selected view", true, false, "table", vfSelected, "A", "Sub",
     "open new save saveas server group object remove close rename copy start"},
    {"table parent row", true, false, "table", vfSelected, "A", "[..]",
     "open new save saveas server group object rename copy start"},
    {"table object row, object inactive", true, false, "table", vfSelected, "A", "a1",
     "open new save saveas params server group object remove close rename copy start"},
    {"table group row in a list view", true, false, "table", vfAll, "A", "\\\\A\\",
     "open new save saveas server group object remove close rename copy start"},
    {"journal focused", true, false, "journal", vfSelected, "A", nullptr,
     "open new save saveas server copy clear start"},
    {"no admin, journal focused", false, false, "journal", vfSelected, "A", nullptr, "copy start"},
    {"running, tree group", true, true, "tree", vfSelected, "A", nullptr,
     "save saveas server group object close rename stop"},
    {"running, no admin, tree group", false, true, "tree", vfSelected, "A", nullptr, "close stop"},
    {"running, tree group without objects", true, true, "tree", vfSelected, "Empty", nullptr,
     "save saveas server group object rename stop"},
    {"running, table object row, object active", true, true, "table", vfAll, "A", "a1",
     "save saveas params server group object close rename copy stop"},
    {"running, table group row", true, true, "table", vfSelected, "", "A",
     "save saveas server group close rename copy stop"},
};

}  // namespace

// Every slot makes its own Console, so no slot builds on the form of another. The denial test
// expects exactly one object in ObjectRegistry, so the objects of an earlier slot must be gone by
// the time it runs.
class ActionRulesTest : public QObject {
    Q_OBJECT
private slots:
    void rulesAgainstStates();
    void commandsOutsideAdministratorModeAreDenied();
    void closeCommandsReachTheConnections();
    void closeWhileStoppedLeavesOneRefusalPerObject();
};

// Runs the whole table against one form and one set of objects, since the rows change only server
// state, administrator mode, view, selection and focus. A failing row ends the test, because
// QVERIFY2 returns from the function.
void ActionRulesTest::rulesAgainstStates() {
    Console console;
    console.ListenOnAFreePort();
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    AddObject("\\\\A", "a1");
    AddObject("\\\\A", "a2");
    AddObject("\\\\A\\Sub", "s1");
    // A group without objects: its rows expect the commands of group A except close.
    QVERIFY(form.Editing().AddGroup(console.engine.RootNode(), "Empty") != nullptr);
    form.Journal().ShowLogLine("line");
    // The rows with the journal focused expect copy to be enabled, and no row selects a journal
    // line itself.
    Part<LogListView>(form, "ListView2")->selectRow(0);

    // The order of the steps matters: the view and the tree node decide what the table lists, so
    // they are set before the row is looked up by its caption, and the rules run last to see the
    // complete state.
    for (const RuleCase& c : kCases) {
        const QByteArray name(c.name);
        if (c.running && console.engine.ServerState() != ssRunning) {
            console.engine.StartServer();
            QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssRunning, 20000);
        }
        // Called for every row, so that the mode of the row before does not carry over: "running,
        // no admin, tree group" follows an administrator row and expects just "close stop".
        console.engine.CheckAdminPassword(c.admin ? DefaultPassword() : std::string());
        form.SetViewStyle(c.view);
        if (QByteArray(c.node) == "-")
            Part<QTreeWidget>(form, "TreeView1")->setCurrentItem(nullptr);
        else
            form.ProjectTree().Select(Group(form, c.node));
        // A row without a caption must meet a table with nothing selected, not the selection left
        // by the row before.
        Part<QTableView>(form, "ListView1")->clearSelection();
        if (c.row != nullptr) QVERIFY2(SelectRow(form, QString::fromUtf8(c.row)), name);
        // The casts give the branches one common pointer type. A word other than "tree" and
        // "table" means the journal.
        QWidget* focus = QByteArray(c.focus) == "tree"    ? static_cast<QWidget*>(Part<QTreeWidget>(form, "TreeView1"))
                         : QByteArray(c.focus) == "table" ? static_cast<QWidget*>(Part<QTableView>(form, "ListView1"))
                                                          : static_cast<QWidget*>(Part<LogListView>(form, "ListView2"));
        // With the same node A selected and the server stopped, focus alone changes the outcome:
        // the tree gives group, object, remove, close and rename, the journal gives copy and
        // clear.
        QVERIFY2(Focus(focus), name);
        form.Rules().PopupMenu1Popup();
        QVERIFY2(EnabledCommands(form) == QString::fromUtf8(c.enabled),
                 qPrintable(name + ": " + EnabledCommands(form).toUtf8()));
    }
}

// Calls the handlers directly, past the enabled state of their actions, and checks that the
// project stays as it was. No password is given in this test.
void ActionRulesTest::commandsOutsideAdministratorModeAreDenied() {
    Console console;
    ScriptedFileDialogsScope dialogs;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    // Kept to check at the end that the registry still holds this very object, not a new one of
    // the same name.
    TTreeNodeData* object = AddObject("\\\\A", "a1");
    form.ProjectTree().Select(Group(form, "A"));
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Rules().PopupMenu1Popup();
    // A key press between two rule runs reaches the handlers. The group,
    // object and server commands tell the operator why they refuse; the
    // others change nothing without a word (a save asks for a name, which is
    // cancelled here).
    struct Case {
        const char* name;
        std::function<void()> handler;
        // True expects exactly one error box, false expects none.
        bool denied;
    };
    const Case cases[] = {
        {"new group", [&] { form.Editing().AddNewGroupActionExecute(); }, true},
        {"new object", [&] { form.Editing().AddNewObjectActionExecute(); }, true},
        {"server parameters", [&] { form.ParamsServerActionExecute(); }, true},
        {"remove", [&] { form.Editing().RemoveSelectActionExecute(); }, false},
        {"rename", [&] { form.Editing().RenameTreeNodeNameActionExecute(); }, false},
        {"new project", [&] { form.Commands().CreateNewFileActionExecute(); }, false},
        {"open project", [&] { form.Commands().OpenFileActionExecute(); }, false},
        {"save", [&] { form.Commands().SaveActionExecute(); }, false},
        {"save as", [&] { form.Commands().SaveAsActionExecute(); }, false},
    };
    for (const Case& c : cases) {
        // Emptied before each handler, so the count below belongs to that handler alone.
        console.boxes->shown.clear();
        c.handler();
        QVERIFY2(console.boxes->shown.size() == (c.denied ? 1u : 0u), c.name);
        if (c.denied) {
            QCOMPARE(console.boxes->shown.front().kind, QString("error"));
            QCOMPARE(console.boxes->shown.front().text, QString("В доступе отказано. У Вас нет прав администратора"));
        }
        // Checked after each handler, so that an object added or removed is reported under the
        // name of the command that did it.
        QVERIFY2(ObjectRegistry->Count() == 1, c.name);
    }
    // The object's parameters are tried apart from the table above, because here a table row has
    // to be selected and not just the group in the tree.
    QVERIFY(SelectRow(form, "a1"));
    console.boxes->shown.clear();
    form.Editing().ParamsObjectActionExecute();
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    // Nothing changed: the object is still there, in its group.
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a1"}));
    QCOMPARE(ObjectRegistry->Count(), 1);
    QCOMPARE(ObjectRegistry->Item(0), object);
    QVERIFY(!console.engine.Modified());
    // The disabled command's key does nothing at all.
    console.boxes->shown.clear();
    QTest::keyClick(&form, Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(console.boxes->shown.empty());
    QCOMPARE(ObjectRegistry->Count(), 1);
}

// Connects a real loopback client to each object's port and watches the sockets, so a close counts
// only when it reaches the client. The first close goes by tree group, the second by table row.
void ActionRulesTest::closeCommandsReachTheConnections() {
    Console console;
    console.ListenOnAFreePort();
    std::vector<int> ports;
    // Nothing holds a port between two calls of FindFreePort, so it may return the same one twice;
    // repeats and ports already in the two lists are skipped until three are found.
    while (ports.size() < 3) {
        int port = test::FindFreePort();
        bool taken = false;
        for (int p : ports) taken |= p == port;
        // Taken after FindFreePort and released at the end of each pass, so it covers only the
        // reading of the two lists.
        std::lock_guard<std::mutex> guard(PortListLock());
        if (!taken && ExternalPorts->IndexOf(port) < 0 && UnknownObjectsPortList->IndexOf(port) < 0)
            ports.push_back(port);
    }
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    TTreeNodeData* a1 = AddObject("\\\\A", "a1", {.port = ports[0]});
    TTreeNodeData* a2 = AddObject("\\\\A", "a2", {.port = ports[1]});
    TTreeNodeData* s1 = AddObject("\\\\A\\Sub", "s1", {.port = ports[2]});
    console.engine.StartServer();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssRunning, 20000);

    // Locks only for the single read, so the server can take the lock between two polls.
    auto linked = [](TTreeNodeData* object) {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        return object->Links.Internal != nullptr;
    };
    test::LoopbackClient c1(ports[0]), c2(ports[1]), c3(ports[2]);
    // A client's connect can succeed before the server has dealt with it, so the links are awaited
    // before a command is meant to close them.
    QTRY_VERIFY_WITH_TIMEOUT(linked(a1) && linked(a2) && linked(s1), 20000);

    // The group in the tree: its own objects' clients go, the subgroup's
    // stays.
    form.ProjectTree().Select(Group(form, "A"));
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Rules().PopupMenu1Popup();
    QVERIFY(Part<QAction>(form, "CloseInternAction")->isEnabled());
    Part<QAction>(form, "CloseInternAction")->trigger();
    QVERIFY(c1.WaitClosed(test::Millis(20000)));
    QVERIFY(c2.WaitClosed(test::Millis(20000)));
    // That nothing happens can only be watched for a limited time. It is checked after both other
    // clients have closed, when the command has taken effect.
    QVERIFY(c3.StaysQuiet(test::Millis(300)));
    QVERIFY(linked(s1));

    // An object row of the table.
    form.ProjectTree().Select(Group(form, "A\\Sub"));
    QVERIFY(SelectRow(form, "s1"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    Part<QAction>(form, "CloseInternAction")->trigger();
    QVERIFY(c3.WaitClosed(test::Millis(20000)));

    // No communicator: the external closes leave their refusal lines.
    Part<QAction>(form, "CloseByServerAction")->trigger();
    // The row of s1 is still selected, so both commands concern s1. Their lines differ only in the
    // closing brackets, which proves each command on its own.
    Part<QAction>(form, "CloseByClientAction")->trigger();
    auto journalHas = [&](const QString& text) {
        for (int i = 0; i < form.JournalModel()->Count(); ++i)
            if (form.JournalModel()->At(i).text == text) return true;
        return false;
    };
    QTRY_VERIFY(journalHas("Отклонен запрос оператора на закрытие уже закрытого соединения : \"s1\" по "
                           "внешнему порту (закрыть сервером)"));
    QTRY_VERIFY(journalHas("Отклонен запрос оператора на закрытие уже закрытого соединения : \"s1\" по "
                           "внешнему порту (закрыть клиентом)"));
    console.engine.StopServer();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssStopped, 20000);
}

// The server is never started here. The selected row is the group A in a list view, so a1 and a2
// each get one refusal and s1 in the subgroup gets none.
void ActionRulesTest::closeWhileStoppedLeavesOneRefusalPerObject() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    AddObject("\\\\A", "a1");
    AddObject("\\\\A", "a2");
    AddObject("\\\\A\\Sub", "s1");
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "\\\\A\\"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    form.Rules().PopupMenu1Popup();
    Part<QAction>(form, "CloseInternAction")->trigger();
    // Reads the journal afresh at each call, so it can be polled while lines are still arriving.
    auto refusals = [&] {
        QStringList lines;
        for (int i = 0; i < form.JournalModel()->Count(); ++i)
            if (form.JournalModel()->At(i).text.startsWith("Отклонен запрос оператора"))
                lines << form.JournalModel()->At(i).text;
        return lines;
    };
    QTRY_COMPARE(refusals().size(), 2);
    QVERIFY(refusals()[0].contains("\"a1\" по внутреннему порту"));
    QVERIFY(refusals()[1].contains("\"a2\" по внутреннему порту"));
    // The poll above ends as soon as it sees two lines; this pause gives a late third one, a
    // repeat or one for s1, time to show.
    QTest::qWait(200);
    QCOMPARE(refusals().size(), 2);
}

// Supplies main with an application object. The .moc file is included below because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(ActionRulesTest)
#include "action_rules_test.moc"
