/*
 * Exercises the console's main window from start to exit and checks what it takes from orvalis.ini
 * and writes back. A typical case builds a Console, puts an ini file in its folder, calls Open(),
 * shows the form, triggers actions by object name, and reads the file again through IniFile. The
 * ini must be in place before Open(), which already applies it. Message boxes are recorded in
 * console.boxes, so a case can count them and queue answers ahead. The default password and the
 * COM port map outlive a Console, so cases that change them reset them afterwards.
 */
#include "console_fixture.h"
#include "platform/com_port_resolver.h"
#include "platform/ini_file.h"
#include "server/console/log_list.h"
#include "server/console/object_table_model.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/default_password.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "tests/support/object_builders.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTabBar>
#include <QTableView>
#include <QWindow>
#include <QTest>
#include <QTreeWidget>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Replaces the whole file, since WriteOnly truncates it. Text mode is not requested, so the \r\n
// in the literals reaches the disk unchanged. The file is closed on return, so the window opened
// next reads complete content. A failing QVERIFY leaves only this helper: the test is marked
// failed but the caller runs on.
void WriteSettings(const ProgramFolder& folder, const QString& text) {
    QFile file(folder.File("orvalis.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// Takes a fresh snapshot of the journal. QTRY_COMPARE evaluates its expression again at each poll,
// so passing this call to it waits for lines that arrive later.
QStringList JournalTexts(TSDIAppForm& form) {
    QStringList texts;
    for (int i = 0; i < form.JournalModel()->Count(); ++i) texts << form.JournalModel()->At(i).text;
    return texts;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. Each builds its own Console
// objects, so no window or settings file passes from one slot to the next.
class WindowSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartInAnEmptyFolder();
    void runStartsTheServerAtTheFirstShowingOnly();
    void exitWritesTheSettingsOfTheWindow();
    void settingsWrittenThroughALinkKeepTheLink();
    void unusualValuesAreKeptOrFallBack();
    void exitAsksAboutAnUnsavedProjectInAdministratorMode();
    void unwritableSettingsKeepTheWindowOpen();
    void autoLoadOpensTheNamedProject();
    void autoLoadThatDoesNotOpenIsJournalled();
    void comPortsSectionMapsDevices();
    void windowKeepsItsSizeFromStartToStart();
    void stayOnTopKeepsPlaceAndFocus();
};

// No ini is written here, so the values checked are the built-in defaults. Later tests lean on
// them: 173 and 125 for the position, 900 for the width and 128 for a column.
void WindowSettingsTest::firstStartInAnEmptyFolder() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QString("Сервер  идентификации R-4.27 V05.11.09"));
    QCOMPARE(form.pos(), QPoint(173, 125));
    QCOMPARE(form.size(), QSize(900, 622));
    QVERIFY(Part<QAction>(form, "XViewSelectedAction")->isChecked());
    QVERIFY(!Part<QAction>(form, "StayOnTopAction")->isChecked());
    QCOMPARE(Part<QTabBar>(form, "TabControl1")->currentIndex(), 0);
    QVERIFY(Part<LogListView>(form, "ListView2")->isVisible());
    for (int i = 0; i < 8; ++i) QCOMPARE(Part<QTableView>(form, "ListView1")->columnWidth(i), 128);
    QCOMPARE(Part<QTreeWidget>(form, "TreeView1")->topLevelItemCount(), 1);
    QCOMPARE(Part<QTreeWidget>(form, "TreeView1")->topLevelItem(0)->text(0), QString("noname.orv"));
    QCOMPARE(static_cast<TreeWidgetNode*>(Part<QTreeWidget>(form, "TreeView1")->topLevelItem(0))->StateIndex(), 11);
    QCOMPARE(QString::fromStdString(console.engine.FileName()), console.folder.File("noname.orv"));
    // The project has a name but no file yet, whereas the _history folder exists right after the
    // start.
    QVERIFY(!QFile::exists(console.folder.File("noname.orv")));
    QVERIFY(QDir(console.folder.File("_history")).exists());
    QVERIFY(console.engine.History());
    QVERIFY(console.engine.AutoSave());
    QCOMPARE(console.engine.ServerState(), ssStopped);
    QCOMPARE(DefaultPassword(), std::string("582613"));
    QVERIFY(console.boxes->shown.empty());
    // The first refresh fills the status bar.
    QTRY_COMPARE(StatusPanel(form, 0)->text(), QString("Всего объектов - 0 "));
    // Compared without polling: the refresh that filled panel 0 is expected to have filled this
    // panel too.
    QCOMPARE(StatusPanel(form, 1)->text(), QString("Активных - 0  "));
}

void WindowSettingsTest::runStartsTheServerAtTheFirstShowingOnly() {
    Console console;
    WriteSettings(console.folder, "[Main]\r\nRun=1\r\n");
    console.ListenOnAFreePort();
    TSDIAppForm& form = console.Open();
    // Run=1 has been read by now, yet the server must still be stopped: the start belongs to the
    // first showing, not to Open().
    QCOMPARE(console.engine.ServerState(), ssStopped);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(console.engine.ServerState(), ssRunning);
    // The whole list is compared, so a start has to leave exactly these two lines. That is why the
    // stop below is awaited as a size of 4 and its own lines are taken from index 2.
    QTRY_COMPARE(JournalTexts(form), QStringList({"Инициализация Orvalisа ..", "Orvalis работает."}));
    // Stopped, hidden and shown again: the setting does not start it again.
    form.Rules().PopupMenu1Popup();
    // A disabled QAction ignores trigger(), so the popup handler runs first to bring the action
    // states up to date with the running server.
    Part<QAction>(form, "StopServerAction")->trigger();
    QTRY_COMPARE(JournalTexts(form).size(), 4);
    QCOMPARE(JournalTexts(form).mid(2), QStringList({"Orvalis останавливается ..", "Orvalis остановлен."}));
    form.hide();
    form.show();
    QCOMPARE(console.engine.ServerState(), ssStopped);
}

void WindowSettingsTest::exitWritesTheSettingsOfTheWindow() {
    Console console;
    WriteSettings(console.folder,
                  "[Main]\r\nStray=5\r\nXViewStyle=3\r\nStayOnTop=1\r\n[Other]\r\nKeep=yes\r\n");
    console.ListenOnAFreePort();
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(Part<QAction>(form, "StayOnTopAction")->isChecked());
    QCOMPARE(form.ViewStyle(), vfExternal);
    Part<QAction>(form, "StartServerAction")->trigger();
    QTRY_COMPARE(console.engine.ServerState(), ssRunning);
    // 77 differs from the default width of 128, so finding it in the file shows that it was taken
    // from the table at exit.
    Part<QTableView>(form, "ListView1")->setColumnWidth(2, 77);
    Part<QAction>(form, "ExitAction")->trigger();
    QVERIFY(!form.isVisible());
    QVERIFY(console.boxes->shown.empty());

    IniFile ini(console.folder.File("orvalis.ini").toStdString());
    // The names are compared exactly and in order, so Stray=5 from the starting file must be gone:
    // the exit rebuilds [Main]. [Other], which the window does not own, has to survive, as checked
    // further down.
    QCOMPARE(ini.ReadSection("Main"),
             std::vector<std::string>({"AutoLoad", "History", "AutoSaveProject", "Run", "XViewStyle",
                                       "StayOnTop"}));
    // The name is stored although noname.orv was never saved, so the next start may find AutoLoad
    // pointing at a missing default project. autoLoadThatDoesNotOpenIsJournalled covers that case.
    QCOMPARE(ini.ReadString("Main", "AutoLoad", ""), console.folder.File("noname.orv").toStdString());
    // The starting file had no Run key. The 1 records that the server was running when the window
    // was closed.
    QCOMPARE(ini.ReadInteger("Main", "Run", -1), 1);
    QCOMPARE(ini.ReadInteger("Main", "XViewStyle", -1), 3);
    QCOMPARE(ini.ReadInteger("Main", "StayOnTop", -1), 1);
    QCOMPARE(ini.ReadSection("Form"), std::vector<std::string>({"Left", "Top", "Width", "Height"}));
    QCOMPARE(ini.ReadInteger("Form", "Left", -1), 173);
    QCOMPARE(ini.ReadSection("Panel1"), std::vector<std::string>({"Width", "Height"}));
    QCOMPARE(ini.ReadSection("Panel2"), std::vector<std::string>({"Height"}));
    QCOMPARE(ini.ReadSection("Panel3"), std::vector<std::string>({"Width", "Height"}));
    QCOMPARE(ini.ReadSection("Panel4"), std::vector<std::string>({"Height"}));
    QCOMPARE(ini.ReadSection("Columns").size(), std::size_t(9));
    QCOMPARE(ini.ReadInteger("Columns", "Width[2]", -1), 77);
    QCOMPARE(ini.ReadString("Other", "Keep", ""), std::string("yes"));
    // The password key is not added on its own. It is written only where the file already had one,
    // as unusualValuesAreKeptOrFallBack checks.
    QVERIFY(!ini.ValueExists("Main", "DefaultPassword"));
    // The file is INI text with CR LF line ends.
    QVERIFY(ini.Text().find("[Main]\r\nAutoLoad=") != std::string::npos);
}

// Saving must write through a symbolic link. Putting a new file in place of the link would leave
// the settings readable, but the link would be lost and its target would go stale.
void WindowSettingsTest::settingsWrittenThroughALinkKeepTheLink() {
    Console console;
    QVERIFY(QDir(console.folder.Path()).mkpath("real"));
    const QString target = console.folder.File("real/orvalis.ini");
    const QString link = console.folder.File("orvalis.ini");
    {
        // The inner scope closes the file, and so flushes it, before the window reads it through
        // the link.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Main]\r\nXViewStyle=3\r\n");
    }
    // A relative link target is resolved from the folder of the link, not from the working
    // directory of the test.
    QVERIFY(QFile::link("real/orvalis.ini", link));
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.ViewStyle(), vfExternal);
    Part<QTableView>(form, "ListView1")->setColumnWidth(2, 77);
    Part<QAction>(form, "ExitAction")->trigger();
    QVERIFY(!form.isVisible());
    QVERIFY(QFileInfo(link).isSymLink());
    // Read through the target path, not the link, to prove that the new width reached the real
    // file.
    IniFile ini(target.toStdString());
    QCOMPARE(ini.ReadInteger("Columns", "Width[2]", -1), 77);
    QCOMPARE(ini.ReadInteger("Main", "XViewStyle", -1), 3);
}

