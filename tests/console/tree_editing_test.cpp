/*
 * Drives the console window's commands for adding, removing and renaming groups, objects and the
 * project file, through the tree, the table, the dialogs and the in-place editors. The tests build
 * a Console, open its form, fill the tree with AddObject and then set selection and keyboard
 * focus, since the commands take their target from both. Results are read back from four places
 * that must agree: the tree's items, the groups' own lists, the global ObjectRegistry and the
 * engine's Modified flag. A dialog's answer is armed before the command that opens it, because the
 * command returns after the dialog has closed. Links and lists shared with the registry are
 * touched under RegistryLock.
 */
#include "editing_fixture.h"
#include "modal_answer.h"
#include "server/console/group_name_dialog.h"
#include "server/console/log_list.h"
#include "server/console/object_params_dialog.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/program_port_lists.h"
#include "tests/support/error_of.h"

#include <QComboBox>
#include <QFile>
#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <mutex>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Reads the captions of the direct children in the order the widget holds them, so one comparison
// checks membership and sorting together. Deeper groups are left out. The node must be a non-null
// TreeWidgetNode, as the cast is unchecked.
QStringList ChildTexts(TTreeNode* node) {
    QStringList texts;
    auto* n = static_cast<TreeWidgetNode*>(node);
    for (int i = 0; i < n->childCount(); ++i) texts << n->child(i)->text(0);
    return texts;
}

// Decodes the engine's std::string as UTF-8, so that QCOMPARE sees a QString on both sides and
// prints both when they differ.
QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Qt Test runs the private slots in the order of declaration and pairs each name ending in _data
// with the slot of the same name, which then runs once per row. The class has no fields: a test
// builds what it needs itself and hands nothing on to the next.
class TreeEditingTest : public QObject {
    Q_OBJECT
private slots:
    void newGroupGoesWhereTheFocusSays();
    void newObjectThroughItsDialog();
    void removingGroupsAndObjects();
    void removingIsRefusedWhileInUse();
    void commandsActOnlyOnTheFocusedControl();
    void renamingGroupsAndObjectsInPlace();
    void inPlaceEditThroughTheViews();
    void typedTextOutlivesChangesOfTheItem_data();
    void typedTextOutlivesChangesOfTheItem();
    void aLongNameIsShownCutAndKeptWhole();
    void eachEditorOpensOnItsItemsPresentName_data();
    void eachEditorOpensOnItsItemsPresentName();
    void aRefreshNeverEndsAnInPlaceEdit_data();
    void aRefreshNeverEndsAnInPlaceEdit();
    void renamingTheProjectFile();
    void renamingThroughTheDialog();
    void aDialogKeepsItsObjectFromTheHousekeeping_data();
    void aDialogKeepsItsObjectFromTheHousekeeping();
};

