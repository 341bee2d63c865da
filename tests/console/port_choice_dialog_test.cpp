/*
 * Runs the port choice dialog modally against the shared FreePorts list and checks what it shows
 * and what it hands back. Each test creates a DialogEngine, then the dialog, and gives RunModal
 * two callbacks: one calls Execute, the other acts on the open dialog by closing it or
 * double-clicking. Rows have to be checked in that second callback, because the list box is empty
 * again after the dialog ends. The outcome is read from the modal result together with
 * SelectedPort.
 */
#include "dialog_fixture.h"
#include "server/console/port_choice_dialog.h"

#include <QListWidget>
#include <QTest>

using namespace orvalis;
using namespace orvalis::test;

namespace {

QStringList Lines(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

void DoubleClickRow(QListWidget* list, int row) {
    // visualItemRect gives viewport coordinates, so both mouse events go to the viewport, not the
    // list itself. The row must be scrolled into view for the point to hit it.
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

class PortChoiceDialogTest : public QObject {
    Q_OBJECT
private slots:
    void listsFreePortsInListOrder();
    void doubleClickChoosesTheLine();
    void emptyListChoosesPortZero();
    void closeBoxCancels();
    void listsTheWholeDefaultList();
};

void PortChoiceDialogTest::listsFreePortsInListOrder() {
    DialogEngine engine;
    SetPortsText(FreePorts, "5000,3000,4000...4002");
    {
        // The inner block releases the lock before the dialog opens.
        std::lock_guard<std::mutex> guard(PortListLock());
        FreePorts->Add(80);  // returned by another dialog: at the end
    }
    TfrmPortListForm dialog;
    QCOMPARE(dialog.windowTitle(), QString("Список свободных TCP/IP портов"));
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(Lines(dialog.ListBox1), QStringList({"5000", "3000", "4000", "4001", "4002", "80"}));
        QCOMPARE(dialog.ListBox1->currentRow(), 0);
        QVERIFY(dialog.ListBox1->item(0)->isSelected());
        QVERIFY(TitleFits(dialog));
        dialog.close();
    });
}

void PortChoiceDialogTest::doubleClickChoosesTheLine() {
    DialogEngine engine;
    SetPortsText(FreePorts, "5000,3000,4000...4002");
    TfrmPortListForm dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // The range expands to one row per port, so the rows are 5000, 3000, 4000, 4001, 4002 and
        // row 3 is 4001.
        DoubleClickRow(dialog.ListBox1, 3);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.SelectedPort, 4001);
    QCOMPARE(dialog.ListBox1->count(), 0);
    // Choosing does not take the port: the caller decides.
    QVERIFY(IsFreePort(4001));
}

void PortChoiceDialogTest::emptyListChoosesPortZero() {
    DialogEngine engine;
    SetPortsText(FreePorts, "");
    TfrmPortListForm dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(dialog.ListBox1->count(), 0);
        QTest::mouseDClick(dialog.ListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    });
    // Accepted can come with port 0, so the result alone does not tell a caller that a port was
    // chosen.
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.SelectedPort, 0);
}

void PortChoiceDialogTest::closeBoxCancels() {
    DialogEngine engine;
    TfrmPortListForm dialog;
    // A nonzero start value shows that cancelling resets SelectedPort to 0.
    dialog.SelectedPort = 1234;
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] { dialog.close(); });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(dialog.SelectedPort, 0);
    QCOMPARE(dialog.ListBox1->count(), 0);
}

void PortChoiceDialogTest::listsTheWholeDefaultList() {
    DialogEngine engine;
    TfrmPortListForm dialog;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // 717 to 49151 spans 48435 numbers, so the default list leaves out 74 of them.
        QCOMPARE(dialog.ListBox1->count(), 48361);
        QCOMPARE(dialog.ListBox1->item(0)->text(), QString("717"));
        QCOMPARE(dialog.ListBox1->item(48360)->text(), QString("49151"));
        dialog.close();
    });
}

QTEST_MAIN(PortChoiceDialogTest)
#include "port_choice_dialog_test.moc"
