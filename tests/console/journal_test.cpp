#include "console_fixture.h"
#include "server/console/console_common.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/utf8_chars.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

using namespace orvalis;
using namespace orvalis::test;

class JournalTest : public QObject {
    Q_OBJECT
private slots:
    void routesLinesByFirstCharacter();
    void routesLinesByFirstCharacter_data();
    void emptyLineShowsNothing();
    void queuedLinesRespectTheLimits();
    void copiesSelectedRowsInTextForm();
    void longLinesAreShownCutAndCopiedWhole();
    void longLinesAreShownCutAndCopiedWhole_data();
    void selectAllAndClearActOnFocusedList();
    void theEngineCutsNamesAsTheViewsCut_data();
    void theEngineCutsNamesAsTheViewsCut();

private:
    static const QRegularExpression kTime;
};

const QRegularExpression JournalTest::kTime(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"));

void JournalTest::routesLinesByFirstCharacter_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("image");
    QTest::newRow("error") << "$Не задан ни один порт для прослушивания" << false
                           << "Не задан ни один порт для прослушивания" << 8;
    QTest::newRow("event") << "Orvalis работает." << false << "Orvalis работает." << 7;
    QTest::newRow("to object") << ">01 02 AB " << true << "01 02 AB " << 5;
    QTest::newRow("from object") << "<FF " << true << "FF " << 6;
    QTest::newRow("bare $") << "$" << false << "" << 8;
    QTest::newRow("bare <") << "<" << true << "" << 6;
}

void JournalTest::routesLinesByFirstCharacter() {
    QFETCH(QString, line);
    QFETCH(bool, frame);
    QFETCH(QString, text);
    QFETCH(int, image);
    Console console;
    TSDIAppForm& form = console.Open();
    form.Journal().ShowLogLine(line);
    LogListModel* target = frame ? form.FrameModel() : form.JournalModel();
    LogListModel* other = frame ? form.JournalModel() : form.FrameModel();
    QCOMPARE(other->Count(), 0);
    QCOMPARE(target->Count(), 1);
    QCOMPARE(target->At(0).text, text);
    QCOMPARE(target->At(0).cellImage, image);
    QVERIFY2(kTime.match(target->At(0).caption).hasMatch(), qPrintable(target->At(0).caption));
}

void JournalTest::emptyLineShowsNothing() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.Journal().ShowLogLine(QString());
    QCOMPARE(form.JournalModel()->Count(), 0);
    QCOMPARE(form.FrameModel()->Count(), 0);
}

void JournalTest::queuedLinesRespectTheLimits() {
    Console console;
    TSDIAppForm& form = console.Open();
    Project->SetMaxLogCount(3);
    Project->SetMaxFrameCount(0);
    // The window is hidden: lines arrive all the same.
    for (int i = 1; i <= 4; ++i) console.engine.Log("line " + std::to_string(i));
    QTRY_COMPARE(form.JournalModel()->Count(), 4);
    console.engine.Log("line 5");
    QTRY_COMPARE(form.JournalModel()->At(0).text, QString("line 5"));
    QCOMPARE(form.JournalModel()->Count(), 1);
    // A limit of 0 keeps only the newest line after the first.
    console.engine.Log(">01 ");
    console.engine.Log("<02 ");
    console.engine.Log(">03 ");
    QTRY_COMPARE(form.FrameModel()->Count(), 1);
    QTRY_COMPARE(form.FrameModel()->At(0).text, QString("03 "));
    QCOMPARE(form.JournalModel()->Count(), 1);
}

