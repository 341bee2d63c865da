#include "console_fixture.h"
#include "platform/ini_file.h"
#include "server/console/com_port_dialog.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/modem_console.h"
#include "server/console/modem_table_model.h"
#include "server/console/object_table_model.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/default_password.h"
#include "server/engine/modem_controller.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "tests/support/fake_modem.h"
#include "tests/support/object_builders.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;
using test::FakeModem;

namespace {

constexpr std::uint32_t kComA = 41;
constexpr std::uint32_t kComB = 42;
constexpr int kQtWait = 20000;

// The settings text of a modem on `port` as the console configures one (no
// first-byte wait, RTS control enabled).
std::string SettingsText(std::uint32_t port, bool selected = false) {
    return std::to_string(port) + ",9600,0,4113,0,0,30,0," + (selected ? "-1" : "0");
}

std::size_t ModemCount() { return ModemList == nullptr ? 0 : ModemList->Count(); }

// What the COM port parameters dialog showed when it opened.
struct DialogView {
    QString port, rate, parity, answerTime, systemTime;
    bool multiplierShown = true;
    bool addressShown = true;
};

// The main window on the modem page in administrator mode; the operator's
// answers to the COM port parameters dialog are given in advance.
class ModemPage {
public:
    ModemPage() {
        form_ = &console.Open();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_));
        // Every change would be saved at once; the tests look at Modified.
        Project->SetAutoSave(false);
        QVERIFY(Project->CheckAdminPassword(DefaultPassword()));
        Part<QTabBar>(*form_, "TabControl1")->setCurrentIndex(2);
        Modems().PopupMenu2Popup();
    }

    ~ModemPage() {
        // A dialog that should have opened and did not fails the test.
        if (pending_ > 0) QTest::qFail("the COM port dialog did not open", __FILE__, __LINE__);
    }

    TSDIAppForm& Form() { return *form_; }
    TModemConsole& Modems() { return form_->ModemConsole(); }
    LogListModel& Log() { return *form_->ModemConsole().LogModel(); }
    TfrmNetParameters& Dialog() { return *Modems().frmNetParameters; }

    // At the dialog's next opening: note what it shows, then run `act`
    // (which closes it; one left open is closed with "Закрыть").
    void WhenDialogOpens(std::function<void(TfrmNetParameters&)> act) {
        ++pending_;
        // Polled: the dialog may open only after queued events have run.
        auto* poll = new QTimer(&Dialog());
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, since, act] {
            TfrmNetParameters& dialog = Dialog();
            if (!dialog.isVisible()) {
                if (since->elapsed() > kQtWait) poll->deleteLater();
                return;
            }
            poll->stop();
            poll->deleteLater();
            --pending_;
            shown.push_back(DialogView{dialog.PortBox->currentText(), dialog.BaudRateBox->currentText(),
                                       dialog.ParityBox->currentText(), dialog.AnswerTimeEdit->text(),
                                       dialog.SystemTimeEdit->text(), !dialog.MultipleEdit->isHidden(),
                                       !dialog.NetAdrGroupBox->isHidden()});
            act(dialog);
            if (dialog.isVisible()) dialog.ButCancel->click();
        });
        poll->start(5);
    }
    // "Применить" with the port, speed, parity and time-outs chosen.
    void Choose(std::uint32_t port, const QString& rate = "9600", int parity = 0, const QString& answerTime = "150",
                const QString& systemTime = "30") {
        WhenDialogOpens([=](TfrmNetParameters& dialog) {
            dialog.PortBox->setCurrentIndex(static_cast<int>(port) - 1);
            dialog.BaudRateBox->setCurrentIndex(dialog.BaudRateBox->findText(rate));
            dialog.ParityBox->setCurrentIndex(parity);
            dialog.AnswerTimeEdit->setText(answerTime);
            dialog.SystemTimeEdit->setText(systemTime);
            dialog.ButOk->click();
        });
    }
    // "Закрыть".
    void Cancel() {
        WhenDialogOpens([](TfrmNetParameters& dialog) { dialog.ButCancel->click(); });
    }

    // Adds a modem on `port` through the add command and the dialog.
    TModemController* Add(std::uint32_t port) {
        Choose(port);
        Modems().PopupMenu2Popup();
        form_->ModemConsole().AddModemAction->trigger();
        return Modems().SelectedModem();
    }

    // Switches listening on and waits until the modem watches its carrier.
    bool Listen(TModemController* modem) {
        if (modem == nullptr) return false;
        Modems().PopupMenu2Popup();
        form_->ModemConsole().ListenModemAction->trigger();
        return QTest::qWaitFor([&] { return modem->GetPortOpen() && modem->Carrier() == crOff; }, kQtWait);
    }

    QStringList LogTexts(int image = -1) {
        QStringList texts;
        for (int i = 0; i < Log().Count(); ++i)
            if (image < 0 || Log().At(i).cellImage == image) texts << Log().At(i).text;
        return texts;
    }

    Console console;
    std::vector<DialogView> shown;

