#include "console_fixture.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>

using namespace orvalis;
using namespace orvalis::testing;

namespace {

QStringList Captions(const QList<QAction*>& actions) {
    QStringList captions;
    for (QAction* a : actions) captions << (a->isSeparator() ? QString("|") : a->text());
    return captions;
}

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
    void menusToolBarAndTrayMenuInOrder();
    void viewCommandsTickExactlyOne();
    void closeBoxHidesAndShowRestores();
    void tabsShowOneListAtATime();
};

void MainWindowTest::actionsCarryCaptionsKeysAndImages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("image");
    QTest::newRow("open") << "OpenFileAction" << "Открыть проект" << "Ctrl+O" << true;
    QTest::newRow("exit") << "ExitAction" << "Выход из приложения" << "Alt+F4" << false;
    QTest::newRow("group") << "AddNewGroupAction" << "Создать новую группу объектов" << "F7" << true;
    QTest::newRow("object") << "AddNewObjectAction" << "Создать новый объект" << "Ctrl+F4" << true;
    QTest::newRow("remove") << "RemoveSelectAction" << "Удалить" << "F8" << true;
    QTest::newRow("save") << "SaveAction" << "Сохранить проект" << "Ctrl+S" << true;
    QTest::newRow("save as") << "SaveAsAction" << "Сохранить проект как..." << "" << false;
    QTest::newRow("start") << "StartServerAction" << "Запустить сервер" << "F9" << true;
    QTest::newRow("stop") << "StopServerAction" << "Остановить сервер" << "Ctrl+F2" << true;
    QTest::newRow("server") << "ParamsServerAction" << "Параметры сервера" << "F5" << false;
    QTest::newRow("v0") << "XViewSelectedAction" << "Выделенный фрагмент дерева" << "Shift+F2" << false;
    QTest::newRow("v1") << "XViewAllConnectionAction" << "Все объекты" << "Shift+F1" << false;
    QTest::newRow("v2") << "XViewlInternalAction"
                        << "Объекты с подключениями только по внутренним портам" << "Shift+F3" << false;
    QTest::newRow("v3") << "XViewExternalAction"
                        << "Объекты с подключениями только по внешнемим портам" << "Shift+F4" << false;
    QTest::newRow("v4") << "XViewAnyConnectionAction" << "Объекты с любым подключением" << "Shift+F6"
                        << false;
    QTest::newRow("v5") << "XViewBothConnectionAction" << "Объекты с двусторонним подключением"
                        << "Shift+F5" << false;
    QTest::newRow("top") << "StayOnTopAction" << "Приложение поверх всех окон" << "Shift+F7" << true;
    QTest::newRow("show") << "ReturnFromTrayIconAction" << "Показать" << "" << false;
    QTest::newRow("new") << "CreateNewFileAction" << "Новый проект" << "Ctrl+N" << false;
    QTest::newRow("about") << "AboutAction" << "О программе.." << "" << true;
    QTest::newRow("copy") << "Copy2ClipBoardAction" << "Копировать в буфер" << "Ctrl+C" << false;
    QTest::newRow("all") << "SelectAllAction" << "Выделить всё" << "Ctrl+A" << false;
    QTest::newRow("clear") << "ClearLogAction" << "Очистить" << "" << true;
    QTest::newRow("atd1") << "ATD1Action" << "Нет данных" << "" << false;
    QTest::newRow("break") << "BreakUserCommandAction" << "Отменить выполнение команды" << "" << true;
}

void MainWindowTest::actionsCarryCaptionsKeysAndImages() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, key);
    QFETCH(bool, image);
    Console<> console;
    TSDIAppForm& form = console.Open();
    auto* action = form.findChild<QAction*>(name);
    QVERIFY2(action != nullptr, qPrintable(name));
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), QKeySequence(key));
    QCOMPARE(!action->icon().isNull(), image);
}