// Follows the choice of the receiving group through its cases: the node selected in the tree, the
// group shown by the table, and the row selected in a list view. NewGroupParent tells the choice
// without a dialog, AddGroup makes the group, and the command joins the two with the dialog
// between them.
void TreeEditingTest::newGroupGoesWhereTheFocusSays() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    EnterAdminMode(console.engine);
    // The groups are not made separately: the objects' paths bring A, Sub and Deep into the tree,
    // where the later steps look them up.
    AddObject("\\\\A\\Sub", "s1");
    AddObject("\\\\A\\Sub\\Deep", "d1");
    TTreeNode* root = console.engine.RootNode();

    // The tree's root: a new top-level group, in the root's list, selected;
    // the name is stored without its blanks.
    form.ProjectTree().Select(root);
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    // The callback runs while the command waits in its dialog. The empty edit line is checked
    // first, then a name with blanks on both sides is entered to show that they are cut off;
    // Button1Click confirms.
    auto ran = AnswerWhenOpen(Part<TfrmNewDirectory>(form, "frmNewDirectory"), [&] {
        QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->text(), QString());
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->setText("  Station  ");
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->Button1Click();
    });
    form.Editing().AddNewGroupActionExecute();
    QVERIFY(ran->answered);
    TTreeNode* station = Group(form, "Station");
    QVERIFY(station != nullptr);
    QCOMPARE(station->StateIndex(), siGroup);
    QVERIFY(station->Data() != nullptr);
    QCOMPARE(form.ProjectTree().Selected(), static_cast<TreeWidgetNode*>(station));
    QCOMPARE(ChildTexts(root), QStringList({"A", "Station"}));
    {
        // The root's data keeps a list of its groups beside the widget's items. The new group is
        // at its back because this list grows by appending, whereas the widget's level is sorted
        // by name; both have to gain the group.
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        QCOMPARE(root->Data()->Nodes().size(), std::size_t(2));
        QCOMPARE(root->Data()->Nodes().back(), station);
    }
    // A group alone is not stored: the project is not modified.
    QVERIFY(!console.engine.Modified());

    // The table in the selected view: a subgroup row's new sibling goes into
    // the group the table shows.
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(Group(form, "A"));
    QVERIFY(SelectRow(form, "Sub"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    QCOMPARE(form.Editing().NewGroupParent(), Group(form, "A"));
    // The group is added without the dialog. Block is made after Sub and yet comes before it in
    // the next check, because the level is sorted after the insertion.
    QVERIFY(form.Editing().AddGroup(form.Editing().NewGroupParent(), "Block") != nullptr);
    QCOMPARE(ChildTexts(Group(form, "A")), QStringList({"Block", "Sub"}));

    // In a list view a group row receives the group itself, an object row
    // its group. A name the receiving group's children carry already is
    // refused, also when the dialog looked at another group.
    form.SetViewStyle(vfAll);
    // The object row s1 lies in A\Sub, so that group is expected, and the group row below,
    // captioned with its full path and a closing backslash, gives the same one.
    QVERIFY(SelectRow(form, "s1"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    QCOMPARE(form.Editing().NewGroupParent(), Group(form, "A\\Sub"));
    QVERIFY(SelectRow(form, "\\\\A\\Sub\\"));
    QCOMPARE(form.Editing().NewGroupParent(), Group(form, "A\\Sub"));
    form.ProjectTree().Select(Group(form, "A"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    // The tree now has A selected, whose children are Block and Sub, so Deep would be free there.
    // The focused table row still means A\Sub, which has a Deep already; the refusal therefore
    // shows that the check is made against the group that really receives the name.
    auto dup = AnswerWhenOpen(Part<TfrmNewDirectory>(form, "frmNewDirectory"), [&] {
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->setText("Deep");
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->Button1Click();
    });
    // This refusal comes after the dialog has accepted the name and leaves the command as an
    // error, whose text ErrorOf hands back for the comparison. The list checked below shows that
    // no second Deep was added before it.
    QCOMPARE(ErrorOf([&] { form.Editing().AddNewGroupActionExecute(); }),
             std::string("Группа объектов с таким именем уже существует"));
    QVERIFY(dup->answered);
    QCOMPARE(ChildTexts(Group(form, "A\\Sub")), QStringList({"Deep"}));

    // Names that are no group names add nothing.
    QVERIFY(form.Editing().AddGroup(root, "   ") == nullptr);
    // A backslash separates the groups of a path, so a name holding one could not be told from two
    // nested groups. AddGroup answers null, without an error, as it does for blanks.
    QVERIFY(form.Editing().AddGroup(root, "X\\Y") == nullptr);
    QCOMPARE(ChildTexts(root), QStringList({"A", "Station"}));

    // Cancelled: nothing.
    auto cancel = AnswerWhenOpen(Part<TfrmNewDirectory>(form, "frmNewDirectory"),
                                 [&] { Part<TfrmNewDirectory>(form, "frmNewDirectory")->reject(); });
    form.Editing().AddNewGroupActionExecute();
    QVERIFY(cancel->answered);
    QCOMPARE(ChildTexts(root), QStringList({"A", "Station"}));
}

// Takes the command for a new object through a place where none can be made, a cancelled dialog
// and a confirmed one, and then opens the same dialog on an existing object. Registry count and
// group list are compared each time, since an object left in one of them alone would be half made.
void TreeEditingTest::newObjectThroughItsDialog() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    AddObject("\\\\A", "a1");
    AddObject("\\\\A", "a2");
    TTreeNode* a = Group(form, "A");

    // Under the project root no object is made.
    form.ProjectTree().Select(console.engine.RootNode());
    // No answer is armed for this call, because no dialog may open here. One that did would keep
    // the command waiting with nobody to close it.
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Editing().AddNewObjectActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 2);

    // Cancelled: no object is left behind.
    form.ProjectTree().Select(a);
    // The default name in the edit line shows that the dialog is filled in for a new object. After
    // reject the count must still be 2 and the list a1, a2, whatever the command had prepared for
    // the dialog.
    auto cancel = AnswerWhenOpen(Part<TfrmParamsObject>(form, "frmParamsObject"), [&] {
        QCOMPARE(Part<TfrmParamsObject>(form, "frmParamsObject")->LabeledEdit1->text(), QString("Нет имени"));
        Part<TfrmParamsObject>(form, "frmParamsObject")->reject();
    });
    form.Editing().AddNewObjectActionExecute();
    QVERIFY(cancel->answered);
    QCOMPARE(ObjectRegistry->Count(), 2);
    QCOMPARE(ListNames(a), QStringList({"a1", "a2"}));

    // OK: the object joins its group's list in name order.
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    // The name a0 is chosen because it sorts before both existing ones although it is made last; a
    // list that merely appended would give a1, a2, a0.
    auto ok = AnswerWhenOpen(Part<TfrmParamsObject>(form, "frmParamsObject"), [&] {
        Part<TfrmParamsObject>(form, "frmParamsObject")->LabeledEdit1->setText("a0");
        Part<TfrmParamsObject>(form, "frmParamsObject")->ComboBox2->setEditText("0000000042");
        Part<TfrmParamsObject>(form, "frmParamsObject")->Button1Click();
    });
    form.Editing().AddNewObjectActionExecute();
    QVERIFY(ok->answered);
    QCOMPARE(ObjectRegistry->Count(), 3);
    QCOMPARE(ListNames(a), QStringList({"a0", "a1", "a2"}));
    // The registry keeps the order of creation: the new object is item 2 there while it is first
    // in its group's list. Indexes into the registry and into a group are therefore not
    // interchangeable.
    QCOMPARE(Text(ObjectRegistry->Item(2)->GetFullName()), QString("\\\\A\\a0"));
    QVERIFY(console.engine.Modified());

    // The parameters of a selected object row, also by Enter on the row.
    form.SetViewStyle(vfSelected);
    QVERIFY(SelectRow(form, "a1"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    // Rejecting is enough here, as the point is that the dialog opens with the selected row's
    // object. Enter is sent as a real key to the table, so the way from the key to the command is
    // tested as well.
    auto params = AnswerWhenOpen(Part<TfrmParamsObject>(form, "frmParamsObject"), [&] {
        QCOMPARE(Part<TfrmParamsObject>(form, "frmParamsObject")->LabeledEdit1->text(), QString("a1"));
        Part<TfrmParamsObject>(form, "frmParamsObject")->reject();
    });
    QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_Return);
    QVERIFY(params->answered);
}

// Removes a whole group, a single object row, the parent row and, with AutoSave on, one more
// object. After a removal nothing may still hold what went: the tree, the root's list, the
// registry, the port list, the table's rows and the monitored object are checked in turn.
void TreeEditingTest::removingGroupsAndObjects() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    // Three of the four objects get a port of their own, so that the release can be followed: 801
    // and 802 must come free with group A while 803 stays taken until b1 itself goes.
    AddObject("\\\\A", "a1", {.port = 801});
    AddObject("\\\\A\\Sub", "s1", {.port = 802});
    TTreeNodeData* b1 = AddObject("\\\\B", "b1", {.port = 803});
    AddObject("\\\\B", "b2");
    QVERIFY(!IsFreePort(801) && !IsFreePort(802) && !IsFreePort(803));
    TTreeNode* root = console.engine.RootNode();

    // A group from the tree goes with its subgroups and all their objects;
    // their ports are free again.
    form.SetViewStyle(vfAll);
    // Seven rows are three group rows (A, A\Sub and B) and four objects (a1, s1, b1 and b2).
    // Waiting for them makes sure that the table really holds rows of the group about to be
    // removed.
    QTRY_COMPARE(form.TableModel()->Count(), 7);
    form.ProjectTree().Select(Group(form, "A"));
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Editing().RemoveSelectActionExecute();
    QVERIFY(Group(form, "A") == nullptr);
    QCOMPARE(ChildTexts(root), QStringList({"B"}));
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        QCOMPARE(root->Data()->Nodes().size(), std::size_t(1));
    }
    // Of four objects a1 and s1 went with A and its subgroup, which leaves b1 and b2.
    QCOMPARE(ObjectRegistry->Count(), 2);
    QVERIFY(IsFreePort(801) && IsFreePort(802));
    QVERIFY(console.engine.Modified());
    // No row refers to what was freed.
    QCOMPARE(TableCaptions(form), QStringList({"\\\\B\\", "b1", "b2"}));

    // An object row of the table, once monitored.
    console.engine.SetModified(false);
    QVERIFY(SelectRow(form, "b1"));
    // The second tab makes the selected object the monitored one. That gives the form a pointer of
    // its own to b1, which the removal has to clear.
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(1);
    QCOMPARE(form.MonitoredObject(), b1);
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    form.Editing().RemoveSelectActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 1);
    QCOMPARE(ListNames(Group(form, "B")), QStringList({"b2"}));
    QVERIFY(IsFreePort(803));
    // The form must let go of the object together with the registry, or its next refresh would
    // read through a dangling pointer. From the removal on, b1 in this test is no longer a pointer
    // to use.
    QVERIFY(form.MonitoredObject() == nullptr);
    QVERIFY(console.engine.Modified());

    // The parent row removes nothing, but the project counts as changed.
    console.engine.SetModified(false);
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(Group(form, "B"));
    QVERIFY(SelectRow(form, "[..]"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    form.Editing().RemoveSelectActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 1);
    QVERIFY(console.engine.Modified());

    // With AutoSave on the removal is saved at once.
    const QString plant = console.folder.File("plant.orv");
    // The file name has to be set before the removal, since with AutoSave on the command saves by
    // itself and writes to this path.
    console.engine.SetFileName(plant.toStdString());
    console.engine.SetAutoSave(true);
    QVERIFY(SelectRow(form, "b2"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    form.Editing().RemoveSelectActionExecute();
    // Modified was true after the step before and the removal changes the project again, so a
    // false value here can come from the save alone. The file on disk confirms it.
    QVERIFY(!console.engine.Modified());
    QVERIFY(QFile::exists(plant));
    QCOMPARE(ObjectRegistry->Count(), 0);
}

// With the server running, the removal command leaves both a group in the tree and an object row
// in the table alone. The refusal is silent: no error, no dialog, and unlike the parent row's case
// the project does not count as changed.
void TreeEditingTest::removingIsRefusedWhileInUse() {
    Console console;
    // The engine gets its port before the window opens and the server starts, so that the start
    // cannot collide with a port in use on the machine.
    console.ListenOnAFreePort();
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    EnterAdminMode(console.engine);
    AddObject("\\\\A", "a1");
    console.engine.StartServer();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssRunning, 20000);
    form.ProjectTree().Select(Group(form, "A"));
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Editing().RemoveSelectActionExecute();
    QVERIFY(Group(form, "A") != nullptr);
    QVERIFY(SelectRow(form, "a1"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    form.Editing().RemoveSelectActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 1);
    QVERIFY(!console.engine.Modified());
    // Start and stop finish some time after the call, which is why the state is polled. The test
    // waits for the stop so that the console is not taken down under a running server.
    console.engine.StopServer();
    QTRY_COMPARE_WITH_TIMEOUT(console.engine.ServerState(), ssStopped, 20000);
}

// A selection remains in the tree and in the table when the focus moves on, so a selection alone
// must not decide what a command acts on. The test moves the focus to the journal, into an
// in-place editor, to the table and back to the tree, and runs the commands each time.
void TreeEditingTest::commandsActOnlyOnTheFocusedControl() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    AddObject("\\\\A", "a1");
    AddObject("\\\\A", "a2");
    TTreeNode* a = Group(form, "A");
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(a);
    QVERIFY(SelectRow(form, "a2"));
    // Looks at the group, its list and the Modified flag together. The flag matters because a
    // removal that finds nothing to remove can still mark the project as changed, as the parent
    // row does.
    auto untouched = [&] {
        return Group(form, "A") != nullptr && ListNames(Group(form, "A")) == QStringList({"a1", "a2"}) &&
               !console.engine.Modified();
    };

    // Neither the tree nor the table has the focus: the object row left
    // selected in the table is no choice of the operator's.
    form.Journal().ShowLogLine("line");
    QVERIFY(Focus(Part<LogListView>(form, "ListView2")));
    form.Editing().RemoveSelectActionExecute();
    QVERIFY(untouched());
    // An answer is armed although no dialog is expected: should one open, it is rejected and the
    // test fails at the check below instead of hanging in it.
    auto params = AnswerWhenOpen(Part<TfrmParamsObject>(form, "frmParamsObject"),
                                 [&] { Part<TfrmParamsObject>(form, "frmParamsObject")->reject(); });
    form.Editing().ParamsObjectActionExecute();
    // Waiting for due comes first, so that the helper has had its chance to find a dialog; only
    // then does a false answered mean that none opened.
    QTRY_VERIFY(params->due);
    QVERIFY(!params->answered);
    form.Rules().PopupMenu1Popup();
    QVERIFY(!Part<QAction>(form, "RemoveSelectAction")->isEnabled());
    QVERIFY(!Part<QAction>(form, "ParamsObjectAction")->isEnabled());

    // The tree's group in an in-place rename: the rules ran while the tree
    // had the focus, so F8 still reaches the command, which finds the focus
    // in the editor and removes nothing.
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Rules().PopupMenu1Popup();
    QVERIFY(Part<QAction>(form, "RemoveSelectAction")->isEnabled());
    // The editor opens as a child of the tree and takes the focus a moment later, hence the wait.
    // To the command the focus is then in a line edit and no longer in the tree.
    Part<QTreeWidget>(form, "TreeView1")->editItem(static_cast<TreeWidgetNode*>(a));
    QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    QVERIFY(untouched());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The focus has to be back in the tree before the next steps, which choose tree or table by
    // it. The editor's pointer is not kept, as the view disposes of it.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Part<QTreeWidget>(form, "TreeView1")));
    QVERIFY(untouched());

    // With the focus in the table its row goes, with the focus in the tree
    // its group.
    QVERIFY(SelectRow(form, "a2"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    // The tree still has A selected during this removal, yet a2 alone goes because the table has
    // the focus. The same command three lines further on, with the focus in the tree, takes the
    // whole group.
    form.Editing().RemoveSelectActionExecute();
    QCOMPARE(ListNames(a), QStringList({"a1"}));
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    form.Editing().RemoveSelectActionExecute();
    QVERIFY(Group(form, "A") == nullptr);
}

// Tries in-place renaming on tree nodes, object rows and group rows, first outside administrator
// mode and then in it. For each kind it separates three outcomes: accepted, refused silently, and
// refused with a message; the project may count as modified after the first alone.
void TreeEditingTest::renamingGroupsAndObjectsInPlace() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    // With AutoSave on, an accepted name would be saved at once and Modified would be false again,
    // so the checks below could not tell a change from a refusal.
    console.engine.SetAutoSave(false);
    AddObject("\\\\A", "a1");
    AddObject("\\\\B", "b1");
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto* table = Part<QTableView>(form, "ListView1");
    TreeWidgetNode* a = static_cast<TreeWidgetNode*>(Group(form, "A"));
    auto* root = static_cast<TreeWidgetNode*>(console.engine.RootNode());
    // The index is worked out anew at each use, because an accepted name sorts the level again and
    // moves the item to another row.
    auto node = [&](QTreeWidgetItem* item) { return tree->indexFromItem(item); };
    // Finds the first row with this caption. A caption that is not in the table gives row -1 and
    // no usable index, which is why steps that follow a rename first wait until the new caption is
    // there.
    auto row = [&](const QString& caption) {
        return form.TableModel()->index(static_cast<int>(TableCaptions(form).indexOf(caption)), 0);
    };
    // Gives the messages shown during the edit. An empty list means that nothing was shown, which
    // is true of an accepted name and of a silent refusal alike, so the callers compare the name
    // as well.
    auto errors = [&](QAbstractItemView* view, const QModelIndex& index, const QString& text) {
        return EditInPlaceShows(console, view, index, text);
    };
    // Whether F2 opens an editor (closed again with Escape).
    auto opens = [&](QAbstractItemView* view, const QModelIndex& index) {
        // The view deletes a closed editor in its own time. QPointer turns null when that happens,
        // so the wait below can ask about the editor without touching freed memory.
        QPointer<QLineEdit> editor = OpenEditor(view, index);
        if (editor == nullptr) return false;
        QTest::keyClick(editor, Qt::Key_Escape);
        return QTest::qWaitFor([&] { return editor.isNull() || !editor->isVisible(); }, 10000);
    };

    // Outside administrator mode no edit starts.
    QVERIFY(!opens(tree, node(a)));
    form.SetViewStyle(vfAll);
    QTRY_VERIFY(TableCaptions(form).contains("a1"));
    QVERIFY(!opens(table, row("a1")));
    EnterAdminMode(console.engine);
    QVERIFY(opens(tree, node(a)));
    QVERIFY(opens(tree, node(root)));
    QCOMPARE(root->text(0), QString("noname.orv"));

    // Refused texts keep the group's name and the project unchanged.
    for (const char* refused : {"", "   ", "A\\B"}) {
        // An empty text, blanks alone and a backslash are dropped without a message; the duplicate
        // tried next does produce one.
        QCOMPARE(errors(tree, node(a), QString::fromUtf8(refused)), QStringList());
        QCOMPARE(a->text(0), QString("A"));
    }
    QCOMPARE(errors(tree, node(a), "B"), QStringList({"error: Группа объектов с таким именем уже существует"}));
    QCOMPARE(a->text(0), QString("A"));
    // A character the project file cannot hold: refused with its message.
    const QString notInCodePage = "error: " + NotInCodePageMessage("✓");
    QCOMPARE(errors(tree, node(a), "A ✓"), QStringList({notInCodePage}));
    QCOMPARE(a->text(0), QString("A"));
    QVERIFY(!console.engine.Modified());

    // A new name: the group path of its objects follows, the level is
    // sorted again.
    QCOMPARE(errors(tree, node(a), " Zeta "), QStringList());
    QCOMPARE(a->text(0), QString("Zeta"));
    // The object was not touched itself: its path follows from the group it is in, so the rename
    // shows here at once, with the blanks around Zeta gone.
    QCOMPARE(Text(ObjectRegistry->Item(0)->GetPath()), QString("\\\\Zeta"));
    QCOMPARE(ChildTexts(console.engine.RootNode()), QStringList({"B", "Zeta"}));
    QVERIFY(console.engine.Modified());

    // The table: an object row takes the name without its blanks; a name
    // the object refuses shows its message and changes nothing.
    console.engine.SetModified(false);
    QTRY_VERIFY(TableCaptions(form).contains("a1"));
    QCOMPARE(errors(table, row("a1"), "  pump  "), QStringList());
    QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("pump"));
    QVERIFY(console.engine.Modified());
    console.engine.SetModified(false);
    QTRY_VERIFY(TableCaptions(form).contains("pump"));
    for (const char* refused : {"", "a\\b"}) {
        // Both texts leave the name as it was without a message. The three blanks tried after the
        // loop are different: for an object they give an error, while for a group they were
        // dropped silently.
        QCOMPARE(errors(table, row("pump"), QString::fromUtf8(refused)), QStringList());
        QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("pump"));
    }
    QCOMPARE(errors(table, row("pump"), "   "),
             QStringList({"error: Недопустимые символы в строке имени объекта"}));
    QCOMPARE(errors(table, row("pump"), "pump ✓"), QStringList({notInCodePage}));
    QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("pump"));
    QVERIFY(!console.engine.Modified());

    // Which rows may be edited: in the list views object rows only; in the
    // selected view every row but the parent row.
    QVERIFY(!opens(table, row("\\\\B\\")));
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(a);
    QTRY_COMPARE(TableCaptions(form), QStringList({"[..]", "pump"}));
    // Row 0 is the parent row, which belongs to no item that could be renamed; row 1 is the object
    // and opens an editor.
    QVERIFY(!opens(table, form.TableModel()->index(0, 0)));
    QVERIFY(opens(table, form.TableModel()->index(1, 0)));
    form.ProjectTree().Select(console.engine.RootNode());
    // The root's list keeps its order until the next load.
    QTRY_COMPARE(TableCaptions(form), QStringList({"Zeta", "B"}));
    // Row 1 is group B, as the table still shows the root's list in order of creation, with the
    // former A first. After the rename the tree is sorted to Beta, Zeta while the table keeps Beta
    // in row 1, so a row number must not be carried over from one to the other.
    QCOMPARE(errors(table, form.TableModel()->index(1, 0), "Beta"), QStringList());
    QCOMPARE(ChildTexts(console.engine.RootNode()), QStringList({"Beta", "Zeta"}));
    QCOMPARE(form.TableModel()->At(1).caption, QString("Beta"));
    QVERIFY(console.engine.Modified());
}

// Sends real keys and clicks through the views instead of calling the editing code: F2 from
// different cells, Enter, a click elsewhere and Escape.
void TreeEditingTest::inPlaceEditThroughTheViews() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    AddObject("\\\\A", "a1");
    TreeWidgetNode* a = static_cast<TreeWidgetNode*>(Group(form, "A"));
    // EditInPlace answers whether an editor opened and was ended, not whether the text was
    // accepted: it is true for X\Y below too. The name has to be compared separately.
    QVERIFY(
        EditInPlace(Part<QTreeWidget>(form, "TreeView1"), Part<QTreeWidget>(form, "TreeView1")->indexFromItem(a), "Alpha"));
    QCOMPARE(a->text(0), QString("Alpha"));
    // A refused text never reaches the tree.
    QVERIFY(
        EditInPlace(Part<QTreeWidget>(form, "TreeView1"), Part<QTreeWidget>(form, "TreeView1")->indexFromItem(a), "X\\Y"));
    QCOMPARE(a->text(0), QString("Alpha"));

    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "a1"));
    QVERIFY(EditInPlace(Part<QTableView>(form, "ListView1"), form.TableModel()->index(form.SelectedRow(), 0), "pump"));
    QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("pump"));
    // F2 edits the name from any cell of the row.
    for (int column : {3, 8, 0}) {
        // The column is part of the name, so the rounds give pump3, pump8 and pump0 and no round
        // can pass on the name left by the one before. The editor must open on that earlier name,
        // even when the current cell belongs to another column.
        const QString name = QStringLiteral("pump%1").arg(column);
        QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
        Part<QTableView>(form, "ListView1")->setCurrentIndex(form.TableModel()->index(form.SelectedRow(), column));
        QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_F2);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QCOMPARE(editor->text(), Text(ObjectRegistry->Item(0)->Name()));
        editor->setText(name);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(Text(ObjectRegistry->Item(0)->Name()), name);
    }
    // A click elsewhere ends the edit with its text too; Escape drops it.
    for (bool click : {true, false}) {
        QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
        QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_F2);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        // The click comes first and leaves the name clicked. The Escape round then types escaped
        // and expects clicked still, so the two rounds cannot change places.
        editor->setText(click ? "clicked" : "escaped");
        if (click)
            QTest::mouseClick(Part<QTreeWidget>(form, "TreeView1")->viewport(), Qt::LeftButton);
        else
            QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) == nullptr);
        // After Escape there is no change to wait for. The pause lets a late commit arrive, which
        // the comparison would otherwise miss.
        QTest::qWait(50);
        QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("clicked"));
    }
    // Outside administrator mode no editor opens.
    console.engine.CheckAdminPassword(std::string());
    QVERIFY(!EditInPlace(Part<QTableView>(form, "ListView1"), form.TableModel()->index(form.SelectedRow(), 0), "x"));
    QVERIFY(!EditInPlace(Part<QTreeWidget>(form, "TreeView1"), Part<QTreeWidget>(form, "TreeView1")->indexFromItem(a), "x"));
}

