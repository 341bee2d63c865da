#include "editing_fixture.h"
#include "server/console/object_table_model.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/default_password.h"
#include "server/engine/modbus_device.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "tests/support/object_builders.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>

#include <cmath>
#include <cstdio>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <mutex>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Where the first cell of a row starts to be drawn: the leftmost column of
// pixels that differs from the cell's background.
int DrawnStart(TSDIAppForm& form, int row) {
    QTableView* view = Part<QTableView>(form, "ListView1");
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    const QImage image = view->viewport()->grab(cell).toImage();
    const QRgb background = image.pixel(image.width() - 1, image.height() / 2);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != background) return x;
        }
    }
    return -1;
}

// The stand-in links go before the objects that point to them.
void ClearLinks() {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    for (TTreeNodeData* object : ObjectRegistry->Items()) object->Links.Clear();
}

QStringList Captions(TSDIAppForm& form) {
    QStringList captions;
    for (int i = 0; i < form.TableModel()->Count(); ++i) captions << form.TableModel()->At(i).caption;
    return captions;
}

}  // namespace

class ObjectTableTest : public QObject {
    Q_OBJECT
private slots:
    void linkCombinationsAgainstTheSixViews_data();
    void linkCombinationsAgainstTheSixViews();
    void selectedViewListsParentRowSubgroupsAndObjects();
    void subgroupChosenFromTheRootViewGetsItsOwnParentRow();
    void objectRowCellsAndStatusBar();
    void longPhonesAndCommentsShowCutAndRowsKeepWhatTheyShow();
    void refreshKeepsRowsAndSelection();
    void refreshSignalsOnlyWhatChanged();
    void navigatingSelectsTheParentRowAndNoOtherObject();
    void objectRowsAreIndentedInTheListViews();
    void statusBarTextsFitTheirPanels();
    void aLongNameIsHeldAsShown();
    void aLongNamedRowIsCopiedWhole();
};

void ObjectTableTest::linkCombinationsAgainstTheSixViews_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<QStringList>("rows");
    // Objects: none (no link), int (internal), ext (external), modem (modem
    // only), both (internal and external), intmodem (internal and modem).
    QTest::newRow("vfAll") << int(vfAll)
                           << QStringList({"\\\\A\\", "both", "ext", "int", "intmodem", "modem", "none"});
    QTest::newRow("vfInternal") << int(vfInternal) << QStringList({"\\\\A\\", "both", "int", "intmodem"});
    QTest::newRow("vfExternal") << int(vfExternal)
                                << QStringList({"\\\\A\\", "both", "ext", "intmodem", "modem"});
    QTest::newRow("vfAny") << int(vfAny)
                           << QStringList({"\\\\A\\", "both", "ext", "int", "intmodem", "modem"});
    QTest::newRow("vfBoth") << int(vfBoth) << QStringList({"\\\\A\\", "both", "intmodem"});
    // The root lists its top-level groups in the order of its list.
    QTest::newRow("vfSelected root") << int(vfSelected) << QStringList({"Empty", "A"});
}

void ObjectTableTest::linkCombinationsAgainstTheSixViews() {
    QFETCH(int, view);
    QFETCH(QStringList, rows);
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    StandInContext internal[3], external[2];
    // A real device (never opened): the table reads its port number.
    TCustomModBusDevice modem;
    TCustomModBusDevice* device = &modem;
    modem.Info().SetParam(0, 3);
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        AddObject("\\\\Empty", "x")->GroupNode()->Data()->Clear();
        AddObject("\\\\A", "none");
        AddObject("\\\\A", "int")->Links.Internal = &internal[0];
        AddObject("\\\\A", "ext")->Links.External = &external[0];
        AddObject("\\\\A", "modem")->Links.Modem = device;
        TTreeNodeData* both = AddObject("\\\\A", "both");
        both->Links.Internal = &internal[1];
        both->Links.External = &external[1];
        TTreeNodeData* intmodem = AddObject("\\\\A", "intmodem");
        intmodem->Links.Internal = &internal[2];
        intmodem->Links.Modem = device;
        ObjectRegistry->Item(1)->GroupNode()->Data()->Sort(CompareObjectNames);
    }
    form.ProjectTree().Sort();
    form.SetViewStyle(view);
    QTRY_COMPARE(Captions(form), rows);
    // Group rows carry the group state image, object rows the object one.
    QCOMPARE(form.TableModel()->At(0).stateImage, siGroup);
    if (rows.size() > 2 && view != vfSelected) QCOMPARE(form.TableModel()->At(1).stateImage, siObject);
    // A modem link shows the modem's COM port in the external port column.
    int modemRow = rows.indexOf("modem");
    if (modemRow >= 0) QTRY_COMPARE(form.TableModel()->At(modemRow).cells.at(2), QString("COM3"));
    ClearLinks();
}