void WindowSettingsTest::unusualValuesAreKeptOrFallBack() {
  {
    Console console;
    WriteSettings(console.folder,
                  "[Main]\r\nXViewStyle=7\r\nStayOnTop=2\r\nDefaultPassword=123456\r\n"
                  "[Panel1]\r\nWidth=128\r\n[Panel3]\r\nWidth=10\r\n[Form]\r\nLeft=0x20\r\nTop=junk\r\n");
    TSDIAppForm& form = console.Open();
    QCOMPARE(DefaultPassword(), std::string("123456"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Left=0x20 is read as hexadecimal, giving 32. Top=junk is not a number, so the default 125
    // stands.
    QCOMPARE(form.pos(), QPoint(32, 125));
    // [Form] gives no width, so the window has its default 900. The stored 128 of Panel1 comes off
    // that and leaves 772 for the first pane.
    QCOMPARE(Part<QSplitter>(form, "Splitter1")->sizes().value(0), 900 - 128);
    // Style 7 belongs to none of the six view actions, so none may be checked, not even
    // XViewSelectedAction, which is on by default.
    for (QAction* a :
         {Part<QAction>(form, "XViewSelectedAction"), Part<QAction>(form, "XViewAllConnectionAction"),
          Part<QAction>(form, "XViewlInternalAction"), Part<QAction>(form, "XViewExternalAction"),
          Part<QAction>(form, "XViewAnyConnectionAction"), Part<QAction>(form, "XViewBothConnectionAction")})
        QVERIFY(!a->isChecked());
    QVERIFY(!Part<QAction>(form, "StayOnTopAction")->isChecked());
    Part<QAction>(form, "ExitAction")->trigger();
    IniFile ini(console.folder.File("orvalis.ini").toStdString());
    // The two odd values fare differently: the unknown style 7 is written back as it was, while
    // StayOnTop=2 counts as off and is stored as 0.
    QCOMPARE(ini.ReadInteger("Main", "XViewStyle", -1), 7);
    QCOMPARE(ini.ReadInteger("Main", "StayOnTop", -1), 0);
    QCOMPARE(ini.ReadString("Main", "DefaultPassword", ""), std::string("123456"));
    // The default password is shared by the whole process and would outlive this Console. Without
    // the reset, the check below and later logins would see 123456.
    SetDefaultPassword(FactoryDefaultPassword);
  }
    // A password of the wrong length is not used.
    Console second;
    WriteSettings(second.folder, "[Main]\r\nDefaultPassword=12345\r\n");
    second.Open();
    QCOMPARE(DefaultPassword(), std::string("582613"));
}

void WindowSettingsTest::exitAsksAboutAnUnsavedProjectInAdministratorMode() {
    struct Case {
        bool modified;
        bool admin;
        bool asked;
    };
    // Only the pair of a modified project and administrator mode leads to the question; either one
    // alone does not.
    for (Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        Console console;
        TSDIAppForm& form = console.Open();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // AutoSave would save the change at once (in administrator mode).
        Project->SetAutoSave(false);
        // The call does more than compare: a correct password also switches the project to
        // administrator mode.
        if (c.admin) QVERIFY(Project->CheckAdminPassword(DefaultPassword()));
        // Set after AutoSave is off and the login is done, so that neither step can alter the flag
        // under test.
        Project->SetModified(c.modified);
        // The answer is queued before the exit because the box would otherwise wait for a user. In
        // the cases that raise no question it stays unused.
        console.boxes->answers.push_back(MessageBoxes::Answer::Cancel);
        Part<QAction>(form, "ExitAction")->trigger();
        // front() on an empty container is undefined, so emptiness is tested first.
        bool asked = !console.boxes->shown.empty() && console.boxes->shown.front().kind == "question";
        QCOMPARE(asked, c.asked);
        if (asked)
            QCOMPARE(console.boxes->shown.front().text,
                     QString("Данные были изменены, но не сохранены. Сохранить?"));
        // The window closes and the settings are written in all three cases, even when the
        // question was answered with Cancel.
        QVERIFY(!form.isVisible());
        QVERIFY(QFile::exists(console.folder.File("orvalis.ini")));
    }
}

void WindowSettingsTest::unwritableSettingsKeepTheWindowOpen() {
    Console console;
    TSDIAppForm& form = console.Open();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A folder where the settings file should be: it cannot be replaced.
    QVERIFY(QDir(console.folder.Path()).mkdir("orvalis.ini"));
    Part<QAction>(form, "ExitAction")->trigger();
    // A failed write stops the exit: the window stays up and exactly one error box appears, so the
    // user can remove the cause and try again.
    QVERIFY(form.isVisible());
    QCOMPARE(console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(console.boxes->shown.front().kind, QString("error"));
    QVERIFY(console.boxes->shown.front().text.startsWith("Unable to write to"));
}

void WindowSettingsTest::autoLoadOpensTheNamedProject() {
    // A folder of its own, so that plant.orv outlives the Console that saves it and has to be
    // found by the full path in AutoLoad.
    ProgramFolder projects;
    QString plant = projects.File("plant.orv");
    {
        Console console;
        console.Open();
        QVERIFY(Project->CheckAdminPassword(DefaultPassword()));
        // After C++ escaping the path starts with two backslashes. Once loaded, Станция has to
        // appear as the first child of the project root, and Насос is the single object counted in
        // the registry.
        AddObject("\\\\Станция", "Насос");
        QVERIFY(Project->Save(plant.toStdString()));
    }
    {
        Console console;
        WriteSettings(console.folder, "[Main]\r\nAutoLoad=" + plant + "\r\n");
        TSDIAppForm& form = console.Open();
        QVERIFY(console.boxes->shown.empty());
        QCOMPARE(QString::fromStdString(Project->FileName()), plant);
        QCOMPARE(Part<QTreeWidget>(form, "TreeView1")->topLevelItem(0)->text(0), QString("plant.orv"));
        QCOMPARE(Part<QTreeWidget>(form, "TreeView1")->topLevelItem(0)->child(0)->text(0), QString("Станция"));
        QCOMPARE(ObjectRegistry->Count(), 1);
    }

    // A file that cannot be read: the error is shown, the window goes on.
    Console broken;
    QFile bad(projects.File("bad.orv"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a project");
    bad.close();
    WriteSettings(broken.folder, "[Main]\r\nAutoLoad=" + bad.fileName() + "\r\n");
    TSDIAppForm& brokenForm = broken.Open();
    // A file that exists but cannot be parsed gives both an error box and a journal line. A
    // missing file, in the next test, gives the journal line alone.
    QCOMPARE(broken.boxes->shown.size(), std::size_t(1));
    QCOMPARE(broken.boxes->shown.front().kind, QString("error"));
    QTRY_VERIFY(JournalTexts(brokenForm).contains("Не удалось открыть файл " + bad.fileName()));
}

void WindowSettingsTest::autoLoadThatDoesNotOpenIsJournalled() {
    // As a path outside code page 1251 comes back from the settings file.
    ProgramFolder projects;
    const QString lost = projects.File("proj/? dir/p?.orv");
    {
        Console console;
        WriteSettings(console.folder, "[Main]\r\nAutoLoad=" + lost + "\r\n");
        TSDIAppForm& form = console.Open();
        QVERIFY(console.boxes->shown.empty());
        // The empty project of the default name, and the journal says why.
        QCOMPARE(QString::fromStdString(console.engine.FileName()), console.folder.File("noname.orv"));
        QTRY_COMPARE(JournalTexts(form), QStringList({"Не удалось открыть файл " + lost}));
    }
    // The default project missing, as at a first start: nothing to tell.
    Console console;
    WriteSettings(console.folder, "[Main]\r\nAutoLoad=" + console.folder.File("noname.orv") + "\r\n");
    TSDIAppForm& form = console.Open();
    // An absence cannot be polled for: QTRY_COMPARE would pass at once on the still empty journal.
    // The fixed wait gives an unwanted line time to arrive.
    QTest::qWait(100);
    QCOMPARE(JournalTexts(form), QStringList());
}

void WindowSettingsTest::comPortsSectionMapsDevices() {
    // The resolver is a single shared instance, so it is cleared before the test and again after
    // it to keep mappings from leaking between tests.
    ComPortResolver::Instance().Clear();
    {
        Console console;
        WriteSettings(console.folder, "[ComPorts]\r\nCOM5=/dev/ttyUSB0\r\ncom2=/dev/ttyACM1\r\nLPT1=/dev/lp0\r\n");
        TSDIAppForm& form = console.Open();
        // The number after COM is the key, and case does not matter: com2 maps port 2. LPT1 is not
        // a COM name and is skipped, so port 1 keeps its default, /dev/ttyS0.
        QCOMPARE(ComPortResolver::Instance().DevicePath(5), std::string("/dev/ttyUSB0"));
        QCOMPARE(ComPortResolver::Instance().DevicePath(2), std::string("/dev/ttyACM1"));
        QCOMPARE(ComPortResolver::Instance().DevicePath(1), std::string("/dev/ttyS0"));
        Part<QAction>(form, "ExitAction")->trigger();
        // The section is the operator's: the window keeps it when it writes its settings.
        IniFile ini(console.folder.File("orvalis.ini").toStdString());
        QCOMPARE(ini.ReadString("ComPorts", "COM5", ""), std::string("/dev/ttyUSB0"));
    }
    ComPortResolver::Instance().Clear();
}

void WindowSettingsTest::windowKeepsItsSizeFromStartToStart() {
    // The stored size is the outer one, frame included; the window is framed
    // only once shown.
    ProgramFolder folder;
    QSize stored(800, 500);
    for (int start = 0; start < 3; ++start) {
        Console console;
        // QFile::copy refuses to overwrite, so any old file goes first. On start 0 there is
        // nothing to copy yet and the failure is accepted; the stored geometry is written by hand
        // instead. Later starts take the file saved by the start before.
        QFile::remove(console.folder.File("orvalis.ini"));
        QVERIFY(QFile::copy(folder.File("orvalis.ini"), console.folder.File("orvalis.ini")) || start == 0);
        if (start == 0)
            WriteSettings(console.folder, "[Form]\r\nLeft=100\r\nTop=80\r\nWidth=800\r\nHeight=500\r\n");
        TSDIAppForm& form = console.Open();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window system adds the frame some time after the window is shown, so the outer size
        // is polled until it settles.
        QTRY_COMPARE(form.frameGeometry().size(), stored);
        Part<QAction>(form, "ExitAction")->trigger();
        QVERIFY(!form.isVisible());
        IniFile ini(console.folder.File("orvalis.ini").toStdString());
        // Three starts expose any drift. If the outer size were applied as the inner one, a frame
        // 8 pixels wide in all would turn 800 into 808, then 816.
        QCOMPARE(QSize(ini.ReadInteger("Form", "Width", -1), ini.ReadInteger("Form", "Height", -1)), stored);
        QCOMPARE(QPoint(ini.ReadInteger("Form", "Left", -1), ini.ReadInteger("Form", "Top", -1)), QPoint(100, 80));
        QFile::remove(folder.File("orvalis.ini"));
        QVERIFY(QFile::copy(console.folder.File("orvalis.ini"), folder.File("orvalis.ini")));
    }
}

void WindowSettingsTest::stayOnTopKeepsPlaceAndFocus() {
    Console console;
    TSDIAppForm& form = console.Open();
    QVERIFY(ShowWindow(form));
    // The journal needs a line, or selectAll() would select nothing and copying would have no
    // reason to be enabled.
    form.Journal().ShowLogLine("строка");
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(0);
    Part<LogListView>(form, "ListView2")->setFocus();
    Part<LogListView>(form, "ListView2")->selectAll();
    QTRY_VERIFY(Part<LogListView>(form, "ListView2")->hasFocus());
    form.Rules().PopupMenu1Popup();
    QVERIFY(Part<QAction>(form, "Copy2ClipBoardAction")->isEnabled());
    const QRect frame = form.frameGeometry();
    // The action starts unchecked, so the first trigger turns it on and the second turns it off.
    for (bool on : {true, false}) {
        Part<QAction>(form, "StayOnTopAction")->trigger();
        QCOMPARE(Part<QAction>(form, "StayOnTopAction")->isChecked(), on);
        // Asks the native window, not the action, to prove that the hint was really applied.
        // Changing window flags in Qt can hide or recreate a window, hence the checks of
        // visibility, place and focus that follow.
        QCOMPARE(bool(form.windowHandle()->flags() & Qt::WindowStaysOnTopHint), on);
        QCoreApplication::processEvents();
        QVERIFY(form.isVisible());
        QCOMPARE(form.frameGeometry(), frame);
        // The journal keeps the focus, so copying stays possible.
        QVERIFY(Part<LogListView>(form, "ListView2")->hasFocus());
        form.Rules().PopupMenu1Popup();
        QVERIFY(Part<QAction>(form, "Copy2ClipBoardAction")->isEnabled());
    }
}

// QTEST_MAIN supplies main() with an application object. Because the Q_OBJECT class is defined in
// a .cpp file, its moc output must be included after it, or the meta-object code would be missing
// at link time.
QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