void TreeEditingTest::typedTextOutlivesChangesOfTheItem_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("a group in the tree") << "tree";
    QTest::newRow("a group row of the table") << "group row";
    QTest::newRow("an object row of the table") << "object row";
}

// Keeps an editor open with typed text while the item and its surroundings change, refreshing the
// display after each change. The editor has to stay visible with its text and the focus, and the
// name has to reach the edited item and no other.
void TreeEditingTest::typedTextOutlivesChangesOfTheItem() {
    QFETCH(QString, where);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    TTreeNodeData* a1 = AddObject("\\\\A", "a1");
    AddObject("\\\\A\\Sub", "s1");
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto* table = Part<QTableView>(form, "ListView1");
    auto* a = static_cast<TreeWidgetNode*>(Group(form, "A"));
    QAbstractItemView* view = tree;
    QModelIndex index = tree->indexFromItem(a);
    if (where == "tree") {
        form.SetViewStyle(vfSelected);
    } else if (where == "group row") {
        form.SetViewStyle(vfSelected);
        form.ProjectTree().Select(console.engine.RootNode());
        QVERIFY(SelectRow(form, "A"));
        view = table;
        index = form.TableModel()->index(form.SelectedRow(), 0);
    } else {
        form.SetViewStyle(vfAll);
        QVERIFY(SelectRow(form, "a1"));
        view = table;
        index = form.TableModel()->index(form.SelectedRow(), 0);
    }
    // The text is followed through a QPointer, so that an editor closed by a refresh shows up as
    // null in the checks and not as a crash.
    QPointer<QLineEdit> editor = OpenEditor(view, index);
    QVERIFY(editor != nullptr);
    editor->selectAll();
    Type(editor, "Alpha");
    QCOMPARE(editor->text(), QString("Alpha"));

    // The item and what is around it change while the operator types, a
    // refresh after each change.
    StandInContext link;
    int added = 0;
    // The list runs three times over. Three of the changes are toggles (expansion, state image and
    // link), so the rounds take them both ways. Three being odd, the link ends up set, which is
    // why it is cleared after the loop.
    const std::vector<std::function<void()>> changes = {
        // The chosen group takes the open image at the refresh.
        [] {},
        [&] { a->setExpanded(!a->isExpanded()); },
        [&] { form.ProjectTree().SetStateIndex(a, a->StateIndex() == siGroup ? siGroupOpen : siGroup); },
        [&] {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            a1->Links.Internal = a1->Links.Internal == nullptr ? &link : nullptr;
        },
        // Neighbours: an object beside a1, groups beside A, a row above.
        [&] {
            // The counter keeps the names apart between rounds: a01, a02 and a03 join group A, and
            // groups 01, 02 and 03 appear at the top. Those groups sort before A, so the edited
            // item is pushed down while its editor is open.
            ++added;
            AddObject("\\\\A", "a0" + std::to_string(added));
            AddObject("\\\\0" + std::to_string(added), "z");
            form.ProjectTree().Sort();
        },
        // Any other change of the edited item's data.
        [&] {
            // The index taken at the start may be out of date by now, so the item is found under
            // the centre of its editor, whose geometry is in the viewport's coordinates. On
            // dataChanged for an edited cell Qt's views load the editor from the model again,
            // which would put the old name over the typed one.
            const QModelIndex edited = view->indexAt(editor->geometry().center());
            emit view->model()->dataChanged(edited, edited);
        },
    };
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            changes[i]();
            form.RefreshDisplay();
            QVERIFY2(!editor.isNull() && editor->isVisible(), qPrintable(QString("change %1").arg(i)));
            QVERIFY2(editor->text() == QString("Alpha"),
                     qPrintable(QString("change %1: \"%2\"").arg(i).arg(editor->text())));
        }
    }
    {
        // The link is a local declared after the console and so destroyed before it. It is taken
        // out of the object here so that the object is not left pointing at it.
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        a1->Links.Internal = nullptr;
    }
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor.data()));
    // One more key goes in behind the typed text without a new click or selection. Alpha2 shows
    // that the cursor and the text survived all the changes; a reselected text would have given
    // just 2.
    Type(editor, "2");
    QTest::keyClick(editor, Qt::Key_Return);
    if (where == "object row") {
        QTRY_COMPARE(Text(a1->Name()), QString("Alpha2"));
        QCOMPARE(a->text(0), QString("A"));
    } else {
        QTRY_COMPARE(a->text(0), QString("Alpha2"));
        QCOMPARE(Text(a1->Name()), QString("a1"));
    }
    QVERIFY(console.engine.Modified());
}