void ObjectTableTest::selectedViewListsParentRowSubgroupsAndObjects() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TTreeNode* group = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        AddObject("\\\\Area\\Block", "b1");
        group = AddObject("\\\\Area", "a2")->GroupNode();
        AddObject("\\\\Area", "a1");
    }
    form.ProjectTree().Select(group);
    // A group lists its objects in name order.
    QTRY_COMPARE(Captions(form), QStringList({"[..]", "Block", "a1", "a2"}));
    QCOMPARE(form.TableModel()->At(0).stateImage, siParentRow);
    QCOMPARE(form.TableModel()->At(0).data, static_cast<const void*>(console.engine.RootNode()));
    // With nothing else selected, the "[..]" row becomes the selected row.
    QCOMPARE(form.SelectedRow(), 0);
    // A group that is selected in the tree shows the open-group image.
    QCOMPARE(static_cast<TreeWidgetNode*>(group)->StateIndex(), siGroupOpen);

    // Back at the root: only the top-level groups, by their node texts; the
    // table held more rows, so it is rebuilt.
    form.ProjectTree().Select(console.engine.RootNode());
    QTRY_COMPARE(Captions(form), QStringList({"Area"}));
}

void ObjectTableTest::subgroupChosenFromTheRootViewGetsItsOwnParentRow() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    TTreeNode* sub = nullptr;
    TTreeNode* area = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        sub = AddObject("\\\\Area\\Sub", "s1")->GroupNode();
        area = sub->Parent();
    }
    // The root's table shows the group row "Area", whose node is Sub's
    // parent: it must not pass for Sub's parent row.
    form.ProjectTree().Select(console.engine.RootNode());
    QTRY_COMPARE(Captions(form), QStringList({"Area"}));
    form.ProjectTree().Select(sub);
    QTRY_COMPARE(Captions(form), QStringList({"[..]", "s1"}));
    QCOMPARE(form.TableModel()->At(0).stateImage, siParentRow);
    QCOMPARE(form.TableModel()->At(0).data, static_cast<const void*>(area));
}

void ObjectTableTest::objectRowCellsAndStatusBar() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    StandInContext internal;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        TTreeNodeData* a = AddObject("\\\\G", "plain");
        a->SetComment("first\r\nsecond");
        TTreeNodeData* b = AddObject("\\\\G", "linked");
        b->SetId("1234567890");
        b->PhoneBook.SetAsText("+7 900, 555");
        b->SetActive(true);
        b->Links.Internal = &internal;
        b->Traffic.Add(tdInternalIn, 10);
    }
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(form.TableModel()->Count(), 3);
    // Objects in name order: "linked" before "plain".
    const ObjectTableModel::Row& plain = form.TableModel()->At(2);
    QCOMPARE(plain.caption, QString("plain"));
    QCOMPARE(plain.cells.size(), std::size_t(9));
    QCOMPARE(plain.cells[0], QString("---"));
    QCOMPARE(plain.cells[1], QString("0"));
    QCOMPARE(plain.cells[2], QString("---"));
    QCOMPARE(plain.cells[3], QString("---"));
    QCOMPARE(plain.cells[7], QString("first  second"));
    QCOMPARE(plain.image, -1);
    QTRY_COMPARE(form.TableModel()->At(1).cells[5], QString("10 / 0"));
    const ObjectTableModel::Row& linked = form.TableModel()->At(1);
    QCOMPARE(linked.cells[0], QString("1234567890"));
    QCOMPARE(linked.cells[3], QString("+7 900"));
    QCOMPARE(linked.cells[4], QString("555"));
    QCOMPARE(linked.image, int(liInternal));
    QCOMPARE(StatusPanel(form, 0)->text(), QString("Всего объектов - 2 "));
    QCOMPARE(StatusPanel(form, 1)->text(), QString("Активных - 1  "));
    QCOMPARE(StatusPanel(form, 2)->text(), QString("Неизвестных - 0  "));
    QCOMPARE(StatusPanel(form, 3)->text(), QString("RX/TX внутр. портов: 10 / 0"));
    // Width rule: characters times points over the square root of two.
    double points = form.statusBar()->font().pointSizeF();
    QCOMPARE(StatusPanel(form, 0)->width(),
             int(std::lround(StatusPanel(form, 0)->text().size() * points / 1.41421356)));
    ClearLinks();
}