private:
    TSDIAppForm* form_ = nullptr;
    int pending_ = 0;
};

// Selects the object's row in the object table (all objects listed).
bool SelectObjectRow(TSDIAppForm& form, TTreeNodeData* object) {
    form.SetViewStyle(vfAll);
    if (!QTest::qWaitFor([&] { return form.TableModel()->Find(object) >= 0; }, kQtWait)) return false;
    int row = form.TableModel()->Find(object);
    Part<QTableView>(form, "ListView1")->selectionModel()->setCurrentIndex(
        form.TableModel()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return form.SelectedRow() == row;
}

void ClickRow(TSDIAppForm& form, int row) {
    QListView* view = form.ModemConsole().ListView4;
    QRect rect = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

}  // namespace

class ModemConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void addConfigureAndRemoveAModem();
    void addingPastTheMostModemsIsRefused();
    void configuringKeepsTheListeningState();
    void listeningOpensAndClosesThePort();
    void commandsShowTheirAnswersInTheLog();
    void silentModemTimesOutWhileTheWindowStaysResponsive();
    void breakAndRemovalEndAWaitingCommand();
    void aCommandWhileAWriteIsStuckLeavesTheWindowGoing();
    void dialsANumberOfTheChosenObject_data();
    void dialsANumberOfTheChosenObject();
    void aLongChosenNameIsShownCut();
    void aFailedPreparationStepEndsTheDial();
    void projectModemsLoadInOrderAndSaveTheSelection();
    void onlyTheSelectedModemsFramesReachTheLog();
    void framesBecomeLogRows();
    void enabledRulesAndDialCaptions();
};

void ModemConsoleTest::addConfigureAndRemoveAModem() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    const std::size_t before = ModemCount();

    // "Закрыть" in the dialog: the new controller goes again.
    page.Cancel();
    form.ModemConsole().AddModemAction->trigger();
    QCOMPARE(page.Modems().Count(), 0);
    QCOMPARE(ModemCount(), before);
    QVERIFY(!Project->Modified());
    // The dialog showed a new modem's settings, prepared for a modem.
    QCOMPARE(page.shown.size(), std::size_t(1));
    QCOMPARE(page.shown[0].port, QString("COM1"));
    QCOMPARE(page.shown[0].rate, QString("9600"));
    QCOMPARE(page.shown[0].parity, QString("Нет"));
    QCOMPARE(page.shown[0].answerTime, QString("150"));
    QCOMPARE(page.shown[0].systemTime, QString("30"));
    QVERIFY(!page.shown[0].multiplierShown);
    QVERIFY(!page.shown[0].addressShown);

    // "Применить": a row is appended, bound and selected; whatever answer
    // time was entered, the first-byte wait is 0.
    page.Choose(kComA, "19200", 1, "777", "40");
    form.ModemConsole().AddModemAction->trigger();
    QCOMPARE(page.Modems().Count(), 1);
    QCOMPARE(ModemCount(), before + 1);
    QCOMPARE(page.Modems().Model()->data(page.Modems().Model()->index(0), Qt::DisplayRole).toString(),
             QString("COM41"));
    TModemController* controller = page.Modems().SelectedModem();
    QVERIFY(controller != nullptr);
    TRS485Info& info = controller->Device().Info();
    QCOMPARE(info.GetParam(0), kComA);
    QCOMPARE(info.GetParam(1), 19200u);
    QCOMPARE(info.GetParam(2), 1u);
    QCOMPARE(info.GetParam(5), 0u);
    QCOMPARE(info.GetParam(6), 40u);
    QCOMPARE(info.GetParam(7), 0u);
    QCOMPARE((info.GetParam(3) >> kDcbRtsControlShift) & 3u, kRtsControlEnable);
    QVERIFY(!controller->GetPortOpen());
    QVERIFY(Project->Modified());

    // Removing needs no question, also with the port open.
    QVERIFY(page.Listen(controller));
    Project->SetModified(false);
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().RemoveModemAction->trigger();
    QCOMPARE(page.Modems().Count(), 0);
    QCOMPARE(ModemCount(), before);
    QVERIFY(page.Modems().SelectedModem() == nullptr);
    QVERIFY(Project->Modified());
    QVERIFY(page.console.boxes->shown.empty());
    // The port is free again: another device can take it.
    TCustomModBusDevice other;
    other.Info().SetParam(0, kComA);
    other.SetActive(true);
    QVERIFY(other.GetActive());
    other.SetActive(false);

    // Without administrator mode adding is refused, also when the command
    // runs before the rules have disabled it.
    Project->CheckAdminPassword("");
    page.Modems().AddModemActionExecute();
    QCOMPARE(page.Modems().Count(), 0);
    QCOMPARE(page.console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(page.console.boxes->shown.front().text, QString("В доступе отказано. У Вас нет прав администратора"));
}

