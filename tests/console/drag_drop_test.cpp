/*
 * Checks what dragging an object's table row and clicking with the mouse do in the console window.
 * Each test opens its own console, adds objects to groups, selects a row and sends drag or mouse
 * events to the viewports of the tree and the table. Results are then read from the group lists,
 * the table captions and the engine's modified flag. The table refreshes some time after the
 * objects change, so a test waits for a row before it aims at it. Objects' links and the port
 * lists are touched only under their locks.
 */
#include "editing_fixture.h"
#include "modal_answer.h"
#include "server/console/object_params_dialog.h"
#include "server/console/server_params_dialog.h"
#include "server/engine/orv_project_file.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QMimeData>
#include <QTest>

using namespace orvalis;
using namespace orvalis::test;

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// A drag of the table's selected row, as the table starts it, delivered to
// a view's viewport at `position`: enter, move, then drop when the move was
// accepted. Returns whether the move was accepted.
bool DragTo(QWidget* viewport, const QPoint& position) {
    // The events keep only a pointer to this data, so it has to outlive all three of them;
    // sendEvent returns after delivery, which makes a local enough.
    QMimeData data;
    // The payload is the same "0" for every drag, whichever row is meant. The object that moves is
    // therefore decided by the row selected beforehand, and callers run SelectRow first.
    data.setData(QString::fromLatin1(ObjectTableModel::kDragFormat), "0");
    QDragEnterEvent enter(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // A refused move ends the drag without a drop event, as Qt does for a real mouse. The result
    // speaks of the move only, so callers check the lists to learn what the drop did.
    if (!move.isAccepted()) return false;
    QDropEvent drop(QPointF(position), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return true;
}

// Where a tree node is drawn in the tree's viewport, its parents opened.
QPoint NodePoint(TSDIAppForm& form, TTreeNode* node) {
    // The cast holds only for nodes of the window's own tree, and `node` must not be null, which
    // Group returns for an unknown path.
    auto* item = static_cast<TreeWidgetNode*>(node);
    auto* tree = Part<QTreeWidget>(form, "TreeView1");
    // An item under a collapsed parent has no rectangle, so each ancestor is opened, up to the
    // top-level item whose parent is null. The node itself keeps its state.
    for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent())
        parent->setExpanded(true);
    // Scrolling comes before the rectangle is read, because the rectangle is relative to the
    // viewport and moves with it.
    tree->scrollToItem(item);
    return tree->visualItemRect(item).center();
}

// Where the first table row with `caption` is drawn in the table's viewport.
QPoint RowPoint(TSDIAppForm& form, const QString& caption) {
    auto* table = Part<QTableView>(form, "ListView1");
    // The caption has to be in the model already: nothing here waits for the refresh as SelectRow
    // does, and a missing caption gives row -1, an invalid index.
    const QModelIndex index = form.TableModel()->index(static_cast<int>(TableCaptions(form).indexOf(caption)), 0);
    table->scrollTo(index);
    return table->visualRect(index).center();
}

// Item views take mouse and drag events on the viewport, and the points from NodePoint and
// RowPoint are in its coordinates.
QWidget* TreePort(TSDIAppForm& form) { return Part<QTreeWidget>(form, "TreeView1")->viewport(); }
QWidget* TablePort(TSDIAppForm& form) { return Part<QTableView>(form, "ListView1")->viewport(); }

}  // namespace

// QtTest runs the private slots as tests in the order declared here; the slot ending in _data is
// not a test but fills the rows for the one it is named after.
class DragDropTest : public QObject {
    Q_OBJECT
private slots:
    void dropTargetsAccepted_data();
    void dropTargetsAccepted();
    void droppingOntoTheTree();
    void droppingOntoTableRows();
    void unknownObjectsAndTheirGroup();
    void serverParametersAfterAnUnknownObjectIsDraggedOut();
    void dropsArriveThroughTheViews();
    void clicksAndDoubleClicks();
};

