/*
 * Checks the main window's fixed surface (captions, shortcuts, icons, the order of the menus) and
 * then how it behaves when views are switched, the window is closed and tabs are changed. The
 * first part is table-driven: a data row names an action or a menu, and the test opens a console
 * and compares what it finds there. The behaviour tests show the window first, since shortcuts and
 * child visibility depend on it. Where the enabled state of an action matters, the rules are run
 * by hand before it is read.
 */
#include "console_fixture.h"
#include "server/console/images.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/modem_console.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Separators become "|", so one string list describes both the order of the entries and their
// grouping.
QStringList Captions(const QList<QAction*>& actions) {
    QStringList captions;
    for (QAction* a : actions) captions << (a->isSeparator() ? QString("|") : a->text());
    return captions;
}

// Finds a menu of the menu bar by its exact title; null when no entry has it, which the caller
// checks before using the menu.
QMenu* TopMenu(TSDIAppForm& form, const QString& title) {
    for (QAction* a : form.menuBar()->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void actionsCarryCaptionsKeysAndImages_data();
    void actionsCarryCaptionsKeysAndImages();
    void menusToolBarAndTrayMenuInOrder_data();
    void menusToolBarAndTrayMenuInOrder();
    void viewCommandsTickExactlyOne();
    void closeBoxHidesAndShowRestores();
    void tabsShowOneListAtATime();
};

// One row for each action checked: its object name, its caption, its shortcut as portable text and
// its icon.
void MainWindowTest::actionsCarryCaptionsKeysAndImages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("key");
    // Index into ImageList1, or 100 + index into ImageList3 (the modem
    // actions); -1 for none.
    QTest::addColumn<int>("image");
    QTest::newRow("open") << "OpenFileAction" << "Открыть проект" << "Ctrl+O" << 1;
    QTest::newRow("exit") << "ExitAction" << "Выход из приложения" << "Alt+F4" << -1;
    QTest::newRow("group") << "AddNewGroupAction" << "Создать новую группу объектов" << "F7" << 3;
    QTest::newRow("object") << "AddNewObjectAction" << "Создать новый объект" << "Ctrl+F4" << 4;
    QTest::newRow("remove") << "RemoveSelectAction" << "Удалить" << "F8" << 8;
    QTest::newRow("save") << "SaveAction" << "Сохранить проект" << "Ctrl+S" << 2;
    QTest::newRow("save as") << "SaveAsAction" << "Сохранить проект как..." << "" << -1;
    QTest::newRow("start") << "StartServerAction" << "Запустить сервер" << "F9" << 9;
    QTest::newRow("stop") << "StopServerAction" << "Остановить сервер" << "Ctrl+F2" << 10;
    QTest::newRow("server") << "ParamsServerAction" << "Параметры сервера" << "F5" << -1;
    QTest::newRow("v0") << "XViewSelectedAction" << "Выделенный фрагмент дерева" << "Shift+F2" << -1;
    QTest::newRow("v1") << "XViewAllConnectionAction" << "Все объекты" << "Shift+F1" << -1;
    // The name is the key findChild searches by, so it has to match the action's object name
    // letter by letter, the lower-case l included.
    QTest::newRow("v2") << "XViewlInternalAction"
                        << "Объекты с подключениями только по внутренним портам" << "Shift+F3" << -1;
    QTest::newRow("v3") << "XViewExternalAction"
                        << "Объекты с подключениями только по внешнемим портам" << "Shift+F4" << -1;
    QTest::newRow("v4") << "XViewAnyConnectionAction" << "Объекты с любым подключением" << "Shift+F6"
                        << -1;
    QTest::newRow("v5") << "XViewBothConnectionAction" << "Объекты с двусторонним подключением"
                        << "Shift+F5" << -1;
    // Index 0 is a real image, which is why rows without one hold -1.
    QTest::newRow("top") << "StayOnTopAction" << "Приложение поверх всех окон" << "Shift+F7" << 0;
    QTest::newRow("show") << "ReturnFromTrayIconAction" << "Показать" << "" << -1;
    QTest::newRow("new") << "CreateNewFileAction" << "Новый проект" << "Ctrl+N" << -1;
    QTest::newRow("about") << "AboutAction" << "О программе.." << "" << 11;
    QTest::newRow("copy") << "Copy2ClipBoardAction" << "Копировать в буфер" << "Ctrl+C" << -1;
    QTest::newRow("all") << "SelectAllAction" << "Выделить всё" << "Ctrl+A" << -1;
    // 109 stands for index 9 of ImageList3.
    QTest::newRow("clear") << "ClearLogAction" << "Очистить" << "" << 109;
    QTest::newRow("atd1") << "ATD1Action" << "Нет данных" << "" << -1;
    QTest::newRow("break") << "BreakUserCommandAction" << "Отменить выполнение команды" << "" << 107;
}