// A file may give an object a name, phone numbers and a comment of millions
// of characters: their cells show them cut as every cell does, and a row
// keeps only what it shows, not a copy of each whole text taken at every
// refresh; an editor of the name and a copy of the row take them whole.
void ObjectTableTest::longPhonesAndCommentsShowCutAndRowsKeepWhatTheyShow() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const int length = 100000;
    std::string cyrillic;
    for (int i = 0; i < length; ++i) cyrillic += "я";
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        TTreeNodeData* object = AddObject("\\\\G", std::string(length, 'n'));
        object->PhoneBook.SetAsText(std::string(length, '7') + "," + cyrillic);
        object->SetComment("a\r\nb\nc" + std::string(length, 'c'));
    }
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(form.TableModel()->Count(), 2);
    const QChar ellipsis(0x2026);
    const QString phone2 = QString::fromUtf8("я").repeated(1024) + ellipsis;
    const QString comment = QString("a  b c") + QString(1018, 'c') + ellipsis;
    for (int refresh = 0; refresh < 2; ++refresh) {
        QCOMPARE(form.TableModel()->index(1, 4).data(Qt::DisplayRole).toString(), QString(1024, '7') + ellipsis);
        QCOMPARE(form.TableModel()->index(1, 5).data(Qt::DisplayRole).toString(), phone2);
        QCOMPARE(form.TableModel()->index(1, 8).data(Qt::DisplayRole).toString(), comment);
        QCOMPARE(form.TableModel()->index(1, 0).data(Qt::DisplayRole).toString(), QString(1024, 'n') + ellipsis);
        QCOMPARE(form.TableModel()->index(1, 0).data(Qt::EditRole).toString(), QString(length, 'n'));
        const ObjectTableModel::Row& row = form.TableModel()->At(1);
        QVERIFY2(row.caption.size() <= qsizetype{4 * 1025}, qPrintable(QString::number(row.caption.size())));
        for (int cell : {3, 4, 7}) {
            QVERIFY2(row.cells[static_cast<std::size_t>(cell)].size() <= qsizetype{4 * 1025},
                     qPrintable(QString("cell %1 keeps %2").arg(cell).arg(row.cells[static_cast<std::size_t>(cell)].size())));
        }
        form.RefreshDisplay();
    }
    // A copy of the row to the clipboard takes the texts whole.
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    Part<QTableView>(form, "ListView1")->selectRow(1);
    form.Journal().Copy2ClipBoardActionExecute();
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(copied.startsWith(QString(length, 'n') + "\t "));
    QVERIFY(copied.contains("\t " + QString(length, '7') + "\t " + QString::fromStdString(cyrillic) + "\t "));
    QVERIFY(copied.contains("\t a  b c" + QString(length, 'c') + "\t "));
}

void ObjectTableTest::refreshKeepsRowsAndSelection() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        for (const char* name : {"o1", "o2", "o3"}) AddObject("\\\\G", name);
    }
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(form.TableModel()->Count(), 4);
    Part<QTableView>(form, "ListView1")->selectRow(2);
    int resets = 0, removals = 0;
    connect(form.TableModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    connect(form.TableModel(), &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    QTest::qWait(350);  // a few refreshes at 100 ms
    QCOMPARE(resets, 0);
    QCOMPARE(removals, 0);
    QCOMPARE(form.SelectedRow(), 2);
    // An object that leaves: its row goes, the others stay where they were.
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        TTreeNodeData* last = ObjectRegistry->Item(2);
        last->GroupNode()->Data()->Remove(last);
        ObjectRegistry->Remove(last);
    }
    QTRY_COMPARE(form.TableModel()->Count(), 3);
    QCOMPARE(resets, 0);
    QCOMPARE(form.SelectedRow(), 2);
}