// Each row fills either `tree` or `row`, never both. An object's own group accepts it as a tree
// node, where the drop moves it to the end, but refuses it as a table row. "no admin" repeats
// "tree group" without administrator mode, so the mode alone makes the difference. A group row
// cannot be dragged at all.
void DragDropTest::dropTargetsAccepted_data() {
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("tree");  // target node, or empty
    QTest::addColumn<QString>("row");   // target row caption in vfAll, or empty
    QTest::addColumn<bool>("accepted");
    QTest::newRow("tree group") << true << "a1" << "B" << "" << true;
    QTest::newRow("tree own group") << true << "a1" << "A" << "" << true;
    QTest::newRow("tree root") << true << "a1" << "<root>" << "" << false;
    QTest::newRow("no admin") << false << "a1" << "B" << "" << false;
    QTest::newRow("own group row") << true << "a1" << "" << "\\\\A\\" << false;
    QTest::newRow("other group row") << true << "a1" << "" << "\\\\B\\" << true;
    QTest::newRow("object of own group") << true << "a1" << "" << "a2" << true;
    QTest::newRow("object itself") << true << "a1" << "" << "a1" << true;
    QTest::newRow("object of other group") << true << "a1" << "" << "b1" << true;
    QTest::newRow("group row dragged") << true << "\\\\A\\" << "B" << "" << false;
}

void DragDropTest::dropTargetsAccepted() {
    QFETCH(bool, admin);
    QFETCH(QString, dragged);
    QFETCH(QString, tree);
    QFETCH(QString, row);
    QFETCH(bool, accepted);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    AddObject("\\\\A", "a1");
    AddObject("\\\\A", "a2");
    AddObject("\\\\B", "b1");
    if (admin) EnterAdminMode(console.engine);
    // This view lists group rows and object rows together, so every caption of the data table can
    // be found in it.
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, dragged));
    if (!tree.isEmpty()) {
        // "<root>" becomes the empty path, for which Group returns the project root; "B" is looked
        // up as a child of that root.
        TTreeNode* node = Group(form, tree == "<root>" ? std::string() : tree.toStdString());
        QCOMPARE(DragTo(TreePort(form), NodePoint(form, node)), accepted);
    } else {
        QCOMPARE(DragTo(TablePort(form), RowPoint(form, row)), accepted);
    }
}

void DragDropTest::droppingOntoTheTree() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    TTreeNodeData* a1 = AddObject("\\\\A", "a1");
    AddObject("\\\\A", "a2");
    AddObject("\\\\B", "b1");
    form.SetViewStyle(vfAll);

    QVERIFY(SelectRow(form, "a1"));
    QVERIFY(DragTo(TreePort(form), NodePoint(form, Group(form, "B"))));
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a2"}));
    QCOMPARE(ListNames(Group(form, "B")), QStringList({"b1", "a1"}));
    // A move has to show in three places: the lists of both groups, the object's own group node
    // and the full name built from it.
    QCOMPARE(a1->GroupNode(), Group(form, "B"));
    QCOMPARE(Text(a1->GetFullName()), QString("\\\\B\\a1"));
    // The flag is cleared before each later drop, so that it tells about that drop alone.
    QVERIFY(console.engine.Modified());

    // Its own group's node: to the end of its list.
    console.engine.SetModified(false);
    QVERIFY(SelectRow(form, "b1"));
    QVERIFY(DragTo(TreePort(form), NodePoint(form, Group(form, "B"))));
    QCOMPARE(ListNames(Group(form, "B")), QStringList({"a1", "b1"}));
    QVERIFY(console.engine.Modified());

    // The root refuses; nothing moves and nothing counts as changed.
    console.engine.SetModified(false);
    QVERIFY(!DragTo(TreePort(form), NodePoint(form, console.engine.RootNode())));
    QCOMPARE(ListNames(Group(form, "B")), QStringList({"a1", "b1"}));
    QVERIFY(!console.engine.Modified());
}