void MainWindowTest::actionsCarryCaptionsKeysAndImages() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, key);
    QFETCH(int, image);
    Console console;
    TSDIAppForm& form = console.Open();
    auto* action = form.findChild<QAction*>(name);
    // findChild gives null for an unknown name; stopping here with the name in the message keeps
    // the lines below from using a null action.
    QVERIFY2(action != nullptr, qPrintable(name));
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), QKeySequence(key));
    if (image < 0) {
        QVERIFY(action->icon().isNull());
    } else {
        // The offset is taken off again: 109 becomes List3(9), while 11 is used as it is in
        // List1(11).
        const QIcon expected = image >= 100 ? images::List3(image - 100) : images::List1(image);
        // QIcon has no comparison of its own, so both icons are rendered at the same size and
        // compared as images.
        QCOMPARE(action->icon().pixmap(16, 16).toImage(), expected.pixmap(16, 16).toImage());
    }
}

// The first column tells the test where to look: empty for the menu bar itself, an object name for
// the tool bar and the popup menus, otherwise the title of a menu in the bar.
void MainWindowTest::menusToolBarAndTrayMenuInOrder_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("main menu") << "" << QStringList({"Файл", "Редактирование", "Сервер", "Вид", "Помощь"});
    QTest::newRow("Файл") << "Файл"
                          << QStringList({"Новый проект", "Открыть проект", "|", "Сохранить проект",
                                          "Сохранить проект как...", "|", "Выход из приложения"});
    QTest::newRow("Редактирование")
        << "Редактирование"
        << QStringList({"Создать новую группу объектов", "Создать новый объект", "Переименовать", "|",
                        "Параметры выделенного объекта", "|", "Удалить", "|", "Копировать в буфер"});
    QTest::newRow("Сервер") << "Сервер"
                            << QStringList({"Запустить сервер", "Остановить сервер", "|", "Параметры сервера", "|",
                                            "Закрыть внешнее соединение клиентом",
                                            "Закрыть внешнее соединение сервером",
                                            "Закрыть внутреннее соединение"});
    // The order here is that of the menu, which differs from the order of the views in
    // viewCommandsTickExactlyOne.
    QTest::newRow("Вид") << "Вид"
                         << QStringList({"Все объекты", "Выделенный фрагмент дерева",
                                         "Объекты с подключениями только по внутренним портам",
                                         "Объекты с подключениями только по внешнемим портам",
                                         "Объекты с двусторонним подключением", "Объекты с любым подключением"});
    QTest::newRow("Помощь") << "Помощь" << QStringList({"Пароль администратора", "|", "О программе.."});
    QTest::newRow("tool bar") << "ToolBar1"
                              << QStringList({"Открыть проект", "Сохранить проект", "|",
                                              "Создать новую группу объектов", "Создать новый объект", "|",
                                              "Запустить сервер", "Остановить сервер", "|",
                                              "Приложение поверх всех окон"});
    // This menu shares many commands with the menu bar but arranges them in its own way: closing
    // by the server comes before closing by the client here, and after it in the "Сервер" menu.
    QTest::newRow("PopupMenu1") << "PopupMenu1"
                                << QStringList({"Создать новую группу объектов", "Создать новый объект", "|",
                                                "Параметры выделенного объекта", "|", "Удалить", "|",
                                                "Копировать в буфер", "Переименовать", "|", "Параметры сервера",
                                                "|", "Закрыть внешнее соединение сервером",
                                                "Закрыть внешнее соединение клиентом",
                                                "Закрыть внутреннее соединение", "|", "Обновить"});
    QTest::newRow("PopupMenu4") << "PopupMenu4"
                                << QStringList({"Показать", "|", "Запустить сервер", "Остановить сервер", "|",
                                                "Выход из приложения"});
    QTest::newRow("PopupMenu3") << "PopupMenu3"
                                << QStringList({"Копировать в буфер", "Выделить всё", "|", "Обновить", "|",
                                                "Очистить"});
}

void MainWindowTest::menusToolBarAndTrayMenuInOrder() {
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    Console console;
    TSDIAppForm& form = console.Open();
    QList<QAction*> actions;
    // Each branch only collects the actions; the comparison after them is common to all the rows.
    if (menu.isEmpty()) {
        actions = form.menuBar()->actions();
    } else if (menu == "ToolBar1") {
        actions = Part<QToolBar>(form, "ToolBar1")->actions();
    } else if (menu == "PopupMenu1") {
        actions = Part<QMenu>(form, "PopupMenu1")->actions();
    } else if (menu == "PopupMenu3") {
        actions = Part<QMenu>(form, "PopupMenu3")->actions();
    } else if (menu == "PopupMenu4") {
        actions = Part<QMenu>(form, "PopupMenu4")->actions();
    } else {
        // What is left is a title. A menu that was renamed or removed fails on the check below
        // rather than through a null pointer.
        QMenu* top = TopMenu(form, menu);
        QVERIFY(top != nullptr);
        actions = top->actions();
    }
    // Comparing whole lists catches a missing, an added and a moved entry alike, separators
    // included.
    QCOMPARE(Captions(actions), items);
    if (menu == "ToolBar1")
        QCOMPARE(Part<QAction>(form, "OpenFileAction")->toolTip(),
                 QString("Открывает файлы специфичные для данной программы"));
}