void ObjectTableTest::refreshSignalsOnlyWhatChanged() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    TTreeNodeData* changing = nullptr;
    StandInContext internal;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        for (int i = 0; i < 200; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "o%03d", i);
            TTreeNodeData* object = AddObject("\\\\G", name);
            if (i == 1) changing = object;
        }
    }
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(form.TableModel()->Count(), 201);
    QTest::qWait(250);
    QSet<QPair<int, int>> changed;
    int structure = 0;
    ObjectTableModel* model = form.TableModel();
    connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        for (int row = from.row(); row <= to.row(); ++row)
            for (int column = from.column(); column <= to.column(); ++column) changed.insert({row, column});
    });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, [&] { ++structure; });
    connect(model, &QAbstractItemModel::modelReset, [&] { ++structure; });
    // Idle: several refreshes, nothing to tell the view.
    QTest::qWait(400);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(structure, 0);
    // One object changes: only its changed cells are signalled.
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        changing->PhoneBook.SetPhone1("555");
        changing->SetComment("new");
        changing->SetActive(true);
        changing->Links.Internal = &internal;
    }
    QTRY_VERIFY(changed.size() >= 3);
    QTest::qWait(250);
    QCOMPARE(changed, (QSet<QPair<int, int>>{{2, 0}, {2, 4}, {2, 8}}));
    QCOMPARE(structure, 0);
    QCOMPARE(model->At(2).cells[3], QString("555"));
    QCOMPARE(model->At(2).cells[7], QString("new"));
    QCOMPARE(model->At(2).image, int(liInternal));
    // A row below the view's bottom is not brought up to date by the
    // refresh, but shows its object as it is when asked for.
    QVERIFY(Part<QTableView>(form, "ListView1")->rowAt(Part<QTableView>(form, "ListView1")->viewport()->height() - 1) <
            150);
    changed.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        ObjectRegistry->Item(199)->PhoneBook.SetPhone2("777");
    }
    QTest::qWait(350);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model->data(model->index(200, 5), Qt::DisplayRole).toString(), QString("777"));
    QCOMPARE(model->At(200).cells[4], QString("777"));
    ClearLinks();
}

void ObjectTableTest::navigatingSelectsTheParentRowAndNoOtherObject() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    console.engine.SetAutoSave(false);
    console.engine.CheckAdminPassword(DefaultPassword());
    TTreeNode* sub = nullptr;
    TTreeNode* plant = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        sub = AddObject("\\\\Plant\\Sub", "s1")->GroupNode();
        plant = AddObject("\\\\Plant", "p1")->GroupNode();
        AddObject("\\\\Plant", "p2");
        AddObject("\\\\Plant", "p3");
    }
    form.SetViewStyle(vfSelected);
    auto selected = [&] {
        int row = form.SelectedRow();
        return row < 0 ? QString() : form.TableModel()->At(row).caption;
    };
    // Settled: the table, its selection and its current row stay as they are
    // over a few refreshes.
    auto settled = [&](const QStringList& rows, const QString& chosen) {
        if (!QTest::qWaitFor([&] { return Captions(form) == rows && selected() == chosen; }, 10000)) return false;
        QTest::qWait(250);
        return Captions(form) == rows && selected() == chosen &&
               Part<QTableView>(form, "ListView1")->currentIndex().row() == form.SelectedRow();
    };
    const QStringList plantRows = {"[..]", "Sub", "p1", "p2", "p3"};
    form.ProjectTree().Select(sub);
    QVERIFY(settled({"[..]", "s1"}, "[..]"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));

    // Enter on "[..]" goes up; Enter on a group row goes down; either way the
    // new content has its "[..]" chosen, so that a second Enter goes on up.
    QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_Return);
    QVERIFY(settled(plantRows, "[..]"));
    QVERIFY(SelectRow(form, "Sub"));
    QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_Return);
    QVERIFY(settled({"[..]", "s1"}, "[..]"));
    // Choosing a group in the tree, with an object chosen in the table.
    QVERIFY(SelectRow(form, "s1"));
    form.ProjectTree().Select(plant);
    QVERIFY(settled(plantRows, "[..]"));

    // A removed object's row leaves the choice on "[..]", never on the next
    // object: a second F8 removes nothing.
    QVERIFY(SelectRow(form, "p2"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    QTRY_VERIFY(Part<QAction>(form, "RemoveSelectAction")->isEnabled());
    QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_F8);
    QVERIFY(settled({"[..]", "Sub", "p1", "p3"}, "[..]"));
    form.Editing().RemoveSelectActionExecute();
    QVERIFY(settled({"[..]", "Sub", "p1", "p3"}, "[..]"));
    QCOMPARE(ObjectRegistry->Count(), 3);

    // Where there is no "[..]", nothing is chosen until the operator
    // chooses.
    // A row the refill moves keeps the choice.
    form.SetViewStyle(vfAll);
    QVERIFY(settled({"\\\\Plant\\", "p1", "p3", "\\\\Plant\\Sub\\", "s1"}, QString()));
    QVERIFY(SelectRow(form, "p3"));
    form.SetViewStyle(vfSelected);
    QVERIFY(settled({"[..]", "Sub", "p1", "p3"}, "p3"));
    form.SetViewStyle(vfAll);
    QVERIFY(settled({"\\\\Plant\\", "p1", "p3", "\\\\Plant\\Sub\\", "s1"}, "p3"));
    QVERIFY(SelectRow(form, "p1"));
    QVERIFY(Focus(Part<QTableView>(form, "ListView1")));
    QTRY_VERIFY(Part<QAction>(form, "RemoveSelectAction")->isEnabled());
    QTest::keyClick(Part<QTableView>(form, "ListView1"), Qt::Key_F8);
    QVERIFY(settled({"\\\\Plant\\", "p3", "\\\\Plant\\Sub\\", "s1"}, QString()));
    form.Editing().RemoveSelectActionExecute();
    QCOMPARE(ObjectRegistry->Count(), 2);
    // A row the operator chooses stays chosen.
    QVERIFY(SelectRow(form, "s1"));
    QVERIFY(settled({"\\\\Plant\\", "p3", "\\\\Plant\\Sub\\", "s1"}, "s1"));
}