void DragDropTest::droppingOntoTableRows() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    for (const char* name : {"a1", "a2", "a3", "a4"}) AddObject("\\\\A", name);
    AddObject("\\\\B", "b1");
    AddObject("\\\\A\\Sub", "s1");
    form.SetViewStyle(vfAll);
    // True means only that the dragged row could be selected. Whether the target accepted is left
    // out on purpose, since refused drops go through here too; the lists and the modified flag
    // tell them apart.
    auto drop = [&](const QString& dragged, const QString& target) {
        if (!SelectRow(form, dragged)) return false;
        (void)DragTo(TablePort(form), RowPoint(form, target));
        return true;
    };

    // Within a group the object takes the target's place.
    QVERIFY(drop("a1", "a3"));
    // a1 goes from index 0 to index 2, where a3 was. Dragged downwards it lands after the target,
    // because a2 and a3 each move up by one.
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a2", "a3", "a1", "a4"}));
    // Dragged upwards, a4 takes a2's index 0 and lands before it; the others move down by one.
    QVERIFY(drop("a4", "a2"));
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a4", "a2", "a3", "a1"}));
    console.engine.SetModified(false);
    // An object dropped on itself keeps the order but still counts as a change, unlike a refused
    // drop.
    QVERIFY(drop("a2", "a2"));
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a4", "a2", "a3", "a1"}));
    QVERIFY(console.engine.Modified());

    // Onto an object of another group: just before it, in its group.
    QVERIFY(drop("b1", "a3"));
    // a3 stood at index 2, so b1 is inserted there and a3 moves to 3.
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a4", "a2", "b1", "a3", "a1"}));
    QCOMPARE(ListNames(Group(form, "B")), QStringList());
    // Item 4 is b1, the fifth object added: a1 to a4 hold 0 to 3, and moves between groups leave
    // the registry order alone.
    QCOMPARE(Text(ObjectRegistry->Item(4)->GetPath()), QString("\\\\A"));

    // Onto another group's row: appended there.
    QVERIFY(drop("a4", "\\\\A\\Sub\\"));
    QCOMPARE(ListNames(Group(form, "A\\Sub")), QStringList({"s1", "a4"}));
    // Onto its own group's row: refused.
    console.engine.SetModified(false);
    QVERIFY(drop("s1", "\\\\A\\Sub\\"));
    QCOMPARE(ListNames(Group(form, "A\\Sub")), QStringList({"s1", "a4"}));
    QVERIFY(!console.engine.Modified());

    // The parent row: into the parent group; a parent row of the root
    // refuses.
    form.SetViewStyle(vfSelected);
    // Selecting a node refreshes the table later, hence the waiting comparison before the next
    // drop.
    form.ProjectTree().Select(Group(form, "A\\Sub"));
    QTRY_COMPARE(TableCaptions(form), QStringList({"[..]", "s1", "a4"}));
    QVERIFY(drop("s1", "[..]"));
    QCOMPARE(ListNames(Group(form, "A\\Sub")), QStringList({"a4"}));
    QCOMPARE(ListNames(Group(form, "A")).last(), QString("s1"));
    form.ProjectTree().Select(Group(form, "A"));
    QTRY_VERIFY(TableCaptions(form).startsWith("[..]"));
    QVERIFY(SelectRow(form, "a1"));
    // The front row is "[..]", which here stands for the project root, and the root takes no
    // objects.
    QVERIFY(!DragTo(TablePort(form), RowPoint(form, TableCaptions(form).front())));
}

void DragDropTest::unknownObjectsAndTheirGroup() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    const std::string unknownPath = console.engine.UnknownObjectPath();
    StandInContext link;
    TTreeNodeData* stranger = AddObject(unknownPath, "stranger");
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        stranger->Links.Internal = &link;
    }
    AddObject("\\\\A", "a1");
    // Being in the group of the unknown path is what makes the object unknown; the rest of the
    // test depends on it.
    QVERIFY(stranger->Unknown());
    form.SetViewStyle(vfAll);
    TreeWidgetNode* unknownGroup = static_cast<TreeWidgetNode*>(stranger->GroupNode());

    // A known object is not dropped where it would be lost.
    QVERIFY(SelectRow(form, "a1"));
    QVERIFY(!DragTo(TreePort(form), NodePoint(form, unknownGroup)));
    // Object rows of another group normally accept a drop, but not when that group is the unknown
    // one.
    QVERIFY(!DragTo(TablePort(form), RowPoint(form, "stranger")));

    // An unknown object dragged out becomes known and is saved.
    QVERIFY(SelectRow(form, "stranger"));
    QVERIFY(DragTo(TreePort(form), NodePoint(form, Group(form, "A"))));
    QVERIFY(!stranger->Unknown());
    QCOMPARE(ListNames(Group(form, "A")), QStringList({"a1", "stranger"}));
    const QString plant = console.folder.File("plant.orv");
    console.engine.ProjectFile().SetWriteWithZ(false);
    console.engine.SetFileName(plant.toStdString());
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        // The link points to a local declared after the console and so destroyed before it. It is
        // cleared before that, and before saving and loading.
        stranger->Links.Internal = nullptr;
    }
    QVERIFY(console.engine.Save());
    QVERIFY(console.engine.Load(plant.toStdString()));
    // The two are a1 and stranger, so the object dragged out was written to the file and read
    // back.
    QCOMPARE(ObjectRegistry->Count(), 2);
}