// Names far longer than the 1024 characters that are shown must be cut in the display alone. The
// danger is in editing: an editor filled with the cut text would write it back on Enter and lose
// the rest of the name, so the editors, the dialog and the saved file are all checked.
void TreeEditingTest::aLongNameIsShownCutAndKeptWhole() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    // The saved project is searched for plain text further down, so it is written in the form that
    // can be read directly.
    console.engine.ProjectFile().SetWriteWithZ(false);
    const std::string group(5000, 'G');
    const std::string name(3000, 'o');
    TTreeNodeData* object = AddObject("\\\\" + group, name);
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto* table = Part<QTableView>(form, "ListView1");
    auto* node = static_cast<TreeWidgetNode*>(Group(form, group));
    QVERIFY(node != nullptr);
    const QChar ellipsis(0x2026);

    // The tree draws 1024 characters of the name.
    const QModelIndex nodeIndex = tree->indexFromItem(node);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    // The delegate's width includes margins besides the text, so it is bounded and not compared
    // exactly: 1024 characters must lie between the widths of 1000 and 1100. All 5000 would be far
    // beyond the upper bound.
    const int width = tree->itemDelegateForIndex(nodeIndex)->sizeHint(option, nodeIndex).width();
    QVERIFY2(width > option.fontMetrics.horizontalAdvance(QString(1000, 'G')), qPrintable(QString::number(width)));
    QVERIFY2(width < option.fontMetrics.horizontalAdvance(QString(1100, 'G')), qPrintable(QString::number(width)));
    // So does the table: the group row, its path, the object row; an editor
    // is given the whole text.
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(console.engine.RootNode());
    form.RefreshDisplay();
    QCOMPARE(form.TableModel()->Count(), 1);
    // The two roles part here: the display role gives 1024 characters and the ellipsis, the edit
    // role all 5000. Code that needs the real name must not take it from the display role.
    QCOMPARE(form.TableModel()->index(0, 0).data(Qt::DisplayRole).toString(), QString(1024, 'G') + ellipsis);
    QCOMPARE(form.TableModel()->index(0, 0).data(Qt::EditRole).toString(), QString::fromStdString(group));
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        object->SetComment(std::string(2000, 'c'));
    }
    form.SetViewStyle(vfAll);
    form.RefreshDisplay();
    QCOMPARE(form.TableModel()->Count(), 2);
    QCOMPARE(form.TableModel()->index(1, 8).data(Qt::DisplayRole).toString(), QString(1024, 'c') + ellipsis);
    // The limit counts the whole caption: two backslashes and 1022 letters make 1024, followed by
    // the ellipsis.
    QCOMPARE(form.TableModel()->index(0, 0).data(Qt::DisplayRole).toString(),
             QString("\\\\") + QString(1022, 'G') + ellipsis);
    QCOMPARE(form.TableModel()->index(1, 0).data(Qt::DisplayRole).toString(), QString(1024, 'o') + ellipsis);
    QCOMPARE(form.TableModel()->index(1, 0).data(Qt::EditRole).toString(), QString::fromStdString(name));

    // An editor on a cut name starts empty, the cut name greyed in it: Enter
    // or Escape keeps the whole name, a typed name replaces it.
    for (Qt::Key end : {Qt::Key_Return, Qt::Key_Escape}) {
        QPointer<QLineEdit> editor = OpenEditor(tree, nodeIndex);
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), QString());
        QCOMPARE(editor->placeholderText(), QString(1024, 'G') + ellipsis);
        // Enter on the untouched empty editor must not be taken as an empty name, and Escape must
        // drop the edit; both leave all 5000 characters in the node.
        QTest::keyClick(editor, end);
        QTRY_VERIFY(editor.isNull() || !editor->isVisible());
        QCOMPARE(node->Text(), group);
    }
    // The row holds its caption as shown.
    QVERIFY(SelectRow(form, QString(1024, 'o') + ellipsis));
    QPointer<QLineEdit> editor = OpenEditor(table, form.TableModel()->index(form.SelectedRow(), 0));
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QString());
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(editor.isNull() || !editor->isVisible());
    QCOMPARE(object->Name(), name);
    // So does the rename dialog's edit line, where OK does nothing.
    auto* dialog = Part<TfrmNewDirectory>(form, "frmNewDirectory");
    form.ProjectTree().Select(node);
    QVERIFY(Focus(tree));
    auto renamed = AnswerWhenOpen(dialog, [&] {
        QCOMPARE(dialog->LabeledEdit1->text(), QString());
        QCOMPARE(dialog->LabeledEdit1->placeholderText(), QString(1024, 'G') + ellipsis);
        dialog->Button1Click();
        QVERIFY(dialog->isVisible());
        // OK with an empty line has left the dialog open, so it is closed here; otherwise the
        // command would go on waiting.
        dialog->reject();
    });
    form.Editing().RenameTreeNodeNameActionExecute();
    QVERIFY(renamed->answered);
    // The same dialog also asks for the names of new groups, so the greyed name must not remain in
    // it for the next use.
    QCOMPARE(dialog->LabeledEdit1->placeholderText(), QString());
    QCOMPARE(node->Text(), group);
    QVERIFY(!console.engine.Modified());

    // The project keeps the whole names.
    console.engine.SetModified(true);
    QVERIFY(console.engine.Save());
    QFile file(console.folder.File("noname.orv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // The line break directly after the name is part of the search, so a cut name or one with an
    // ellipsis would not match.
    QVERIFY(saved.contains(QByteArray::fromStdString("Path=\\\\" + group + "\r\n")));
    QVERIFY(saved.contains(QByteArray::fromStdString("Name=" + name + "\r\n")));

    // A typed name replaces the cut one whole.
    QVERIFY(EditInPlace(tree, nodeIndex, "Short"));
    QCOMPARE(node->Text(), std::string("Short"));
    QVERIFY(Group(form, "Short") != nullptr);
}

void TreeEditingTest::eachEditorOpensOnItsItemsPresentName_data() {
    QTest::addColumn<QString>("gone");  // how the edited group goes while typed into
    QTest::newRow("its node deleted") << "node";
    QTest::newRow("the tree emptied") << "tree";
}

// Opens editors one after another on different groups, with renames and removals in between. Text
// typed for one group must neither show up in the next editor nor be stored under another group.
void TreeEditingTest::eachEditorOpensOnItsItemsPresentName() {
    QFETCH(QString, gone);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    form.SetViewStyle(vfSelected);
    AddObject("\\\\A", "a1");
    AddObject("\\\\A\\Sub", "s1");
    AddObject("\\\\Beta", "b1");
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto* a = static_cast<TreeWidgetNode*>(Group(form, "A"));
    auto* sub = static_cast<TreeWidgetNode*>(Group(form, "A\\Sub"));
    auto* beta = static_cast<TreeWidgetNode*>(Group(form, "Beta"));
    QVERIFY(a != nullptr && sub != nullptr && beta != nullptr);
    // Sub has to be visible in the tree for its editor to open later.
    a->setExpanded(true);

    // Typed into, left with Escape; the group renamed meanwhile: the next
    // editor shows the present name, not the one typed or the old one.
    QPointer<QLineEdit> editor = OpenEditor(tree, tree->indexFromItem(a));
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QString("A"));
    editor->selectAll();
    Type(editor, "Typed");
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(editor.isNull() || !editor->isVisible());
    // The rename goes straight to the tree, past any editor. An editor that kept the text of its
    // last use would now show Typed or A instead of Alpha.
    form.ProjectTree().SetText(a, "Alpha");
    form.RefreshDisplay();
    editor = OpenEditor(tree, tree->indexFromItem(a));
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QString("Alpha"));
    // Another item next, at once: its own name.
    QTest::keyClick(editor, Qt::Key_Escape);
    QPointer<QLineEdit> next = OpenEditor(tree, tree->indexFromItem(beta));
    QVERIFY(next != nullptr);
    QCOMPARE(next->text(), QString("Beta"));
    QTest::keyClick(next, Qt::Key_Escape);
    QTRY_VERIFY(next.isNull() || !next->isVisible());
    QCOMPARE(a->text(0), QString("Alpha"));
    QCOMPARE(beta->text(0), QString("Beta"));

    // The edited group goes while typed into: the editor goes with it and
    // its text reaches no other item.
    editor = OpenEditor(tree, tree->indexFromItem(sub));
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QString("Sub"));
    editor->selectAll();
    Type(editor, "Zed");
    if (gone == "node") {
        // Deleting a tree item takes it out of its parent, and the view is left with an open
        // editor whose item is gone. The pointer sub is dangling from here on and is not used
        // again.
        delete static_cast<QTreeWidgetItem*>(sub);
    } else {
        console.engine.ClearTree();
    }
    form.RefreshDisplay();
    QTRY_VERIFY(editor.isNull() || !editor->isVisible());
    QStringList texts;
    // All remaining captions are gathered, because text committed to a wrong row could have landed
    // on any group.
    form.ProjectTree().ForEach([&](TreeWidgetNode* node) { texts << node->text(0); });
    QVERIFY2(!texts.contains("Zed"), qPrintable(texts.join(",")));
    QVERIFY(!console.engine.Modified());
    // The pointers a and beta went with the emptied tree, so the last part can run just for the
    // row where one node was deleted.
    if (gone == "tree") return;
    // The next editor, on the group above, shows and takes its own name.
    QVERIFY(EditInPlace(tree, tree->indexFromItem(a), "Apex"));
    QCOMPARE(a->text(0), QString("Apex"));
    QCOMPARE(beta->text(0), QString("Beta"));
}

