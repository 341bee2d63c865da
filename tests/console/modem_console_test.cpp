#include "editing_fixture.h"
#include "server/console/com_port_dialog.h"
#include "server/console/log_list.h"
#include "server/console/modem_table_model.h"
#include "server/engine/modbus_device.h"
#include "server/engine/modem_controller.h"
#include "server/engine/orv_project_file.h"
#include "tests/support/fake_modem.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace orvalis;
using namespace orvalis::testing;

namespace {

// COM ports of the fake modems; no real port has such numbers here.
constexpr std::uint32_t kCom = 41;

// Answers the COM port dialog with port `port` once it is open (or cancels
// it for 0).
std::shared_ptr<bool> AnswerPortDialog(TSDIAppForm& form, int port) {
    auto ran = std::make_shared<bool>(false);
    TfrmNetParameters* dialog = form.frmNetParameters;
    QTimer::singleShot(0, dialog, [dialog, port, ran] {
        if (!dialog->isVisible()) return;
        *ran = true;
        if (port == 0) {
            dialog->reject();
            return;
        }
        dialog->PortBox->setCurrentIndex(port - 1);
        dialog->ButOkClick();
        if (dialog->isVisible()) dialog->reject();
    });
    return ran;
}

QStringList ModemCaptions(TSDIAppForm& form) {
    QStringList captions;
    for (int i = 0; i < form.ModemModel()->Count(); ++i)
        captions << form.ModemModel()->data(form.ModemModel()->index(i, 0), Qt::DisplayRole).toString();
    return captions;
}

bool LogHas(TSDIAppForm& form, const QString& text, int image) {
    for (int i = 0; i < form.ModemLogModel()->Count(); ++i)
        if (form.ModemLogModel()->At(i).text == text && form.ModemLogModel()->At(i).cellImage == image) return true;
    return false;
}

// The console with the modem page shown, in administrator mode, with
// AutoSave off.
struct ModemConsole {
    Console<> console;
    TSDIAppForm* form = nullptr;

    bool Open() {
        form = &console.Open();
        if (!ShowWindow(*form)) return false;
        console.engine.SetAutoSave(false);
        EnterAdminMode(console.engine);
        form->TabControl1->setCurrentIndex(2);
        return form->ModemPanel->isVisible();
    }
    bool AddModem(int port) {
        auto ran = AnswerPortDialog(*form, port);
        form->AddModemActionExecute();
        return *ran;
    }
};

}  // namespace

class ModemConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void addConfigureAndRemoveModems();
    void modemsTravelWithTheProject();
    void commandsAndDiallingReachTheModem();
    void breakEndsAWaitingCommand();
};

void ModemConsoleTest::addConfigureAndRemoveModems() {
    ModemConsole m;
    QVERIFY(m.Open());
    TSDIAppForm& form = *m.form;
    form.PopupMenu2Popup();
    QVERIFY(form.AddModemAction->isEnabled());
    QVERIFY(!form.RemoveModemAction->isEnabled());

    // Cancelled: no modem is left behind.
    QVERIFY(m.AddModem(0));
    QCOMPARE(form.ModemModel()->Count(), 0);
    QVERIFY(!m.console.engine.Modified());

    QVERIFY(m.AddModem(7));
    QCOMPARE(ModemCaptions(form), QStringList({"COM7"}));
    TModemController* modem = form.SelectedModem();
    QVERIFY(modem != nullptr);
    QCOMPARE(modem->Device().Info().GetParam(0), 7u);
    // Whatever answer time the dialog shows, the modem waits on its own.
    QCOMPARE(modem->Device().Info().GetParam(5), 0u);
    QVERIFY(m.console.engine.Modified());

    // Configuring gives the row its new caption.
    m.console.engine.SetModified(false);
    auto ran = AnswerPortDialog(form, 9);
    form.ListView4DblClick();
    QVERIFY(*ran);
    QCOMPARE(ModemCaptions(form), QStringList({"COM9"}));
    QVERIFY(m.console.engine.Modified());

    // A click marks the row selected in the project once.
    m.console.engine.SetModified(false);
    form.ListView4Click();
    QVERIFY(modem->Device().Info().Selected());
    QVERIFY(m.console.engine.Modified());
    m.console.engine.SetModified(false);
    form.ListView4Click();
    QVERIFY(!m.console.engine.Modified());

    form.PopupMenu2Popup();
    QVERIFY(form.RemoveModemAction->isEnabled());
    QVERIFY(form.ListenModemAction->isEnabled());
    QVERIFY(!form.StopModemAction->isEnabled());
    form.RemoveModemActionExecute();
    QCOMPARE(form.ModemModel()->Count(), 0);
    QVERIFY(form.SelectedModem() == nullptr);
    QVERIFY(m.console.engine.Modified());

    // Outside administrator mode, or with another page shown, no modem is
    // added or removed.
    m.console.engine.CheckAdminPassword(std::string());
    form.PopupMenu2Popup();
    QVERIFY(!form.AddModemAction->isEnabled());
    EnterAdminMode(m.console.engine);
    form.TabControl1->setCurrentIndex(0);
    form.PopupMenu2Popup();
    QVERIFY(!form.AddModemAction->isEnabled());
}