void DragDropTest::serverParametersAfterAnUnknownObjectIsDraggedOut() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    {
        std::lock_guard<std::mutex> guard(PortListLock());
        UnknownObjectsPortList->SetAsText("25991,25992");
        // The ports leave the free list as they enter the unknown-object list, so that no port
        // stands in both.
        FreePorts->RemoveText("25991,25992");
    }
    // An unknown communicator gets the list's port 25991; its row is
    // dragged onto a group, so a known object holds it now.
    TTreeNodeData* stranger = ObjectRegistry->CreateUnknown();
    QVERIFY(stranger != nullptr);
    QCOMPARE(stranger->Port(), 25991);
    StandInContext link;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        stranger->Links.Internal = &link;
    }
    AddObject("\\\\A", "a1");
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, QString::fromStdString(stranger->Name())));
    form.ProjectTree().Expand(console.engine.RootNode());
    QRect rect = Part<QTreeWidget>(form, "TreeView1")->visualItemRect(static_cast<TreeWidgetNode*>(Group(form, "A")));
    QVERIFY(DragTo(Part<QTreeWidget>(form, "TreeView1")->viewport(), rect.center()));
    QVERIFY(!stranger->Unknown());
    // The move keeps the port, so 25991 now belongs to a known object while still standing in the
    // unknown-object list. The dialog has to accept that state.
    QCOMPARE(stranger->Port(), 25991);
    console.engine.SetModified(false);

    // F5 with the server stopped: only the answer times change.
    auto* dialog = form.findChild<TfrmParamsServer*>();
    QVERIFY(dialog != nullptr);
    // The answer is prepared first, because the action shows the dialog modally and does not
    // return until it closes.
    const auto outcome = AnswerWhenOpen(dialog, [dialog] {
        dialog->LabeledEdit1->setText("4000");
        dialog->LabeledEdit8->setText("30000");
        dialog->Button1->click();
    });
    form.ParamsServerActionExecute();
    QVERIFY(outcome->answered);
    QVERIFY(!outcome->leftOpen);
    // The first message box, if one was shown, is taken as the refusal, so that a failure prints
    // its text.
    const QString refusal = console.boxes->shown.empty() ? QString() : console.boxes->shown.front().text;
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    QCOMPARE(console.engine.ProjectFile().ReadTimeOut(), 4000);
    QCOMPARE(console.engine.ProjectFile().ModemWaitAnswer(), 30000);
    QVERIFY(console.engine.Modified());
    // Confirming the dialog leaves the list as it was, with 25991 still in it.
    QCOMPARE(PortsText(UnknownObjectsPortList), std::string("25991,25992"));
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        stranger->Links.Internal = nullptr;
    }
}