// The view used here lists objects that have a link, with the row of their group, so rows come and
// go as links are set and cut. It starts with the group, a1 and a2; a2 is the edited one, and each
// row changes what is around it or removes it.
void TreeEditingTest::aRefreshNeverEndsAnInPlaceEdit_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("rows");  // the table after the refresh
    QTest::addColumn<bool>("editorStays");
    QTest::newRow("a row removed above") << "removed above" << QStringList({"\\\\A\\", "a2"}) << true;
    QTest::newRow("a row inserted above") << "inserted above" << QStringList({"\\\\A\\", "a0", "a1", "a2"})
                                          << true;
    QTest::newRow("rows reordered") << "reordered" << QStringList({"\\\\A\\", "a2", "a1"}) << true;
    QTest::newRow("the edited row removed") << "edited removed" << QStringList({"\\\\A\\", "a1"}) << false;
}

void TreeEditingTest::aRefreshNeverEndsAnInPlaceEdit() {
    QFETCH(QString, change);
    QFETCH(QStringList, rows);
    QFETCH(bool, editorStays);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    TTreeNodeData* a0 = AddObject("\\\\A", "a0");
    TTreeNodeData* a1 = AddObject("\\\\A", "a1");
    TTreeNodeData* a2 = AddObject("\\\\A", "a2");
    StandInContext links[3];
    // Sets or clears the internal link under the registry's lock. Null takes the object's row out
    // of the view at the next refresh.
    auto link = [](TTreeNodeData* object, StandInContext* context) {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        object->Links.Internal = context;
    };
    link(a1, &links[1]);
    link(a2, &links[2]);
    form.SetViewStyle(vfAny);
    QTRY_COMPARE(TableCaptions(form), QStringList({"\\\\A\\", "a1", "a2"}));

    // F2 on the lower row, "PART" typed, no Enter.
    auto* table = Part<QTableView>(form, "ListView1");
    QVERIFY(SelectRow(form, "a2"));
    QVERIFY(Focus(table));
    QTest::keyClick(table, Qt::Key_F2);
    QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr);
    // The editor is caught through the focus, because it was opened by a key press and not by a
    // helper that would return it.
    QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    editor->selectAll();
    QTest::keyClicks(editor, "PART");

    if (change == "removed above") link(a1, nullptr);
    if (change == "inserted above") link(a0, &links[0]);
    if (change == "edited removed") link(a2, nullptr);
    if (change == "reordered") {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        // Comparing y with x turns the order round: a0, a1, a2 becomes a2, a1, a0. As a0 has no
        // link, the table shows a2 above a1, and the edited row moves from the last place to the
        // middle one.
        a2->GroupNode()->Data()->Sort(
            [](const TTreeNodeData* x, const TTreeNodeData* y) { return y->Name().compare(x->Name()); });
    }
    form.RefreshDisplay();
    QCOMPARE(TableCaptions(form), rows);
    // PART has been typed but not confirmed. A refresh that closed the editor by committing it
    // would show up here as a changed name.
    QCOMPARE(Text(a2->Name()), QString("a2"));
    QVERIFY(!console.engine.Modified());
    auto* params = Part<TfrmParamsObject>(form, "frmParamsObject");
    if (!editorStays) {
        // Cancelled, its text dropped.
        QTRY_VERIFY(editor.isNull() || !editor->isVisible());
        // A commit delayed to the event loop would arrive within this pause and change the name
        // after all.
        QTest::qWait(50);
        QCOMPARE(Text(a2->Name()), QString("a2"));
        QVERIFY(!console.engine.Modified());
        return;
    }
    // The editor is still open, on the row of its object, with its text.
    QVERIFY(!editor.isNull());
    QVERIFY(editor->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor.data()));
    QCOMPARE(editor->text(), QString("PART"));
    // Being open is not enough: the editor must lie over the row of its object after the rows have
    // moved. The row is found from the editor's position, and the view may lay itself out a little
    // later, hence the retry.
    QTRY_VERIFY(form.TableModel()->ObjectAt(table->indexAt(editor->geometry().center()).row()) == a2);
    // The next keys go to it; Enter ends it, and opens no dialog.
    QTest::keyClicks(QApplication::focusWidget(), "X");
    // Enter on a table row opens the parameters dialog when nothing is being edited. If the editor
    // had lost the focus, this key would open that dialog and the name would stay as it was.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(Text(a2->Name()), QString("PARTX"));
    QCOMPARE(Text(a1->Name()), QString("a1"));
    QVERIFY(!params->isVisible());
    QVERIFY(console.engine.Modified());
    link(a0, nullptr);
    link(a1, nullptr);
    link(a2, nullptr);
}