void ObjectTableTest::objectRowsAreIndentedInTheListViews() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    TTreeNode* group = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        group = AddObject("\\\\G", "o1")->GroupNode();
    }
    // The list views show an object under its group, one image further in.
    form.SetViewStyle(vfAll);
    QTRY_COMPARE(Captions(form), QStringList({"\\\\G\\", "o1"}));
    Part<QTableView>(form, "ListView1")->clearSelection();
    QTest::qWait(150);
    const int groupStart = DrawnStart(form, 0);
    QVERIFY(groupStart >= 0);
    QVERIFY2(DrawnStart(form, 1) >= groupStart + 12,
             qPrintable(QString("%1 / %2").arg(DrawnStart(form, 1)).arg(groupStart)));
    // The selected view lists objects at the same depth as groups.
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(group);
    QTRY_COMPARE(Captions(form), QStringList({"[..]", "o1"}));
    Part<QTableView>(form, "ListView1")->clearSelection();
    QTest::qWait(150);
    // (The images differ by a pixel or two where they start.)
    QVERIFY(std::abs(DrawnStart(form, 1) - DrawnStart(form, 0)) < 12);
}

void ObjectTableTest::statusBarTextsFitTheirPanels() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    StandInContext internal;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        for (int i = 0; i < 300; ++i) AddObject("\\\\G", "o" + std::to_string(i));
        TTreeNodeData* busy = ObjectRegistry->Item(0);
        busy->Links.Internal = &internal;
        busy->Traffic.Add(tdInternalIn, 1234567);
        busy->Traffic.Add(tdInternalToExternal, 7654321);
        busy->Traffic.Add(tdExternalIn, 2345678);
        busy->Traffic.Add(tdExternalToInternal, 8765432);
    }
    QTRY_COMPARE(StatusPanel(form, 0)->text(), QString("Всего объектов - 300 "));
    QTRY_VERIFY(StatusPanel(form, 4)->text().size() > 30);
    QCoreApplication::processEvents();
    // Every panel, sized by the width rule, shows its whole text.
    for (int i = 0; i < 5; ++i) {
        QLabel* panel = StatusPanel(form, static_cast<std::size_t>(i));
        const int needed = panel->fontMetrics().horizontalAdvance(panel->text());
        QVERIFY2(needed <= panel->contentsRect().width(),
                 qPrintable(QString("%1: %2 > %3").arg(panel->text()).arg(needed).arg(panel->contentsRect().width())));
    }
    ClearLinks();
}