// A project holds at most 256 modems: the add command refuses the next one
// before its dialog, as the save would refuse the whole project.
void ModemConsoleTest::addingPastTheMostModemsIsRefused() {
    ModemPage page;
    TSDIAppForm& form = page.Form();
    for (int i = 0; i < 256; ++i) page.Modems().AppendModem(SettingsText(static_cast<std::uint32_t>(i % 200) + 1));
    QCOMPARE(page.Modems().Count(), 256);
    const std::size_t before = ModemCount();
    Project->SetModified(false);
    // A dialog that opens all the same is closed, and noted.
    bool opened = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!page.Dialog().isVisible()) return;
        opened = true;
        page.Dialog().ButCancel->click();
    });
    closer.start(5);
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().AddModemAction->trigger();
    closer.stop();
    QVERIFY(!opened);
    QCOMPARE(page.Modems().Count(), 256);
    QCOMPARE(ModemCount(), before);
    QVERIFY(!Project->Modified());
    QCOMPARE(page.console.boxes->shown.size(), std::size_t(1));
    QCOMPARE(page.console.boxes->shown.front().text,
             QString("Проект слишком велик: в нём больше допустимых 256 модемов"));

    // One fewer, and the command adds again.
    ClickRow(form, 0);
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().RemoveModemAction->trigger();
    QCOMPARE(page.Modems().Count(), 255);
    page.Choose(kComA);
    form.ModemConsole().AddModemAction->trigger();
    QCOMPARE(page.Modems().Count(), 256);
    QCOMPARE(page.console.boxes->shown.size(), std::size_t(1));
}

void ModemConsoleTest::configuringKeepsTheListeningState() {
    FakeModem first(kComA);
    FakeModem second(kComB);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    QVERIFY(controller != nullptr);
    QVERIFY(page.Listen(controller));

    // A listening modem moved to another port: closed, then reopened there.
    // The hidden multiplier passes through unchanged.
    controller->Device().Info().SetParam(7, 3);
    page.Choose(kComB, "9600", 0, "5000");
    Project->SetModified(false);
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ModemConfigAction->trigger();
    QCOMPARE(page.shown.back().port, QString("COM41"));
    QCOMPARE(page.shown.back().answerTime, QString("0"));
    QCOMPARE(page.Modems().Model()->data(page.Modems().Model()->index(0), Qt::DisplayRole).toString(),
             QString("COM42"));
    QVERIFY(Project->Modified());
    QCOMPARE(controller->Device().Info().GetParam(5), 0u);
    QCOMPARE(controller->Device().Info().GetParam(7), 3u);
    QVERIFY(QTest::qWaitFor([&] { return controller->GetPortOpen() && controller->Carrier() == crOff; }, kQtWait));
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(second.WaitForCommand("AT"));
    QVERIFY(first.Commands().empty());

    // A closed modem stays closed; a double click on the table configures.
    form.ModemConsole().StopModemAction->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !controller->GetPortOpen(); }, kQtWait));
    page.Choose(kComA);
    QListView* view = form.ModemConsole().ListView4;
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    QTRY_COMPARE(controller->Device().Info().GetParam(0), kComA);
    QTest::qWait(300);
    QVERIFY(!controller->GetPortOpen());
    QVERIFY(!controller->WantOpen());

    // "Закрыть" changes nothing.
    page.Cancel();
    Project->SetModified(false);
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ModemConfigAction->trigger();
    QCOMPARE(controller->Device().Info().GetParam(0), kComA);
    QVERIFY(!Project->Modified());
}

void ModemConsoleTest::listeningOpensAndClosesThePort() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    page.Modems().PopupMenu2Popup();
    QVERIFY(form.ModemConsole().ListenModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().StopModemAction->isEnabled());
    QVERIFY(page.Listen(controller));
    page.Modems().PopupMenu2Popup();
    QVERIFY(!form.ModemConsole().ListenModemAction->isEnabled());
    QVERIFY(form.ModemConsole().StopModemAction->isEnabled());
    form.ModemConsole().StopModemAction->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !controller->GetPortOpen(); }, kQtWait));
    page.Modems().PopupMenu2Popup();
    QVERIFY(form.ModemConsole().ListenModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().StopModemAction->isEnabled());

    // A missing port: the command does nothing, no message.
    ComPortResolver::Instance().Map(kComB, "/nonexistent/ttyModem");
    page.Add(kComB);
    TModemController* missing = page.Modems().SelectedModem();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(!missing->GetPortOpen());
    QVERIFY(!missing->WantOpen());
    QVERIFY(page.console.boxes->shown.empty());
    ComPortResolver::Instance().Unmap(kComB);
}