// Renaming the root node renames the project's file. The steps cover the file on disk, the
// engine's file name, the root's caption and the Modified flag, then the refusals, and finally a
// project that has no file yet.
void TreeEditingTest::renamingTheProjectFile() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    console.engine.SetModified(true);
    QVERIFY(console.engine.Save());
    const QString noname = console.folder.File("noname.orv");
    QVERIFY(QFile::exists(noname));
    auto* root = static_cast<TreeWidgetNode*>(console.engine.RootNode());

    struct Step {
        const char* typed;
        const char* file;  // the project's file afterwards
    };
    // Each step starts from the file the step before left. A text without the extension gets it,
    // so Station.txt becomes Station.txt.orv; an extension in capitals is accepted as it is; an
    // empty text goes back to noname.orv.
    const Step steps[] = {
        {"Station", "Station.orv"},
        {"Station.orv", "Station.orv"},
        {"Station.ORV", "Station.ORV"},
        {"Station.txt", "Station.txt.orv"},
        {"", "noname.orv"},
    };
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    auto rename = [&](const QString& text) { return EditInPlaceShows(console, tree, tree->indexFromItem(root), text); };
    QString previous = noname;
    for (const Step& step : steps) {
        // Cleared before each step so that the flag tells about this rename alone. The second step
        // types the name the file already has and is the one that must leave it false.
        console.engine.SetModified(false);
        QCOMPARE(rename(QString::fromUtf8(step.typed)), QStringList());
        const QString expected = console.folder.File(QString::fromUtf8(step.file));
        QCOMPARE(QString::fromStdString(console.engine.FileName()), expected);
        QCOMPARE(root->text(0), QString::fromUtf8(step.file));
        QVERIFY2(QFile::exists(expected), step.typed);
        // Its present name changes nothing at all.
        QCOMPARE(console.engine.Modified(), expected != previous);
        // The old file must be gone, so the rename is a move and not a copy. The step from
        // Station.orv to Station.ORV needs a file system that distinguishes case.
        if (expected != previous) QVERIFY(!QFile::exists(previous));
        previous = expected;
    }

    // Never onto another file: refused with a message, nothing moves.
    const QString other = console.folder.File("other.orv");
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("other");
    }
    // The typed text gets the extension and so means other.orv, which exists. The project is at
    // noname.orv here, where the last step left it, and must remain there; the other file's
    // content is read back to show that it was not overwritten.
    const QStringList exists = rename("other");
    QCOMPARE(exists.size(), 1);
    QVERIFY2(exists[0].startsWith("error: ") && exists[0].contains("уже существует"), qPrintable(exists[0]));
    QCOMPARE(QString::fromStdString(console.engine.FileName()), noname);
    QVERIFY(QFile::exists(noname));
    QFile file(other);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("other"));
    // Nor under a name the settings file cannot hold.
    QCOMPARE(rename("Станция ✓"), QStringList({"error: " + NotInCodePageMessage("✓")}));
    QCOMPARE(QString::fromStdString(console.engine.FileName()), noname);
    // Nor into another folder.
    const QStringList folder = rename("../x");
    QCOMPARE(folder.size(), 1);
    QVERIFY2(folder[0].startsWith("error: "), qPrintable(folder[0]));
    QCOMPARE(QString::fromStdString(console.engine.FileName()), noname);

    // A project never saved takes the new name; the next save writes it.
    console.engine.SetFileName(console.folder.File("fresh.orv").toStdString());
    // There is no fresh.orv on disk and so nothing to move: the engine just takes the new name and
    // marks the project as modified, and the save that follows creates Later.orv.
    QCOMPARE(rename("Later"), QStringList());
    QCOMPARE(QString::fromStdString(console.engine.FileName()), console.folder.File("Later.orv"));
    QVERIFY(console.engine.Modified());
    QVERIFY(console.engine.Save());
    QVERIFY(QFile::exists(console.folder.File("Later.orv")));
}