// A row holds a long name as it shows it, so a refresh converts and compares
// a row's worth of the name however long it is; an editor still starts from
// the whole name, and a new name shows at the next refresh.
void ObjectTableTest::aLongNameIsHeldAsShown() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    const std::string name(10'000'000, 'n');
    TTreeNodeData* object = AddObject("\\" + std::string(3000, 'G'), name);
    const QChar ellipsis(0x2026);
    form.SetViewStyle(vfAll);
    form.RefreshDisplay();
    // The group's path is made of each level as shown.
    QCOMPARE(Captions(form),
             QStringList({"\\\\" + QString(1024, 'G') + ellipsis + "\\", QString(1024, 'n') + ellipsis}));
    QCOMPARE(form.TableModel()->index(1, 0).data(Qt::DisplayRole).toString(), QString(1024, 'n') + ellipsis);
    QCOMPARE(form.TableModel()->index(1, 0).data(Qt::EditRole).toString().size(), qsizetype(name.size()));
    // A group row of the selected view alike.
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(console.engine.RootNode());
    form.RefreshDisplay();
    QCOMPARE(Captions(form), QStringList({QString(1024, 'G') + ellipsis}));
    QCOMPARE(form.TableModel()->index(0, 0).data(Qt::EditRole).toString(), QString(3000, 'G'));

    // Renamed past what a row shows, then within it.
    form.SetViewStyle(vfAll);
    object->SetName(name + "m");
    form.RefreshDisplay();
    QCOMPARE(form.TableModel()->At(1).caption, QString(1024, 'n') + ellipsis);
    QCOMPARE(form.TableModel()->index(1, 0).data(Qt::EditRole).toString().size(), qsizetype(name.size() + 1));
    object->SetName("m" + name);
    form.RefreshDisplay();
    QCOMPARE(form.TableModel()->At(1).caption, "m" + QString(1023, 'n') + ellipsis);
    object->SetName("short");
    form.RefreshDisplay();
    QCOMPARE(form.TableModel()->At(1).caption, QString("short"));
    QCOMPARE(form.TableModel()->index(1, 0).data(Qt::EditRole).toString(), QString("short"));
}

// Ctrl+C on a row copies the whole name, as it copies a journal line whole,
// though the row holds it cut: also after a rename that changes only what
// the row does not show, and for a group row (its path, or in the selected
// view its name).
void ObjectTableTest::aLongNamedRowIsCopiedWhole() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    const QChar ellipsis(0x2026);
    const std::string name(5000, 'n');
    TTreeNodeData* object = AddObject("\\" + std::string(3000, 'G'), name);
    auto* table = Part<QTableView>(form, "ListView1");
    auto copied = [&](const QString& caption) -> QString {
        if (!SelectRow(form, caption)) return "no row " + caption.left(20);
        table->setFocus();
        if (!QTest::qWaitFor([&] { return table->hasFocus(); }, 10000)) return "no focus";
        QApplication::clipboard()->setText("unchanged");
        form.Rules().PopupMenu1Popup();
        if (!Part<QAction>(form, "Copy2ClipBoardAction")->isEnabled()) return "disabled";
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        const QString text = QApplication::clipboard()->text();
        // The name comes first, the cells (an object's) after it.
        return text.left(text.indexOf(QRegularExpression("\t|\r\n")));
    };
    form.SetViewStyle(vfAll);
    QCOMPARE(copied(QString(1024, 'n') + ellipsis), QString::fromStdString(name));
    // A group row of this view: its path, each level whole.
    QCOMPARE(copied("\\\\" + QString(1024, 'G') + ellipsis + "\\"), "\\\\" + QString(3000, 'G') + "\\");
    object->SetName(name + "m");
    form.RefreshDisplay();
    QCOMPARE(copied(QString(1024, 'n') + ellipsis), QString::fromStdString(name + "m"));
    // Cyrillic: the copy is the name, not its bytes.
    object->SetName(std::string(1500, 'x') + "Жук");
    form.RefreshDisplay();
    QCOMPARE(copied(QString(1024, 'x') + ellipsis), QString(1500, 'x') + QString("Жук"));
    form.SetViewStyle(vfSelected);
    form.ProjectTree().Select(console.engine.RootNode());
    form.RefreshDisplay();
    QCOMPARE(copied(QString(1024, 'G') + ellipsis), QString(3000, 'G'));
}

QTEST_MAIN(ObjectTableTest)
#include "object_table_test.moc"