void MainWindowTest::viewCommandsTickExactlyOne() {
    Console console;
    TSDIAppForm& form = console.Open();
    // Shortcuts reach the active window only.
    QVERIFY(ShowWindow(form));
    // The positions in this list are what ticked() returns, so the numbers expected below depend
    // on the order: XViewSelectedAction is 0 and XViewExternalAction is 3.
    const QList<QAction*> views = {
        Part<QAction>(form, "XViewSelectedAction"),      Part<QAction>(form, "XViewAllConnectionAction"),
        Part<QAction>(form, "XViewlInternalAction"),     Part<QAction>(form, "XViewExternalAction"),
        Part<QAction>(form, "XViewAnyConnectionAction"), Part<QAction>(form, "XViewBothConnectionAction")};
    // Returns each ticked position rather than the first, so that two ticks at once, or none, show
    // up in the comparison.
    auto ticked = [&] {
        QList<int> result;
        for (int i = 0; i < views.size(); ++i)
            if (views[i]->isChecked()) result << i;
        return result;
    };
    // A newly opened window starts with the selected branch of the tree as its view.
    QCOMPARE(ticked(), QList<int>({0}));
    // Shift+F4 is the shortcut of XViewExternalAction, so the key press tests the way from the
    // keyboard to the view style and its tick.
    QTest::keyClick(&form, Qt::Key_F4, Qt::ShiftModifier);
    QCOMPARE(form.ViewStyle(), vfExternal);
    QCOMPARE(ticked(), QList<int>({3}));
    // Choosing the ticked view again keeps it ticked.
    Part<QAction>(form, "XViewExternalAction")->trigger();
    QCOMPARE(ticked(), QList<int>({3}));
    // No view command stands for style 7: the form keeps the number as given and clears the ticks
    // instead of falling back to some view.
    form.SetViewStyle(7);
    QCOMPARE(ticked(), QList<int>());
    QCOMPARE(int(form.ViewStyle()), 7);
}

void MainWindowTest::closeBoxHidesAndShowRestores() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // close() returns false when the window refuses the close event. The window is hidden by it
    // all the same, and the application goes on.
    QVERIFY(!form.close());
    QVERIFY(!form.WindowShown());
    // The rules set the enabled state. They run here directly because trigger() does nothing on a
    // disabled action, so the command must be enabled before it is used.
    form.Rules().PopupMenu1Popup();
    QVERIFY(Part<QAction>(form, "ReturnFromTrayIconAction")->isEnabled());
    Part<QAction>(form, "ReturnFromTrayIconAction")->trigger();
    QTRY_VERIFY(form.WindowShown());
    // The window's state has changed, so the rules run again; with the window on screen there is
    // nothing for this command to show.
    form.Rules().PopupMenu1Popup();
    QVERIFY(!Part<QAction>(form, "ReturnFromTrayIconAction")->isEnabled());
    // A second close box still only hides.
    QVERIFY(!form.close());
    QVERIFY(!form.WindowShown());
}

void MainWindowTest::tabsShowOneListAtATime() {
    Console console;
    TSDIAppForm& form = console.Open();
    // A child widget counts as visible only while its window is shown, so the checks in the loop
    // would fail on a form that was merely opened.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The loop below relies on these positions: 0 is the journal, 1 the frame monitor and 2 the
    // modem.
    QCOMPARE(Part<QTabBar>(form, "TabControl1")->count(), 3);
    QCOMPARE(Part<QTabBar>(form, "TabControl1")->tabText(0), QString("Журнал"));
    QCOMPARE(Part<QTabBar>(form, "TabControl1")->tabText(1), QString("Фрейм-монитор"));
    QCOMPARE(Part<QTabBar>(form, "TabControl1")->tabText(2), QString("Модем"));
    // The order ends on the journal after leaving it, so showing it again is tested too. Setting a
    // tab that is already current would send no change signal.
    for (int tab : {2, 1, 0}) {
        Part<QTabBar>(form, "TabControl1")->setCurrentIndex(tab);
        // The three comparisons together demand exactly one visible part for each tab: for tab 1,
        // ListView3 shows while ListView2 and the modem panel are hidden.
        QCOMPARE(Part<LogListView>(form, "ListView2")->isVisible(), tab == 0);
        QCOMPARE(Part<LogListView>(form, "ListView3")->isVisible(), tab == 1);
        QCOMPARE(form.ModemConsole().ModemPanel->isVisible(), tab == 2);
    }
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