// The rename command borrows the dialog for new groups and changes its caption and label for the
// time it is open. A group, an object row and a cancelled rename are taken through it, and the
// dialog has to look as before afterwards.
void TreeEditingTest::renamingThroughTheDialog() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    EnterAdminMode(console.engine);
    console.engine.ProjectFile().SetWriteWithZ(false);
    const QString plant = console.folder.File("plant.orv");
    console.engine.SetFileName(plant.toStdString());
    AddObject("\\\\Old", "o1");
    // Both texts are remembered before the first rename, so that the comparison is with the
    // dialog's own texts and not with fixed ones.
    const QString caption = Part<TfrmNewDirectory>(form, "frmNewDirectory")->windowTitle();
    const QString label = Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabelText();

    // A group, with AutoSave on: the saved project holds the new name.
    form.ProjectTree().Select(Group(form, "Old"));
    QVERIFY(Focus(Part<QTreeWidget>(form, "TreeView1")));
    auto group = AnswerWhenOpen(Part<TfrmNewDirectory>(form, "frmNewDirectory"), [&] {
        QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->windowTitle(), QString("Переименовать"));
        QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabelText(), QString());
        QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->text(), QString("Old"));
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->setText("Renamed");
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->Button1Click();
    });
    form.Editing().RenameTreeNodeNameActionExecute();
    QVERIFY(group->answered);
    QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->windowTitle(), caption);
    QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabelText(), label);
    QVERIFY(Group(form, "Renamed") != nullptr);
    // Nothing in this test calls Save, so the file can exist and hold the new path only through
    // the automatic save after the rename.
    QFile file(plant);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Path=\\\\Renamed"));

    // An object row of the table.
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "o1"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    auto object = AnswerWhenOpen(Part<TfrmNewDirectory>(form, "frmNewDirectory"), [&] {
        QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->text(), QString("o1"));
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->LabeledEdit1->setText("  o2 ");
        Part<TfrmNewDirectory>(form, "frmNewDirectory")->Button1Click();
    });
    form.Editing().RenameTreeNodeNameActionExecute();
    QVERIFY(object->answered);
    QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("o2"));

    // Cancelled: nothing changes, and the dialog gets its caption back.
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    auto cancel = AnswerWhenOpen(Part<TfrmNewDirectory>(form, "frmNewDirectory"),
                                 [&] { Part<TfrmNewDirectory>(form, "frmNewDirectory")->reject(); });
    form.Editing().RenameTreeNodeNameActionExecute();
    QVERIFY(cancel->answered);
    QCOMPARE(Text(ObjectRegistry->Item(0)->Name()), QString("o2"));
    // The texts must be restored on the way out of a cancelled dialog as well; otherwise the next
    // new group would be asked for under the caption for renaming.
    QCOMPARE(Part<TfrmNewDirectory>(form, "frmNewDirectory")->windowTitle(), caption);
}