void JournalTest::copiesSelectedRowsInTextForm() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    form.Journal().ShowLogLine("первая");
    form.Journal().ShowLogLine("$вторая");
    form.Journal().ShowLogLine("третья");
    Part<LogListView>(form, "ListView2")->setFocus();
    QTRY_VERIFY(Part<LogListView>(form, "ListView2")->hasFocus());
    Part<LogListView>(form, "ListView2")->selectionModel()->select(form.JournalModel()->index(0, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Part<LogListView>(form, "ListView2")->selectionModel()->select(form.JournalModel()->index(2, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The refresh timer runs the rules whenever the loop turns; a turn
    // before the rows were selected left the command disabled. The rules
    // run here as the next refresh would run them.
    form.Rules().PopupMenu1Popup();
    QVERIFY(Part<QAction>(form, "Copy2ClipBoardAction")->isEnabled());
    Part<QAction>(form, "Copy2ClipBoardAction")->trigger();
    QString expected = form.JournalModel()->At(0).caption + "\t первая\r\n" +
                       form.JournalModel()->At(2).caption + "\t третья\r\n";
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // Focus on a list without a selected row: the command is disabled; its
    // handler, reached all the same by a key press between two rule runs,
    // empties the clipboard text.
    Part<LogListView>(form, "ListView3")->show();
    Part<LogListView>(form, "ListView3")->setFocus();
    QTRY_VERIFY(Part<LogListView>(form, "ListView3")->hasFocus());
    form.Rules().PopupMenu1Popup();
    QVERIFY(!Part<QAction>(form, "Copy2ClipBoardAction")->isEnabled());
    form.Journal().Copy2ClipBoardActionExecute();
    QCOMPARE(QApplication::clipboard()->text(), QString());

    // Focus elsewhere: the clipboard is left alone.
    QApplication::clipboard()->setText("unchanged");
    Part<QTreeWidget>(form, "TreeView1")->setFocus();
    QTRY_VERIFY(Part<QTreeWidget>(form, "TreeView1")->hasFocus());
    form.Journal().Copy2ClipBoardActionExecute();
    QCOMPARE(QApplication::clipboard()->text(), QString("unchanged"));
}

void JournalTest::longLinesAreShownCutAndCopiedWhole_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    const QString frame = QString("01 02 AB ").repeated(100000);
    const QString event = QString::fromUtf8("событие ").repeated(100000);
    const QString wide = QString::fromUtf8("\U0001F600").repeated(300000);  // pairs of surrogates
    QTest::newRow("frame monitor") << ">" + frame << "ListView3" << frame;
    QTest::newRow("journal") << event << "ListView2" << event;
    QTest::newRow("journal, error") << "$" + wide << "ListView2" << wide;
    QTest::newRow("journal, shifted by one") << "a" + wide << "ListView2" << "a" + wide;
}

// A line of a megabyte would stop the window for as long as each paint of
// its row lays it out: the cell and its tool tip show its beginning, cut
// with an ellipsis, and a copy takes it whole.
void JournalTest::longLinesAreShownCutAndCopiedWhole() {
    QFETCH(QString, line);
    QFETCH(QString, list);
    QFETCH(QString, text);
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    form.Journal().ShowLogLine("short");
    form.Journal().ShowLogLine(">01 ");
    form.Journal().ShowLogLine(line);
    auto* view = Part<LogListView>(form, qPrintable(list));
    auto* model = static_cast<LogListModel*>(view->model());
    QCOMPARE(model->Count(), 2);
    QCOMPARE(model->At(1).text, text);
    // Short lines are shown as they are.
    QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(), model->At(0).text);
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
        const QString shown = model->data(model->index(1, 1), role).toString();
        // More than a row of any screen, far less than the line.
        QVERIFY2(shown.size() >= 500 && shown.size() <= 4000, qPrintable(QString::number(shown.size())));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(text.startsWith(shown.chopped(1)));
        QVERIFY(QStringView(shown).isValidUtf16());
    }

    // Painted and copied as any other row.
    view->show();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    view->selectRow(1);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    view->viewport()->repaint();
    form.Journal().Copy2ClipBoardActionExecute();
    QCOMPARE(QApplication::clipboard()->text(), model->At(1).caption + "\t " + text + "\r\n");
}

void JournalTest::selectAllAndClearActOnFocusedList() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Journal().ShowLogLine("a");
    form.Journal().ShowLogLine("b");
    form.Journal().ShowLogLine(">00 ");
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(1);
    QVERIFY(Part<LogListView>(form, "ListView3")->isVisible());
    QVERIFY(!Part<LogListView>(form, "ListView2")->isVisible());
    Part<LogListView>(form, "ListView3")->setFocus();
    QTRY_VERIFY(Part<LogListView>(form, "ListView3")->hasFocus());
    Part<QAction>(form, "SelectAllAction")->trigger();
    QCOMPARE(Part<LogListView>(form, "ListView3")->selectionModel()->selectedRows().size(), 1);
    form.Journal().ClearLogActionExecute();
    QCOMPARE(form.FrameModel()->Count(), 0);
    QCOMPARE(form.JournalModel()->Count(), 2);

    // With the tree focused, neither command touches a list.
    Part<QTreeWidget>(form, "TreeView1")->setFocus();
    QTRY_VERIFY(Part<QTreeWidget>(form, "TreeView1")->hasFocus());
    form.Journal().SelectAllActionExecute();
    form.Journal().ClearLogActionExecute();
    QCOMPARE(form.JournalModel()->Count(), 2);
    QCOMPARE(Part<LogListView>(form, "ListView2")->selectionModel()->selectedRows().size(), 0);
}

void JournalTest::theEngineCutsNamesAsTheViewsCut_data() {
    QTest::addColumn<QString>("text");
    const QString smile = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("short") << "Насос";
    QTest::newRow("a row's worth") << QString(1024, QChar(0x0416));
    QTest::newRow("one past") << QString(1025, QChar(0x0416));
    QTest::newRow("a pair at the end") << QString(1022, 'a') + smile;
    QTest::newRow("a pair across the end") << QString(1023, 'a') + smile + "b";
    QTest::newRow("a pair just before the end") << QString(1022, 'a') + smile + "b";
    QTest::newRow("megabytes") << QString(2'000'000, 'n');
}

// A journal line's name is cut by the engine as the views cut their texts,
// so that each place shows a long name alike.
void JournalTest::theEngineCutsNamesAsTheViewsCut() {
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(Utf8Shown(text.toStdString())), ShownText(text));
}

QTEST_MAIN(JournalTest)
#include "journal_test.moc"