void ModemConsoleTest::commandsShowTheirAnswersInTheLog() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);

    // A command on a closed port opens it first; the port stays open.
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(modem.WaitForCommand("AT"));
    QVERIFY(controller->GetPortOpen());
    QVERIFY(!controller->CommandRunning());
    QTRY_VERIFY(page.LogTexts(6).contains("OK"));
    QCOMPARE(page.LogTexts(5), QStringList({"AT"}));
    // Every row has a time stamp.
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$").match(page.Log().At(0).caption).hasMatch());

    // A typed line goes as typed (the controller upper-cases it), a dial
    // included, with no preparation. (A refresh during a command may have
    // disabled the line; the rules enable it again.)
    auto type = [&](const QString& text, QWidget* target) {
        page.Modems().PopupMenu2Popup();
        QVERIFY(page.Modems().ModemCommandLine->isEnabled());
        page.Modems().ModemCommandLine->setText(text);
        QTest::keyClick(target, Qt::Key_Return);
    };
    type("ati3", page.Modems().ModemCommandLine);
    QVERIFY(modem.WaitForCommand("ATI3"));
    type("atd 555;", page.Modems().ModemCommandLine);
    QVERIFY(modem.WaitForCommand("ATD 555;"));
    // Enter in the modem log sends the command line as well.
    form.ModemConsole().ListView5->setFocus();
    type("ate0", form.ModemConsole().ListView5);
    QVERIFY(modem.WaitForCommand("ATE0"));
    QCOMPARE(modem.Commands(), std::vector<std::string>({"AT", "ATI3", "ATD 555;", "ATE0"}));
    QTRY_COMPARE(page.LogTexts(5), QStringList({"AT", "ATI3", "ATD 555;", "ATE0"}));
}