void TreeEditingTest::aDialogKeepsItsObjectFromTheHousekeeping_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("parameters") << "frmParamsObject";
    QTest::newRow("rename") << "frmNewDirectory";
}

// The housekeeping pass frees unknown objects that have no link. An open dialog holds such an
// object too, so a pass that runs in the meantime has to spare it and a later one has to free it;
// the parameters and the rename dialog are both tried.
void TreeEditingTest::aDialogKeepsItsObjectFromTheHousekeeping() {
    QFETCH(QString, dialog);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    // Linked until the dialog is open, so that no pass frees it before.
    StandInContext link;
    TTreeNodeData* stranger = AddObject(console.engine.UnknownObjectPath(), "stranger");
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        stranger->Links.Internal = &link;
    }
    QVERIFY(stranger->Unknown());
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "stranger"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    // Compares addresses in the registry's list and does not look into the object, so it can still
    // be called once the object has been freed.
    auto registered = [stranger] {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        const auto& items = ObjectRegistry->Items();
        return std::find(items.begin(), items.end(), stranger) != items.end();
    };
    bool kept = false;
    auto answer = AnswerWhenOpen(Part<QDialog>(form, qPrintable(dialog)), [&] {
        {
            // The link is cut while the dialog is open, so in the pass that follows nothing but
            // the dialog can protect the object.
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            stranger->Links.Internal = nullptr;
        }
        form.Editing().RemoveIdleUnknownObjects();
        // The result is stored and checked after the command, since at that point the dialog has
        // closed and the test itself can fail in the ordinary way.
        kept = registered();
    });
    if (dialog == "frmParamsObject")
        form.Editing().ParamsObjectActionExecute();
    else
        form.Editing().RenameTreeNodeNameActionExecute();
    QVERIFY(answer->answered);
    QVERIFY(kept);
    // Once the dialog has gone, a pass frees it and its row goes.
    form.Editing().RemoveIdleUnknownObjects();
    QVERIFY(!registered());
    QVERIFY(!TableCaptions(form).contains("stranger"));
}

// Gives the test program its main function with a QApplication, which the widgets need. The class
// with Q_OBJECT is defined in this source file, so moc's code is included below it, where the
// class is known.
QTEST_MAIN(TreeEditingTest)
#include "tree_editing_test.moc"