void ModemConsoleTest::modemsTravelWithTheProject() {
    ModemConsole m;
    ScriptedFileDialogsScope dialogs;
    QVERIFY(m.Open());
    TSDIAppForm& form = *m.form;
    QVERIFY(m.AddModem(7));
    QVERIFY(m.AddModem(8));
    form.ListView4->setCurrentIndex(form.ModemModel()->index(0, 0));
    QCOMPARE(form.SelectedModem()->Device().Info().GetParam(0), 7u);

    const QString plant = m.console.folder.File("plant.orv");
    dialogs->answers.push_back(plant);
    form.SaveAsActionExecute();
    QVERIFY(QFile::exists(plant));

    // A new project empties the table, freeing the controllers.
    form.CreateNewFileActionExecute();
    QCOMPARE(form.ModemModel()->Count(), 0);
    QVERIFY(form.SelectedModem() == nullptr);

    // Opening brings them back, the saved selection included.
    EnterAdminMode(m.console.engine);
    dialogs->answers.push_back(plant);
    form.OpenFileActionExecute();
    QCOMPARE(ModemCaptions(form), QStringList({"COM7", "COM8"}));
    QVERIFY(form.SelectedModem() != nullptr);
    QCOMPARE(form.SelectedModem()->Device().Info().GetParam(0), 7u);

    // Opening a file that does not exist still empties the table.
    EnterAdminMode(m.console.engine);
    dialogs->answers.push_back(m.console.folder.File("nothing.orv"));
    form.OpenFileActionExecute();
    QCOMPARE(form.ModemModel()->Count(), 0);
}