void ModemConsoleTest::silentModemTimesOutWhileTheWindowStaysResponsive() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    QVERIFY(page.Listen(controller));
    Project->SetModemWaitAnswer(1500);
    modem.SetSilent(true);

    bool ranDuringCommand = false;
    bool breakEnabled = false, atEnabled = true, lineEnabled = true;
    QTimer::singleShot(300, &form, [&] {
        ranDuringCommand = controller->CommandRunning();
        page.Modems().PopupMenu2Popup();
        breakEnabled = form.ModemConsole().BreakUserCommandAction->isEnabled();
        atEnabled = form.ModemConsole().ATAction->isEnabled();
        lineEnabled = page.Modems().ModemCommandLine->isEnabled();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(elapsed.elapsed() >= 1500);
    QVERIFY(ranDuringCommand);
    QVERIFY(breakEnabled);
    QVERIFY(!atEnabled);
    QVERIFY(!lineEnabled);
    QVERIFY(!controller->CommandRunning());
    QVERIFY(modem.WaitForCommand("AT"));
    QTRY_COMPARE(page.LogTexts(5), QStringList({"AT"}));
    QCOMPARE(page.LogTexts(6), QStringList());
    page.Modems().PopupMenu2Popup();
    QVERIFY(!form.ModemConsole().BreakUserCommandAction->isEnabled());
    QVERIFY(form.ModemConsole().ATAction->isEnabled());
}

void ModemConsoleTest::breakAndRemovalEndAWaitingCommand() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    QVERIFY(page.Listen(controller));
    Project->SetModemWaitAnswer(60000);
    modem.SetSilent(true);

    // The break action ends the wait.
    QTimer::singleShot(300, &form, [&] {
        page.Modems().PopupMenu2Popup();
        form.ModemConsole().BreakUserCommandAction->trigger();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(elapsed.elapsed() < 30000);
    QVERIFY(!controller->CommandRunning());

    // Removing the row while its command waits: the wait ends and the
    // controller goes once the command has returned.
    const std::size_t before = ModemCount();
    bool removed = false;
    QTimer::singleShot(300, &form, [&] {
        page.Modems().PopupMenu2Popup();
        form.ModemConsole().RemoveModemAction->trigger();
        removed = page.Modems().Count() == 0;
    });
    elapsed.restart();
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(removed);
    QVERIFY(elapsed.elapsed() < 30000);
    QCOMPARE(ModemCount(), before - 1);
}

// A write to the modem that its line does not take (the relay's, during a
// call whose line stops draining) holds neither a command past its limit or
// a break nor the window: timers, the journal and the modem's frames go on,
// the write's own frame of a megabyte in the modem log included.
void ModemConsoleTest::aCommandWhileAWriteIsStuckLeavesTheWindowGoing() {
    using namespace std::chrono_literals;
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    QVERIFY(page.Listen(controller));
    modem.SetSilent(true);
    modem.SetReading(false);
    auto writer = std::async(std::launch::async, [&] { return controller->Device().Send(std::string(1 << 20, 'x')); });
    // Whatever happens below, closing the port ends the write.
    struct EndWrite {
        TModemController* controller;
        ~EndWrite() { controller->Device().SetActive(false); }
    } endWrite{controller};
    QVERIFY(writer.wait_for(300ms) == std::future_status::timeout);
    // The stuck write's frame is in the log whole. It was queued while this
    // thread waited, and is shown before the command begins: its one display
    // (a megabyte converted) is no pause the command causes.
    QTRY_VERIFY(page.LogTexts(5).contains(QString(1 << 20, QLatin1Char('x'))));

    const QString line = QString::fromUtf8("строка журнала во время команды");
    auto journalHas = [&] {
        for (int i = 0; i < form.JournalModel()->Count(); ++i)
            if (form.JournalModel()->At(i).text == line) return true;
        return false;
    };
    // The moments (since the command began) at which the window's timer
    // ticked while the command ran.
    std::vector<qint64> ticks;
    bool journalDuringCommand = false;
    QElapsedTimer elapsed;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!controller->CommandRunning()) return;
        ticks.push_back(elapsed.elapsed());
        if (ticks.size() == 2) page.console.engine.Log(line.toStdString());
        journalDuringCommand = journalDuringCommand || journalHas();
    });
    ticker.start(50);
    Project->SetModemWaitAnswer(3000);
    elapsed.start();
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    const qint64 end = elapsed.elapsed();
    QVERIFY(end >= 3000);
    QVERIFY(end < 30000);  // at its limit, not when the line drains
    // The window is served all along: from the command's start to its end the
    // typical pause between two ticks is a slice or two of the command (50 ms
    // each), which a command that pumps in longer slices cannot meet. A
    // loaded machine delays a single turn of the loop now and then: the
    // longest pause gets a wider margin, still far below the command's
    // limit, which a window that the command stops misses whole.
    constexpr qint64 kTypicalPause = 150;
    constexpr qint64 kLongestPause = 1000;
    std::vector<qint64> pauses;
    qint64 last = 0;
    for (qint64 tick : ticks) {
        pauses.push_back(tick - last);
        last = tick;
    }
    pauses.push_back(end - last);
    std::sort(pauses.begin(), pauses.end());
    const qint64 typical = pauses[pauses.size() / 2];
    const qint64 longest = pauses.back();
    const QString pausesText =
        QString("%1 ticks in %2 ms, typical pause %3 ms, longest %4 ms").arg(ticks.size()).arg(end).arg(typical).arg(longest);
    QVERIFY2(typical < kTypicalPause, qPrintable(pausesText));
    QVERIFY2(longest <= kLongestPause, qPrintable(pausesText));
    QVERIFY(journalDuringCommand);
    QTRY_VERIFY(page.LogTexts(5).contains(QString("AT")));  // the command's own frame

    // The break action ends it as well.
    Project->SetModemWaitAnswer(60000);
    QTimer::singleShot(300, &form, [&] {
        page.Modems().PopupMenu2Popup();
        form.ModemConsole().BreakUserCommandAction->trigger();
    });
    elapsed.restart();
    page.Modems().PopupMenu2Popup();
    form.ModemConsole().ATAction->trigger();
    QVERIFY(elapsed.elapsed() < 30000);
    QVERIFY(!controller->CommandRunning());

    // Listening off closes the port, which ends the write.
    controller->SetListening(false);
    QVERIFY(writer.wait_for(20s) == std::future_status::ready);
    QVERIFY(!writer.get());
    modem.SetReading(true);
}