void MainWindowTest::menusToolBarAndTrayMenuInOrder() {
    Console<> console;
    TSDIAppForm& form = console.Open();
    QStringList top;
    for (QAction* a : form.menuBar()->actions()) top << a->text();
    QCOMPARE(top, QStringList({"Файл", "Редактирование", "Сервер", "Вид", "Помощь"}));
    QCOMPARE(Captions(TopMenu(form, "Файл")->actions()),
             QStringList({"Новый проект", "Открыть проект", "|", "Сохранить проект",
                          "Сохранить проект как...", "|", "Выход из приложения"}));
    QCOMPARE(Captions(TopMenu(form, "Сервер")->actions()),
             QStringList({"Запустить сервер", "Остановить сервер", "|", "Параметры сервера", "|",
                          "Закрыть внешнее соединение клиентом", "Закрыть внешнее соединение сервером",
                          "Закрыть внутреннее соединение"}));
    QCOMPARE(TopMenu(form, "Вид")->actions().first()->text(), QString("Все объекты"));
    QCOMPARE(Captions(form.ToolBar1->actions()),
             QStringList({"Открыть проект", "Сохранить проект", "|", "Создать новую группу объектов",
                          "Создать новый объект", "|", "Запустить сервер", "Остановить сервер", "|",
                          "Приложение поверх всех окон"}));
    QCOMPARE(form.OpenFileAction->toolTip(), QString("Открывает файлы специфичные для данной программы"));
    QCOMPARE(Captions(form.PopupMenu4->actions()),
             QStringList({"Показать", "|", "Запустить сервер", "Остановить сервер", "|",
                          "Выход из приложения"}));
    QCOMPARE(Captions(form.PopupMenu3->actions()),
             QStringList({"Копировать в буфер", "Выделить всё", "|", "Обновить", "|", "Очистить"}));
    QCOMPARE(Captions(form.PopupMenu1->actions()).size(), 17);
}

void MainWindowTest::viewCommandsTickExactlyOne() {
    Console<> console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QAction*> views = {form.XViewSelectedAction,  form.XViewAllConnectionAction,
                                   form.XViewlInternalAction, form.XViewExternalAction,
                                   form.XViewAnyConnectionAction, form.XViewBothConnectionAction};
    auto ticked = [&] {
        QList<int> result;
        for (int i = 0; i < views.size(); ++i)
            if (views[i]->isChecked()) result << i;
        return result;
    };
    QCOMPARE(ticked(), QList<int>({0}));
    QTest::keyClick(&form, Qt::Key_F4, Qt::ShiftModifier);
    QCOMPARE(form.ViewStyle(), vfExternal);
    QCOMPARE(ticked(), QList<int>({3}));
    // Choosing the ticked view again keeps it ticked.
    form.XViewExternalAction->trigger();
    QCOMPARE(ticked(), QList<int>({3}));
    form.SetViewStyle(7);
    QCOMPARE(ticked(), QList<int>());
    QCOMPARE(int(form.ViewStyle()), 7);
}

void MainWindowTest::closeBoxHidesAndShowRestores() {
    Console<> console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.close());
    QVERIFY(!form.WindowShown());
    form.PopupMenu1Popup();
    QVERIFY(form.ReturnFromTrayIconAction->isEnabled());
    form.ReturnFromTrayIconAction->trigger();
    QTRY_VERIFY(form.WindowShown());
    form.PopupMenu1Popup();
    QVERIFY(!form.ReturnFromTrayIconAction->isEnabled());
    // A second close box still only hides.
    QVERIFY(!form.close());
    QVERIFY(!form.WindowShown());
}

void MainWindowTest::tabsShowOneListAtATime() {
    Console<> console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.TabControl1->count(), 3);
    QCOMPARE(form.TabControl1->tabText(0), QString("Журнал"));
    QCOMPARE(form.TabControl1->tabText(1), QString("Фрейм-монитор"));
    QCOMPARE(form.TabControl1->tabText(2), QString("Модем"));
    for (int tab : {2, 1, 0}) {
        form.TabControl1->setCurrentIndex(tab);
        QCOMPARE(form.ListView2->isVisible(), tab == 0);
        QCOMPARE(form.ListView3->isVisible(), tab == 1);
        QCOMPARE(form.ModemPanel->isVisible(), tab == 2);
    }
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