void ModemConsoleTest::commandsAndDiallingReachTheModem() {
    test::FakeModem fake(kCom);
    ModemConsole m;
    QVERIFY(m.Open());
    TSDIAppForm& form = *m.form;
    m.console.engine.ProjectFile().SetModemWaitAnswer(20000);
    TTreeNodeData* object = AddObject("\\\\A", "o1");
    object->PhoneBook.SetAsText("111,555");
    AddObject("\\\\A", "o2");
    QVERIFY(m.AddModem(static_cast<int>(kCom)));
    TModemController* modem = form.SelectedModem();

    // Choosing an object row chooses it for the modem; the label names it.
    form.SetViewStyle(vfAll);
    QVERIFY(SelectRow(form, "o1"));
    QTRY_COMPARE(modem->NodeData(), object);
    QTRY_COMPARE(form.Label1->text(), QString("Выбран объект - \"\\\\A\\o1\""));

    // Listening opens the port.
    form.PopupMenu2Popup();
    form.ListenModemAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(modem->GetPortOpen() && modem->Carrier() == crOff, 20000);
    form.PopupMenu2Popup();
    QVERIFY(form.StopModemAction->isEnabled());
    QCOMPARE(form.ATD2Action->text(), QString("Голосовое по второму номеру 555"));
    QCOMPARE(form.ATDCSD1Action->text(), QString("CSD по первому номеру 111"));
    QVERIFY(form.ATD2Action->isEnabled());

    // A voice call to the second number, after the three preparations.
    form.ATD2Action->trigger();
    QVERIFY(fake.WaitForCommand("ATD555;"));
    QCOMPARE(fake.Commands(), std::vector<std::string>({"AT", "ATE0", "ATV1", "ATD555;"}));
    // The answers show in the modem log.
    QTRY_VERIFY(LogHas(form, "OK", 6));
    QTRY_VERIFY(LogHas(form, "ATD555;", 5));

    // A preparation answered ERROR ends the sequence.
    fake.SetReply("ATE0", "ERROR");
    form.PopupMenu2Popup();  // the rules of the next refresh
    QVERIFY(form.ATD1Action->isEnabled());
    form.ATD1Action->trigger();
    QVERIFY(fake.WaitForCommand("ATE0"));
    QTest::qWait(300);
    std::vector<std::string> commands = fake.Commands();
    QVERIFY2(commands.back() == "ATE0", commands.back().c_str());

    // A typed dial goes as typed, with no preparation.
    const std::size_t before = fake.Commands().size();
    form.PopupMenu2Popup();
    QVERIFY(form.ModemCommandLine->isEnabled());
    form.ModemCommandLine->setText("atd777;");
    QTest::keyClick(form.ModemCommandLine, Qt::Key_Return);
    QVERIFY(fake.WaitForCommand("ATD777;"));
    QCOMPARE(fake.Commands().size(), before + 1);

    // Another object row changes the modem's object and the dial captions.
    QVERIFY(SelectRow(form, "o2"));
    QTRY_COMPARE(form.Label1->text(), QString("Выбран объект - \"\\\\A\\o2\""));
    form.PopupMenu2Popup();
    QVERIFY(!form.ATD1Action->isEnabled());
    QCOMPARE(form.ATD1Action->text(), QString("Голосовое по первому номеру "));

    form.StopModemAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!modem->GetPortOpen(), 20000);
}

void ModemConsoleTest::breakEndsAWaitingCommand() {
    test::FakeModem fake(kCom);
    ModemConsole m;
    QVERIFY(m.Open());
    TSDIAppForm& form = *m.form;
    m.console.engine.ProjectFile().SetModemWaitAnswer(120000);
    QVERIFY(m.AddModem(static_cast<int>(kCom)));
    TModemController* modem = form.SelectedModem();
    modem->SetListening(true);
    QTRY_VERIFY_WITH_TIMEOUT(modem->GetPortOpen() && modem->Carrier() == crOff, 20000);
    fake.SetSilent(true);

    bool seen = false;
    bool removable = true, again = true, breakable = false;
    // While the command waits the window goes on: the rules see it running,
    // and the break ends the wait.
    std::function<void()> during = [&] {
        if (!modem->CommandRunning()) {
            QTimer::singleShot(50, &form, during);
            return;
        }
        seen = true;
        form.PopupMenu2Popup();
        removable = form.RemoveModemAction->isEnabled();
        again = form.ATAction->isEnabled();
        breakable = form.BreakUserCommandAction->isEnabled();
        // Neither a second command nor a removal runs meanwhile.
        form.ModemCommandExecute(form.ATOAction);
        form.RemoveModemActionExecute();
        form.BreakUserCommandAction->trigger();
    };
    QTimer::singleShot(50, &form, during);
    QElapsedTimer timer;
    timer.start();
    form.ModemCommandExecute(form.ATAction);
    QVERIFY(seen);
    QVERIFY(timer.elapsed() < 60000);
    QVERIFY(!removable);
    QVERIFY(!again);
    QVERIFY(breakable);
    QCOMPARE(form.ModemModel()->Count(), 1);
    QCOMPARE(fake.Commands(), std::vector<std::string>({"AT"}));
}

QTEST_MAIN(ModemConsoleTest)
#include "modem_console_test.moc"