void ModemConsoleTest::aLongChosenNameIsShownCut() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    // Cyrillic in the group, so that the cut falls among two-byte characters.
    const QString group = QString(1500, QChar(0x0416));
    const std::string longNumber(1500, '7');
    TTreeNodeData* object = AddObject("\\\\" + group.toStdString(), "Насос", {.phone1 = longNumber});
    const QString shown = "Выбран объект - \"\\\\" + QString(1022, QChar(0x0416)) + QChar(0x2026) + "\"";

    // The modem panel's label, which lays out its whole text.
    QVERIFY(SelectObjectRow(form, object));
    page.Modems().PopupMenu2Popup();
    QCOMPARE(controller->NodeData(), object);
    QCOMPARE(page.Modems().Label1->text(), shown);
    // A menu lays out its whole caption too: the number is shown cut, dialled whole.
    QCOMPARE(form.ModemConsole().ATD1Action->text(),
             "Голосовое по первому номеру " + QString(1024, QChar('7')) + QChar(0x2026));
    // The frame monitor's line names the object as the label does: a line
    // per choice holding a name of megabytes would fill its 300 lines with
    // gigabytes. The line itself is shown cut at its own length.
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(1);
    QVERIFY(object->Monitored());
    QVERIFY(form.FrameModel()->Count() > 0);
    const QModelIndex line = form.FrameModel()->index(form.FrameModel()->Count() - 1, 1);
    QCOMPARE(form.FrameModel()->At(line.row()).text, shown);
    QCOMPARE(line.data(Qt::DisplayRole).toString(), "Выбран объект - \"\\\\" + group.left(1005) + QChar(0x2026));
}

void ModemConsoleTest::dialsANumberOfTheChosenObject_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dial");
    QTest::newRow("voice 1") << "ATD1Action" << "ATD0123;";
    QTest::newRow("voice 2") << "ATD2Action" << "ATD4567;";
    QTest::newRow("csd 1") << "ATDCSD1Action" << "ATD0123";
    QTest::newRow("csd 2") << "ATDCSD2Action" << "ATD4567";
}

void ModemConsoleTest::dialsANumberOfTheChosenObject() {
    QFETCH(QString, action);
    QFETCH(QString, dial);
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    QVERIFY(page.Listen(controller));
    TTreeNodeData* object = AddObject("\\\\Станция", "Насос", {.phone1 = "0123", .phone2 = "4567"});

    // Choosing the object row chooses it for the selected modem.
    QVERIFY(SelectObjectRow(form, object));
    page.Modems().PopupMenu2Popup();
    QCOMPARE(controller->NodeData(), object);
    QCOMPARE(page.Modems().Label1->text(), QString("Выбран объект - \"\\\\Станция\\Насос\""));
    QCOMPARE(form.ModemConsole().ATD2Action->text(), QString("Голосовое по второму номеру 4567"));
    QCOMPARE(form.ModemConsole().ATDCSD1Action->text(), QString("CSD по первому номеру 0123"));

    QAction* sender = form.findChild<QAction*>(action);
    QVERIFY(sender != nullptr);
    QVERIFY(sender->isEnabled());
    sender->trigger();
    QVERIFY(modem.WaitForCommand(dial.toStdString()));
    QCOMPARE(modem.Commands(), std::vector<std::string>({"AT", "ATE0", "ATV1", dial.toStdString()}));
    QTRY_VERIFY(page.LogTexts(5).contains(dial));
}

void ModemConsoleTest::aFailedPreparationStepEndsTheDial() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    QVERIFY(page.Listen(controller));
    TTreeNodeData* object = AddObject("\\\\Станция", "Насос", {.phone1 = "0123"});
    QVERIFY(SelectObjectRow(form, object));
    page.Modems().PopupMenu2Popup();
    // No second number: its dial actions stay disabled.
    QVERIFY(form.ModemConsole().ATD1Action->isEnabled());
    QVERIFY(!form.ModemConsole().ATD2Action->isEnabled());
    QVERIFY(!form.ModemConsole().ATDCSD2Action->isEnabled());

    modem.SetReply("ATE0", "ERROR");
    form.ModemConsole().ATD1Action->trigger();
    QCOMPARE(modem.Commands(), std::vector<std::string>({"AT", "ATE0"}));
    QTRY_VERIFY(page.LogTexts(6).contains("ERROR"));
    QTest::qWait(300);
    QCOMPARE(modem.Commands().size(), std::size_t(2));
    QVERIFY(page.console.boxes->shown.empty());
}