void DragDropTest::dropsArriveThroughTheViews() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowForEditing(console));
    AddObject("\\\\A", "a1");
    AddObject("\\\\B", "b1");
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "a1"));
    auto* b = static_cast<TreeWidgetNode*>(Group(form, "B"));
    form.ProjectTree().Expand(console.engine.RootNode());
    QRect rect = Part<QTreeWidget>(form, "TreeView1")->visualItemRect(b);
    // A node that is not visible has an empty rectangle; without this check the drag would be
    // aimed at the wrong place.
    QVERIFY(rect.isValid());
    QVERIFY(DragTo(Part<QTreeWidget>(form, "TreeView1")->viewport(), rect.center()));
    QCOMPARE(ListNames(Group(form, "B")), QStringList({"b1", "a1"}));

    // The root refuses the drag.
    QRect root =
        Part<QTreeWidget>(form, "TreeView1")->visualItemRect(static_cast<TreeWidgetNode*>(console.engine.RootNode()));
    QVERIFY(SelectRow(form, "b1"));
    QVERIFY(!DragTo(Part<QTreeWidget>(form, "TreeView1")->viewport(), root.center()));

    // Onto a table row.
    QTRY_COMPARE(TableCaptions(form), QStringList({"\\\\B\\", "b1", "a1"}));
    QVERIFY(SelectRow(form, "a1"));
    // Row 0 is the group row and row 1 is b1, so a1 takes b1's place at the front of the list.
    // Group A, now empty, has no row.
    QRect first = Part<QTableView>(form, "ListView1")->visualRect(form.TableModel()->index(1, 0));
    QVERIFY(DragTo(Part<QTableView>(form, "ListView1")->viewport(), first.center()));
    QCOMPARE(ListNames(Group(form, "B")), QStringList({"a1", "b1"}));
}

void DragDropTest::clicksAndDoubleClicks() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    AddObject("\\\\A", "a1");
    AddObject("\\\\B", "b1");
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(TableCaptions(form).size(), 4);

    // A click in the tree selects the group's row in a list view.
    form.ProjectTree().Select(Group(form, "B"));
    // The handler is called directly, since selecting the node from code makes no mouse click.
    form.Editing().TreeView1Click();
    QCOMPARE(form.TableModel()->At(form.SelectedRow()).caption, QString("\\\\B\\"));

    // A double click on a group row selects its node and opens the group.
    DoubleClick(TablePort(form), RowPoint(form, "\\\\A\\"));
    QCOMPARE(form.ProjectTree().Selected(), static_cast<TreeWidgetNode*>(Group(form, "A")));
    QVERIFY(Group(form, "A")->Data()->Expanded());
    QTRY_VERIFY(TableCaptions(form).contains("\\\\A\\"));
    DoubleClick(TablePort(form), RowPoint(form, "\\\\A\\"));
    // The second double click on the same row closes the group again: the row toggles it.
    QVERIFY(!Group(form, "A")->Data()->Expanded());

    // A double click in the tree switches to the selected view.
    DoubleClick(TreePort(form), NodePoint(form, Group(form, "A")));
    QCOMPARE(form.ViewStyle(), vfSelected);
    QTRY_COMPARE(TableCaptions(form), QStringList({"[..]", "a1"}));
    // There the parent row's double click selects the parent node.
    DoubleClick(TablePort(form), RowPoint(form, "[..]"));
    QCOMPARE(form.ProjectTree().Selected(), static_cast<TreeWidgetNode*>(console.engine.RootNode()));

    // The right button selects and focuses the node under the mouse.
    auto* b = static_cast<TreeWidgetNode*>(Group(form, "B"));
    // The handler takes a point in the tree's viewport and finds the node there itself.
    form.Editing().TreeView1MouseDown(Part<QTreeWidget>(form, "TreeView1")->visualItemRect(b).center());
    QCOMPARE(form.ProjectTree().Selected(), b);
    QTRY_VERIFY(Part<QTreeWidget>(form, "TreeView1")->hasFocus());

    // An object row's double click opens its parameters (in administrator
    // mode, with the table focused).
    EnterAdminMode(console.engine);
    form.ProjectTree().Select(Group(form, "A"));
    QTRY_COMPARE(TableCaptions(form), QStringList({"[..]", "a1"}));
    auto* params = Part<TfrmParamsObject>(form, "frmParamsObject");
    // The empty answer presses nothing, so the helper rejects the dialog and the double click can
    // return. Only the opening is checked here.
    auto opened = AnswerWhenOpen(params, [] {});
    DoubleClick(TablePort(form), RowPoint(form, "a1"));
    QVERIFY(opened->answered);
}

// Creates the application and runs the tests. The moc include after it is needed because the
// Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(DragDropTest)
#include "drag_drop_test.moc"