void ModemConsoleTest::projectModemsLoadInOrderAndSaveTheSelection() {
    ModemPage page;
    TSDIAppForm& form = page.Form();
    page.Add(kComA);
    QString file = page.console.folder.File("modems.orv");
    {
        QFile project(file);
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.write(("[Server]\r\nReadTimeOut=12000\r\n[Modems]\r\n"
                       "Value[0]=" + SettingsText(7) + "\r\n" +
                       "Value[1]=" + SettingsText(5, true) + "\r\n" +
                       "Value[2]=" + SettingsText(9) + "\r\n")
                          .c_str());
    }
    QVERIFY(Project->Load(file.toStdString()));
    // The previous project's modem has gone; rows in file order.
    QCOMPARE(ModemCount(), std::size_t(3));
    ModemTableModel* model = page.Modems().Model();
    QStringList captions;
    for (int i = 0; i < model->Count(); ++i) captions << model->data(model->index(i), Qt::DisplayRole).toString();
    QCOMPARE(captions, QStringList({"COM7", "COM5", "COM9"}));
    QCOMPARE(page.Modems().SelectedRow(), 1);

    // A click on a row whose flag is set changes nothing; on another row it
    // sets the flag and Modified.
    Project->SetModified(false);
    ClickRow(form, 1);
    QTest::qWait(100);
    QVERIFY(!Project->Modified());
    ClickRow(form, 2);
    QTRY_VERIFY(Project->Modified());
    QCOMPARE(page.Modems().SelectedRow(), 2);
    QVERIFY(model->Controller(2)->Device().Info().Selected());

    // Saving writes every row's flag from the table's selection.
    QVERIFY(Project->CheckAdminPassword(DefaultPassword()));
    Project->SetWriteWithZ(false);
    QVERIFY(Project->Save(""));
    IniFile ini(file.toStdString());
    QCOMPARE(ini.ReadString("Modems", "Value[0]", ""), SettingsText(7));
    QCOMPARE(ini.ReadString("Modems", "Value[1]", ""), SettingsText(5));
    QCOMPARE(ini.ReadString("Modems", "Value[2]", ""), SettingsText(9, true));

    // Without a selected entry the last row stays selected.
    {
        QFile project(file);
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.write(("[Server]\r\n[Modems]\r\nValue[0]=" + SettingsText(3) + "\r\nValue[1]=" + SettingsText(4) +
                       "\r\n")
                          .c_str());
    }
    QVERIFY(Project->Load(file.toStdString()));
    QCOMPARE(ModemCount(), std::size_t(2));
    QCOMPARE(page.Modems().SelectedRow(), 1);
}

void ModemConsoleTest::onlyTheSelectedModemsFramesReachTheLog() {
    FakeModem first(kComA);
    FakeModem second(kComB);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* a = page.Add(kComA);
    QVERIFY(page.Listen(a));
    TModemController* b = page.Add(kComB);
    QVERIFY(page.Listen(b));

    // The second modem is selected: what the first says between commands
    // does not reach the log.
    first.Terminal().Write("\r\nRING\r\n");
    second.Terminal().Write("\r\nONE\r\n");
    QTRY_COMPARE(page.LogTexts(), QStringList({"ONE"}));
    // Frames read by the modem's own thread arrive in their order.
    for (const char* line : {"\r\nTWO\r\n", "\r\nTHREE\r\n", "\r\nFOUR\r\n"}) {
        second.Terminal().Write(line);
        QTest::qWait(60);
    }
    QTRY_COMPARE(page.LogTexts(), QStringList({"ONE", "TWO", "THREE", "FOUR"}));
    QCOMPARE(page.LogTexts(6).size(), 4);

    page.Modems().SelectRow(0);
    QCOMPARE(page.Modems().SelectedModem(), a);
    second.Terminal().Write("\r\nFIVE\r\n");
    first.Terminal().Write("\r\nSIX\r\n");
    QTRY_VERIFY(page.LogTexts().contains("SIX"));
    QTest::qWait(200);
    QVERIFY(!page.LogTexts().contains("FIVE"));
    Q_UNUSED(form);
}

void ModemConsoleTest::framesBecomeLogRows() {
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemController* controller = page.Add(kComA);
    const std::int32_t device = controller->Device().DeviceIndex();
    QVERIFY(device >= 0);
    TModemConsole& modems = page.Modems();
    auto frame = [&](TDeviceEventKind kind, const std::string& text, std::int32_t index = -2) {
        modems.ShowModemFrame(index == -2 ? device : index, kind, static_cast<std::int32_t>(text.size()), text.data());
    };
    struct Case {
        TDeviceEventKind kind;
        std::string text;
        QStringList rows;
        int image;
    };
    const Case cases[] = {
        {dekReceived, "\r\nOK\r\n", {"OK"}, 6},
        {dekSent, "AT\r\n", {"AT"}, 5},
        {dekReceived, "AT\r\r\nOK\r\n", {"AT", "OK"}, 6},
        {dekReceived, "  \r\n \r\n\r", {}, -1},
        {dekReceived, " CONNECT 9600 \r\n", {"CONNECT 9600"}, 6},
        {dekError, "Нет ответа", {"Нет ответа"}, 8},
        {dekWaiting, std::string(1, '\0'), {}, -1},
        {dekByte, "4F ", {}, -1},
    };
    for (const Case& c : cases) {
        form.ModemConsole().LogModel()->Clear();
        frame(c.kind, c.text);
        QCOMPARE(page.LogTexts(), c.rows);
        if (!c.rows.isEmpty()) QCOMPARE(page.LogTexts(c.image), c.rows);
    }
    // No such device: nothing.
    form.ModemConsole().LogModel()->Clear();
    frame(dekReceived, "OK\r\n", device + 1000);
    QCOMPARE(page.Log().Count(), 0);

    // The limit: a frame that finds exactly MaxLogCount rows goes below
    // them, one that finds more clears the log first.
    Project->SetMaxLogCount(2);
    frame(dekReceived, "A\r\nB\r\n");
    frame(dekReceived, "C\r\n");
    QCOMPARE(page.LogTexts(), QStringList({"A", "B", "C"}));
    frame(dekReceived, "D\r\n");
    QCOMPARE(page.LogTexts(), QStringList({"D"}));
}

void ModemConsoleTest::enabledRulesAndDialCaptions() {
    FakeModem modem(kComA);
    ModemPage page;
    TSDIAppForm& form = page.Form();
    TModemConsole& modems = page.Modems();
    QList<QAction*> commands = {form.ModemConsole().ATAction,     form.ModemConsole().ATE0Action,
                                form.ModemConsole().ATV1Action,   form.ModemConsole().ATOAction,
                                form.ModemConsole().ATH0Action,   form.ModemConsole().ATD1Action,
                                form.ModemConsole().ATDCSD1Action};

    // No modem: only adding (administrator, page shown).
    modems.PopupMenu2Popup();
    QVERIFY(form.ModemConsole().AddModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().RemoveModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().ModemConfigAction->isEnabled());
    QVERIFY(!form.ModemConsole().ListenModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().BreakUserCommandAction->isEnabled());
    QVERIFY(!modems.ModemCommandLine->isEnabled());
    for (QAction* a : commands) QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QCOMPARE(form.ModemConsole().ATD1Action->text(), QString("Нет данных"));

    // A modem without a chosen object: commands, no dialling; captions
    // without numbers.
    TModemController* controller = page.Add(kComA);
    modems.PopupMenu2Popup();
    QVERIFY(form.ModemConsole().RemoveModemAction->isEnabled());
    QVERIFY(form.ModemConsole().ModemConfigAction->isEnabled());
    QVERIFY(form.ModemConsole().ATAction->isEnabled());
    QVERIFY(modems.ModemCommandLine->isEnabled());
    QVERIFY(!form.ModemConsole().ATD1Action->isEnabled());
    QCOMPARE(form.ModemConsole().ATD1Action->text(), QString("Голосовое по первому номеру "));
    QCOMPARE(form.ModemConsole().ATDCSD2Action->text(), QString("CSD по второму номеру "));
    QCOMPARE(modems.Label1->text(), QString());

    // Another page: no adding or removing; configuring stays.
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(0);
    modems.PopupMenu2Popup();
    QVERIFY(!form.ModemConsole().AddModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().RemoveModemAction->isEnabled());
    QVERIFY(form.ModemConsole().ModemConfigAction->isEnabled());
    Part<QTabBar>(form, "TabControl1")->setCurrentIndex(2);

    // Outside administrator mode: configuring, listening and commands stay.
    Project->CheckAdminPassword("");
    modems.PopupMenu2Popup();
    QVERIFY(!form.ModemConsole().AddModemAction->isEnabled());
    QVERIFY(!form.ModemConsole().RemoveModemAction->isEnabled());
    QVERIFY(form.ModemConsole().ModemConfigAction->isEnabled());
    QVERIFY(form.ModemConsole().ListenModemAction->isEnabled());
    QVERIFY(form.ModemConsole().ATAction->isEnabled());

    // The table refresh runs the rules too: a chosen object's numbers show.
    TTreeNodeData* object = AddObject("\\\\Станция", "Насос", {.phone1 = "0123", .phone2 = "4567"});
    QVERIFY(SelectObjectRow(form, object));
    QTRY_COMPARE(form.ModemConsole().ATD1Action->text(), QString("Голосовое по первому номеру 0123"));
    QVERIFY(form.ModemConsole().ATD2Action->isEnabled());
    QCOMPARE(controller->NodeData(), object);

    // An object that leaves the registry is let go by the modem.
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        object->GroupNode()->Data()->Remove(object);
        ObjectRegistry->Remove(object);
    }
    QVERIFY(controller->NodeData() == nullptr);
    QCOMPARE(modems.Label1->text(), QString());
}

QTEST_MAIN(ModemConsoleTest)
#include "modem_console_test.moc"
