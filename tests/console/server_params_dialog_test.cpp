/*
 * Drives the server settings dialog through its own widgets and compares the project's settings
 * and the three port lists with what was typed. Each test builds a fresh ServerWorld, then hands
 * RunModal one lambda that opens the dialog and one that acts while it is open; the second must
 * end by applying or cancelling. The port lists are globals, and a port belongs to at most one of
 * the external, unknown-object and free lists, which is why the tests look at all three. Message
 * boxes are recorded in engine.boxes, so a refusal is checked by its count, kind and text.
 */
#include "dialog_fixture.h"
#include "server/console/port_choice_dialog.h"
#include "server/console/server_params_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <set>
#include <sstream>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// A project with settings unlike the defaults, external ports 4000 and
// 4001, unknown-object ports 6000..6002, administrator mode, and the two
// dialogs as the program has them.
struct ServerWorld {
    // The values differ from one another, so a field wired to the wrong setting shows up in a
    // comparison.
    ServerWorld() : dialog(*engine.project, ports) {
        TORVProjectFile& p = *engine.project;
        p.SetReadTimeOut(7000);
        p.SetRefreshTime(250);
        p.SetMaxFrameCount(111);
        p.SetMaxLogCount(222);
        p.SetModemWaitAnswer(33000);
        p.SetUnknownObjectPath("\\\\Чужие\\");
        p.SetTrafficEnabled(true);
        p.SetAutoSave(false);
        p.SetWriteWithZ(false);
        // Set through the helper rather than on the lists directly, so that the free list gives up
        // the same ports.
        SetLists("4000,4001", "6000...6002");
        p.CheckAdminPassword(FactoryDefaultPassword);
        // Comes last, so that a later Modified() tells only of what the dialog did and not of the
        // setters above.
        p.SetModified(false);
    }

    // Replaces both lists and keeps the free list in step, all under one lock. The old ports go
    // back to the free list first and the new ones are removed last: with 4000 in both the old and
    // the new text it is added and then taken out again. Removing first would leave it free and
    // external at once.
    static void SetLists(const std::string& external, const std::string& unknown) {
        std::lock_guard<std::mutex> guard(PortListLock());
        FreePorts->AddText(ExternalPorts->AsText());
        FreePorts->AddText(UnknownObjectsPortList->AsText());
        ExternalPorts->SetAsText(external);
        UnknownObjectsPortList->SetAsText(unknown);
        FreePorts->RemoveText(external);
        FreePorts->RemoveText(unknown);
    }

    // Every setting the dialog can change, as one text.
    std::string Settings() const {
        // Meant for comparing before and after. A fresh world gives
        // "7000|250|111|222|33000|\\Чужие\|1000|4000,4001|6000...6002|" and then the number of
        // free ports; the four digits 1000 are the four flags run together. The free list counts
        // by its size only, so a swap of one free port for another would not show here.
        const TORVProjectFile& p = *engine.project;
        std::ostringstream out;
        out << p.ReadTimeOut() << "|" << p.RefreshTime() << "|" << p.MaxFrameCount() << "|"
            << p.MaxLogCount() << "|" << p.ModemWaitAnswer() << "|" << p.UnknownObjectPath() << "|"
            << p.TrafficEnabled() << p.AutoSave() << p.History() << p.WriteWithZ() << "|"
            << PortsText(ExternalPorts) << "|" << PortsText(UnknownObjectsPortList) << "|"
            << PortValues(FreePorts).size();
        return out.str();
    }

    // The page shown now, by its object name.
    QString VisiblePage() const {
        // Names are joined, so two pages shown at once give a text that matches neither, and no
        // page gives an empty one. A widget in a closed dialog is not visible, so this works only
        // while the dialog is open.
        QString shown;
        for (QGroupBox* page :
             {dialog.ExternalPortsBox, dialog.ProjectBox, dialog.Parameters, dialog.LogFrameBox}) {
            if (page->isVisible()) shown += page->objectName();
        }
        return shown;
    }

    // The order of these members matters: the dialog is built from the project in engine and from
    // ports, so both must exist before it and outlive it.
    DialogEngine engine;
    TfrmPortListForm ports;
    TfrmParamsServer dialog;
};

// A refusal of a port by the list that holds it, as the dialog shows it.
QString ExternalRefusal(const QString& message) { return "Список внешних TCP/IP портов: " + message; }
// The two prefixes differ, so a compared message also proves which of the lists refused the port.
QString UnknownRefusal(const QString& message) {
    return "Список внутренних TCP/IP портов при подключении неизвестных коммуникаторов: " + message;
}

// "Применить"; a dialog that stays open (the text was refused) is then
// cancelled. Returns whether it stayed open.
bool ApplyOrCancel(TfrmParamsServer& dialog) {
    // click() runs the handler before it returns, so visibility already tells whether the text was
    // accepted. Cancelling a dialog that stayed open lets RunModal finish, with Rejected as its
    // result.
    dialog.Button1->click();
    const bool open = dialog.isVisible();
    if (open) dialog.Button2->click();
    return open;
}

void DoubleClickFirstLine(TfrmPortListForm& ports) {
    QListWidget* list = ports.ListBox1;
    // An empty list has no first line, so the click lands on a fixed point of the blank area; this
    // is how the tests choose "nothing". Item rectangles are in viewport coordinates, hence the
    // click on the viewport and not on the list.
    const QPoint at = list->count() > 0 ? list->visualItemRect(list->item(0)).center() : QPoint(20, 20);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

// Qt Test runs a test once for each row of the slot with the same name and "_data". No row depends
// on an earlier one, as each run makes its own world.
class ServerParamsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void fillsFromTheSettings();
    void treeNodesShowTheirPages();
    void appliesEverySetting();
    void cancelAppliesNothing();
    void numberFields_data();
    void numberFields();
    void unknownGroupPath_data();
    void unknownGroupPath();
    void refusedTextAppliesNothing_data();
    void refusedTextAppliesNothing();
    void portListsTakeOnlyFreePorts_data();
    void portListsTakeOnlyFreePorts();
    void unknownPortsKeepFreePortsApart();
    void runningServerLocksTheLists();
    void outsideAdminModeOnlyCancels();
    void plusButtonsAddTheChosenPort_data();
    void plusButtonsAddTheChosenPort();
    void plusButtonReportsBadText();
    void aRefusedListNamesWhatWasTyped_data();
    void aRefusedListNamesWhatWasTyped();
    void aListLongerThanALineEditsDefaultIsKeptWhole();
};

void ServerParamsDialogTest::fillsFromTheSettings() {
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    QCOMPARE(dialog.windowTitle(), QString("Параметры сервера"));
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // The numbers in the field names do not follow the settings: 1 is the answer time, 3 the
        // refresh time, 4 and 5 the line counts, 8 the modem wait, 2 and 6 the port lists, 7 the
        // group path.
        QCOMPARE(dialog.LabeledEdit1->text(), QString("7000"));
        QCOMPARE(dialog.LabeledEdit3->text(), QString("250"));
        QCOMPARE(dialog.LabeledEdit4->text(), QString("111"));
        QCOMPARE(dialog.LabeledEdit5->text(), QString("222"));
        QCOMPARE(dialog.LabeledEdit8->text(), QString("33000"));
        QCOMPARE(dialog.LabeledEdit2->text(), QString("4000,4001"));
        QCOMPARE(dialog.LabeledEdit6->text(), QString("6000...6002"));
        QCOMPARE(dialog.LabeledEdit7->text(), QString("\\\\Чужие\\"));
        QVERIFY(dialog.CheckBox1->isChecked());
        QVERIFY(!dialog.CheckBox2->isChecked());
        QVERIFY(!dialog.CheckBox3->isChecked());
        // This box is the inverse of its setting: the world sets WriteWithZ to false and the box
        // is checked.
        QVERIFY(dialog.CheckBox4->isChecked());
        QVERIFY(dialog.Button1->isEnabled());
        // The lists can be edited here because the server is not running and the project is in
        // administrator mode; both conditions have tests of their own below.
        QVERIFY(dialog.LabeledEdit2->isEnabled());
        QVERIFY(dialog.Button3->isEnabled());
        QCOMPARE(dialog.LabeledEdit2Label->text(),
                 QString("Список внешних TCP/IP портов (Пример 5001,5003, 5009...5040)"));
        QCOMPARE(dialog.LabeledEdit3Label->text(),
                 QString("Интервал времени обновления данных на экране [20..1000] (мс)"));
        QCOMPARE(dialog.CheckBox3->text(), QString("Вести \"историю\" проекта"));
        dialog.Button2->click();
    });
}

void ServerParamsDialogTest::treeNodesShowTheirPages() {
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    QStringList nodes;
    for (int i = 0; i < dialog.OptionTree->topLevelItemCount(); ++i) {
        nodes << dialog.OptionTree->topLevelItem(i)->text(0);
    }
    QCOMPARE(nodes, QStringList({"TCP/IP порты", "Проект", "Параметры", "Фрейм монитор и журнал"}));
    QCOMPARE(dialog.ExternalPortsBox->title(), QString("Порты TCP/IP"));
    QCOMPARE(dialog.LogFrameBox->title(), QString("Фрейм-монитор и журнал"));
    QCOMPARE(dialog.GroupBox1->title(), QString("Неизвестные коммуникаторы"));
    // In the order of the tree's nodes, so one index serves both. These are object names, which
    // for the first two differ from the member names ExternalPortsBox and ProjectBox.
    const QStringList pages = {"ExternalPorts", "Project", "Parameters", "LogFrameBox"};
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(world.VisiblePage(), QString("ExternalPorts"));
        // Backwards, since the dialog opens on page 0: each click on 3, 2, 1 and 0 then moves to
        // another page. Going forwards, the first click would change nothing and prove nothing.
        for (int i = 3; i >= 0; --i) {
            QTreeWidgetItem* node = dialog.OptionTree->topLevelItem(i);
            QTest::mouseClick(dialog.OptionTree->viewport(), Qt::LeftButton, {},
                              dialog.OptionTree->visualItemRect(node).center());
            QCOMPARE(world.VisiblePage(), pages[i]);
            // Every page sits where the first one does.
            QCOMPARE(dialog.findChild<QGroupBox*>(pages[i])->geometry(), dialog.ExternalPortsBox->geometry());
        }
        // No mouse this time: the page follows the tree's current item however it was changed. It
        // also leaves the dialog on page 2, so the reopening below has something to reset.
        dialog.OptionTree->setCurrentItem(dialog.OptionTree->topLevelItem(2));
        QCOMPARE(world.VisiblePage(), QString("Parameters"));
        dialog.Button2->click();
    });
    // The next opening starts on the first page again.
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(world.VisiblePage(), QString("ExternalPorts"));
        QCOMPARE(dialog.OptionTree->currentItem(), dialog.OptionTree->topLevelItem(0));
        dialog.Button2->click();
    });
}

void ServerParamsDialogTest::appliesEverySetting() {
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    // Every value differs from the one the world set, so a field that is not applied fails its
    // comparison.
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.LabeledEdit1->setText("9000");
        dialog.LabeledEdit3->setText("500");
        dialog.LabeledEdit4->setText("50");
        dialog.LabeledEdit5->setText("60");
        dialog.LabeledEdit8->setText("20000");
        // A blank after a comma is allowed, and a range may be written with two dots or three, as
        // in the next field; both lists are stored in one form, without blanks and with three
        // dots.
        dialog.LabeledEdit2->setText("5001,5003, 5009...5040");
        dialog.LabeledEdit6->setText("6001..6003");
        dialog.LabeledEdit7->setText("\\\\Гости\\");
        dialog.CheckBox1->setChecked(false);
        dialog.CheckBox2->setChecked(true);
        dialog.CheckBox3->setChecked(true);
        // Unchecking gives WriteWithZ true, the box being the inverse of the setting.
        dialog.CheckBox4->setChecked(false);
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(world.engine.boxes->shown.empty());
    const TORVProjectFile& p = *world.engine.project;
    QCOMPARE(p.ReadTimeOut(), 9000);
    QCOMPARE(p.RefreshTime(), 500);
    QCOMPARE(p.MaxFrameCount(), 50);
    QCOMPARE(p.MaxLogCount(), 60);
    QCOMPARE(p.ModemWaitAnswer(), 20000);
    QCOMPARE(p.UnknownObjectPath(), std::string("\\\\Гости\\"));
    QVERIFY(!p.TrafficEnabled());
    QVERIFY(p.AutoSave());
    QVERIFY(p.History());
    QVERIFY(p.WriteWithZ());
    // Turning the history on has also made its folder beside the project.
    QVERIFY(QDir(world.engine.folder.filePath("_history")).exists());
    QCOMPARE(PortsText(ExternalPorts), std::string("5001,5003,5009...5040"));
    QCOMPARE(PortsText(UnknownObjectsPortList), std::string("6001...6003"));
    // The old external ports are free again, at the end; the new ones are not.
    const std::vector<std::int32_t> free = PortValues(FreePorts);
    // Going from 6000...6002 to 6001...6003 gives up only 6000, so the free list ends with the two
    // external ports and then that one. 6001 and 6002 stay in their list and never become free.
    QCOMPARE(std::vector<std::int32_t>(free.end() - 3, free.end()),
             (std::vector<std::int32_t>{4000, 4001, 6000}));
    // For the range 5009...5040 its two ends stand for the whole.
    for (int port : {5001, 5003, 5009, 5040, 6001, 6002, 6003}) {
        QVERIFY2(!IsFreePort(port), qPrintable(QString::number(port)));
    }
    // With automatic saving now on, the change was saved at once.
    QVERIFY(!p.Modified());
    QVERIFY(QFile::exists(world.engine.folder.filePath("test.orv")));

    // The next opening shows the compact form.
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // Typed as "5001,5003, 5009...5040", the text comes back without the blank, which shows
        // that the field is filled from the list and not left over from the last opening.
        QCOMPARE(dialog.LabeledEdit2->text(), QString("5001,5003,5009...5040"));
        dialog.Button2->click();
    });
}

void ServerParamsDialogTest::cancelAppliesNothing() {
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    const std::string before = world.Settings();
    // Two ways out, the cancel button and closing the window, must both discard the edits.
    for (bool closeBox : {false, true}) {
        const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
            dialog.LabeledEdit1->setText("1");
            dialog.LabeledEdit2->setText("7777");
            dialog.CheckBox1->setChecked(false);
            // close() returns a bool and click() nothing; the cast makes both arms of the
            // conditional void.
            closeBox ? (void)dialog.close() : dialog.Button2->click();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(world.Settings(), before);
        // Automatic saving is off in this world, so a change would have left the flag set instead
        // of being saved away.
        QVERIFY(!world.engine.project->Modified());
    }
    // Edits of a cancelled opening are not seen again.
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(dialog.LabeledEdit1->text(), QString("7000"));
        QCOMPARE(dialog.LabeledEdit2->text(), QString("4000,4001"));
        QVERIFY(dialog.CheckBox1->isChecked());
        dialog.Button2->click();
    });
}

// Three outcomes are told apart: a number is stored as it is, a text that is no number stores a
// fixed fallback of its field, and a refresh time outside 20..1000 keeps the old value. None of
// them is refused with a message.
void ServerParamsDialogTest::numberFields_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");
    QTest::newRow("answer time") << "LabeledEdit1" << "8000" << 8000;
    // A blank inside the digits makes the text no number, so 12000 is stored and not the former
    // 7000. Blanks around a number do no harm, as " 42 " below shows.
    QTest::newRow("answer time, not a number") << "LabeledEdit1" << "8 000" << 12000;
    // The answer time has no range check: a negative number is stored unchanged.
    QTest::newRow("answer time, negative") << "LabeledEdit1" << "-5" << -5;
    // The rows 19, 20, 1000 and 1001 stand on both sides of each bound. Those outside keep the
    // world's 250.
    QTest::newRow("refresh 19") << "LabeledEdit3" << "19" << 250;
    QTest::newRow("refresh 20") << "LabeledEdit3" << "20" << 20;
    QTest::newRow("refresh 1000") << "LabeledEdit3" << "1000" << 1000;
    QTest::newRow("refresh 1001") << "LabeledEdit3" << "1001" << 250;
    // Unlike 19 or 1001, a text that is no number gives 100 and not the old 250.
    QTest::newRow("refresh, not a number") << "LabeledEdit3" << "fast" << 100;
    // An empty field counts as no number and gives 300, while the "0" in the next row is a number
    // and is stored as 0.
    QTest::newRow("frame lines, empty") << "LabeledEdit4" << "" << 300;
    QTest::newRow("frame lines, zero") << "LabeledEdit4" << "0" << 0;
    QTest::newRow("journal lines, empty") << "LabeledEdit5" << "" << 300;
    QTest::newRow("journal lines") << "LabeledEdit5" << " 42 " << 42;
    QTest::newRow("modem wait, not a number") << "LabeledEdit8" << "x" << 15000;
    QTest::newRow("modem wait") << "LabeledEdit8" << "100" << 100;
}

void ServerParamsDialogTest::numberFields() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, stored);
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.findChild<QLineEdit*>(field)->setText(text);
        dialog.Button1->click();
    });
    const TORVProjectFile& p = *world.engine.project;
    // All five are read, but only the field named by the row is compared.
    const std::map<QString, int> values = {{"LabeledEdit1", p.ReadTimeOut()},
                                           {"LabeledEdit3", p.RefreshTime()},
                                           {"LabeledEdit4", p.MaxFrameCount()},
                                           {"LabeledEdit5", p.MaxLogCount()},
                                           {"LabeledEdit8", p.ModemWaitAnswer()}};
    QCOMPARE(values.at(field), stored);
    // Applying marks the project as changed even when the stored value stays the same, as in the
    // rows where the refresh time keeps 250.
    QVERIFY(p.Modified());
}

// A group path "\\U\U..." nesting `levels` groups.
static QString NestedGroups(int levels) {
    // The path starts with one backslash and each level adds another with its name: one level
    // gives "\\U", two give "\\U\U".
    QString path = "\\";
    for (int i = 0; i < levels; ++i) path += "\\U";
    return path;
}

void ServerParamsDialogTest::unknownGroupPath_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("message");  // empty: accepted
    // An empty or blank text is not refused: the old path simply stays and the dialog closes.
    QTest::newRow("empty") << "" << "\\\\Чужие\\" << "";
    QTest::newRow("blank") << "   " << "\\\\Чужие\\" << "";
    // Blanks around a real path are kept, not trimmed; only a text of nothing but blanks counts as
    // empty.
    QTest::newRow("with blanks") << " \\\\Гости\\ " << " \\\\Гости\\ " << "";
    // A character the project file cannot hold: refused with its message.
    QTest::newRow("outside the code page") << "\\\\Гости ✓\\" << "\\\\Чужие\\" << NotInCodePageMessage("✓");
    // Groups nest as deep for unknown communicators as anywhere else.
    QTest::newRow("at the depth bound") << NestedGroups(1000) << NestedGroups(1000) << "";
    // One level more than the row above, which is the deepest path accepted.
    QTest::newRow("past the depth bound")
        << NestedGroups(1001) << "\\\\Чужие\\"
        << "Название группы объектов для неизвестных коммуникаторов: Группы вложены слишком глубоко: уровней "
           "вложенности 1001, допускается не более 1000";
}

void ServerParamsDialogTest::unknownGroupPath() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    bool stayed = false;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.LabeledEdit7->setText(text);
        // A valid change next to the path under test: if a refusal applied part of the dialog, the
        // answer time would no longer be 7000.
        dialog.LabeledEdit1->setText("8000");
        stayed = ApplyOrCancel(dialog);
    });
    // Checked for both outcomes: a refused path must leave the old one in place.
    QCOMPARE(QString::fromStdString(world.engine.project->UnknownObjectPath()), stored);
    if (message.isEmpty()) {
        QVERIFY(world.engine.boxes->shown.empty());
        QVERIFY(!stayed);
        return;
    }
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].text, message);
    // Refused whole: the operator stayed in the dialog, nothing else changed.
    QVERIFY(stayed);
    QCOMPARE(world.engine.project->ReadTimeOut(), 7000);
    QVERIFY(!world.engine.project->Modified());
}

// In each row one list is valid and the other is refused, so both directions are covered: a bad
// external text must hold back the unknown list too, and the reverse.
void ServerParamsDialogTest::refusedTextAppliesNothing_data() {
    QTest::addColumn<QString>("external");
    QTest::addColumn<QString>("unknown");
    QTest::newRow("external, two commas in a row") << "5001,,5003" << "6000...6002";
    QTest::newRow("unknown, two commas in a row") << "4000,4001" << "6003,,";
    // Port 3000 belongs to the object the test adds, so the text is well formed and fails only on
    // who holds the port.
    QTest::newRow("external, a port an object holds") << "4000,4001,3000" << "6000...6002";
    QTest::newRow("unknown, an external port") << "4000,4001" << "6000,4001";
}

void ServerParamsDialogTest::refusedTextAppliesNothing() {
    QFETCH(QString, external);
    QFETCH(QString, unknown);
    ServerWorld world;
    // Added before the snapshot below, because the object takes a port from the free list, whose
    // size is part of Settings().
    AddObject("\\\\A", "a1", {.port = 3000});
    TfrmParamsServer& dialog = world.dialog;
    const std::string before = world.Settings();
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // Every field changed, one list text refused.
        dialog.LabeledEdit1->setText("8000");
        dialog.LabeledEdit3->setText("40");
        dialog.LabeledEdit4->setText("1");
        dialog.LabeledEdit5->setText("2");
        dialog.LabeledEdit8->setText("1");
        dialog.LabeledEdit7->setText("\\\\Гости\\");
        dialog.CheckBox1->setChecked(false);
        dialog.CheckBox2->setChecked(true);
        dialog.CheckBox4->setChecked(false);
        dialog.LabeledEdit2->setText(external);
        dialog.LabeledEdit6->setText(unknown);
        dialog.Button1->click();
        // The operator stays in the dialog with the texts as entered.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.LabeledEdit2->text(), external);
        QCOMPARE(dialog.LabeledEdit6->text(), unknown);
        QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
        // The number fields, the path and the check boxes were all acceptable, yet none of them
        // may be stored while one list is refused.
        QCOMPARE(world.Settings(), before);
        QVERIFY(!world.engine.project->Modified());
        // Mended, the whole dialog is applied.
        dialog.LabeledEdit2->setText("5001,5002,");  // a single comma at the end is accepted
        // Restores a valid unknown list; the other fields still hold what was typed before the
        // refusal, and the second click applies those texts.
        dialog.LabeledEdit6->setText("6000...6002");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // Still the one box from the refusal: the second attempt raised none.
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    const TORVProjectFile& p = *world.engine.project;
    QCOMPARE(p.ReadTimeOut(), 8000);
    QCOMPARE(p.RefreshTime(), 40);
    QCOMPARE(p.MaxFrameCount(), 1);
    QCOMPARE(p.MaxLogCount(), 2);
    QCOMPARE(p.ModemWaitAnswer(), 1);
    QCOMPARE(p.UnknownObjectPath(), std::string("\\\\Гости\\"));
    QVERIFY(!p.TrafficEnabled());
    QVERIFY(p.AutoSave());
    QVERIFY(p.WriteWithZ());
    // The comma at the end leaves no empty entry behind.
    QCOMPARE(PortsText(ExternalPorts), std::string("5001,5002"));
    QVERIFY(!IsFreePort(5001));
    // Dropped from the external list, so it went back to the free ports.
    QVERIFY(IsFreePort(4000));
    // Saved at once, automatic saving being on now.
    QVERIFY(!p.Modified());
    QVERIFY(QFile::exists(world.engine.folder.filePath("test.orv")));
}

// The external text is judged before the unknown one, and each against the lists as they stood
// before the dialog. A list may keep its own ports and take free ones; a port held by an object,
// by the other list or outside the free range is refused, and then both lists stay as they were.
void ServerParamsDialogTest::portListsTakeOnlyFreePorts_data() {
    QTest::addColumn<QString>("external");  // the external list's text
    QTest::addColumn<QString>("unknown");   // the unknown-object list's text
    QTest::addColumn<QString>("message");   // empty: accepted
    QTest::addColumn<QString>("externalAfter");
    QTest::addColumn<QString>("unknownAfter");
    // Before: external 4000,4001; unknown 6000...6002; an object holds 3000,
    // and an object dragged out of the unknown objects holds 6001.
    QTest::newRow("external: an object's internal port")
        << "4000,3000" << "6000...6002" << ExternalRefusal(PortTakenText(3000)) << "4000,4001" << "6000...6002";
    QTest::newRow("external: an unknown-object port")
        << "6002" << "6000...6002" << ExternalRefusal(PortTakenText(6002)) << "4000,4001" << "6000...6002";
    QTest::newRow("external: a special port")
        << "4001,80" << "6000...6002" << ExternalRefusal(PortTakenText(80)) << "4000,4001" << "6000...6002";
    // The free range ends at 49151, which the accepted row below uses. The next port is reported
    // as outside the range, not as taken.
    QTest::newRow("external: past the free ports")
        << "4001,49152" << "6000...6002" << ExternalRefusal(PortOutsideText(49152)) << "4000,4001" << "6000...6002";
    QTest::newRow("external: the highest port")
        << "65535" << "6000...6002" << ExternalRefusal(PortOutsideText(65535)) << "4000,4001" << "6000...6002";
    QTest::newRow("external: already external, and free")
        << "4001,5000,49151" << "6000...6002" << QString() << "4001,5000,49151" << "6000...6002";
    // 6001 is dropped from the unknown list in the same edit, but the object still holds it, so
    // the external list cannot have it.
    QTest::newRow("external: the dragged object's port")
        << "4000,6001" << "6000,6002" << ExternalRefusal(PortTakenText(6001)) << "4000,4001" << "6000...6002";
    QTest::newRow("unknown: an object's internal port")
        << "4000,4001" << "6000,3000" << UnknownRefusal(PortTakenText(3000)) << "4000,4001" << "6000...6002";
    QTest::newRow("unknown: an external port")
        << "4000,4001" << "6001,4000" << UnknownRefusal(PortTakenText(4000)) << "4000,4001" << "6000...6002";
    // 4001 leaves the external list in this very edit and is refused all the same: it becomes free
    // only once the dialog has been applied, so moving a port between lists takes two openings.
    QTest::newRow("unknown: a port the external list gives up")
        << "4000" << "6000...6002,4001" << UnknownRefusal(PortTakenText(4001)) << "4000,4001" << "6000...6002";
    QTest::newRow("unknown: a special port")
        << "4000,4001" << "6001,80" << UnknownRefusal(PortTakenText(80)) << "4000,4001" << "6000...6002";
    QTest::newRow("unknown: past the free ports")
        << "4000,4001" << "50000" << UnknownRefusal(PortOutsideText(50000)) << "4000,4001" << "6000...6002";
    // 5000 is free, but both texts claim it. The refusal names the external list.
    QTest::newRow("one port for both lists")
        << "4000,4001,5000" << "6000,5000" << ExternalRefusal(PortTakenText(5000)) << "4000,4001" << "6000...6002";
    // Drops 6000 and 6001 and takes two free ports, among them the last of the range.
    QTest::newRow("unknown: its own and free ports")
        << "4000,4001" << "6002,6005,49151" << QString() << "4000,4001" << "6002,6005,49151";
    // A list port the dragged object holds stays in the list, as the
    // external list keeps its own ports.
    QTest::newRow("both lists as they are")
        << "4000,4001" << "6000...6002" << QString() << "4000,4001" << "6000...6002";
    // 6001 was in the list already and so is kept although an object holds it; only 6003 has to be
    // free.
    QTest::newRow("unknown: the dragged object's port kept, one added")
        << "4000,4001" << "6000...6003" << QString() << "4000,4001" << "6000...6003";
    // Each port once, as a project load reads a list.
    QTest::newRow("external: ranges that repeat")
        << "4001,5000..5002,5001...5003,4001" << "6000...6002" << QString() << "4001,5000...5003" << "6000...6002";
    // Reading from the left, 6002 and 6005 to 6007 are new and the rest repeats them, which leaves
    // four ports, written "6002,6005...6007".
    QTest::newRow("unknown: ranges that repeat")
        << "4000,4001" << "6002,6005..6007,6006,6002,6005..6006" << QString() << "4000,4001" << "6002,6005...6007";
}

void ServerParamsDialogTest::portListsTakeOnlyFreePorts() {
    QFETCH(QString, external);
    QFETCH(QString, unknown);
    QFETCH(QString, message);
    QFETCH(QString, externalAfter);
    QFETCH(QString, unknownAfter);
    ServerWorld world;
    AddObject("\\\\A", "a1", {.port = 3000});
    // 6001 is also in the unknown list, so this port is both listed and held by an object.
    AddObject("\\\\A", "dragged", {.port = 6001});
    QVERIFY(!IsFreePort(3000));
    TfrmParamsServer& dialog = world.dialog;
    bool stayed = false;
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.LabeledEdit2->setText(external);
        dialog.LabeledEdit6->setText(unknown);
        // A marker for the rest of the dialog: 30000 afterwards means that it was applied, the
        // world's 33000 that nothing was.
        dialog.LabeledEdit8->setText("30000");
        stayed = ApplyOrCancel(dialog);
    });
    QCOMPARE(stayed, !message.isEmpty());
    QCOMPARE(result, int(message.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(world.engine.project->ModemWaitAnswer(), message.isEmpty() ? 30000 : 33000);
    QCOMPARE(QString::fromStdString(PortsText(ExternalPorts)), externalAfter);
    QCOMPARE(QString::fromStdString(PortsText(UnknownObjectsPortList)), unknownAfter);
    QVERIFY(!IsFreePort(3000));
    // Must hold even in the row that drops 6001 from the unknown list: a port given up by a list
    // returns to the free ones only if no object holds it.
    QVERIFY(!IsFreePort(6001));
    // No port is in two lists.
    std::set<std::int32_t> seen;
    // insert() reports false for a port seen before, so this catches a port in two lists and also
    // one repeated within a list.
    for (const TIntList* list : {ExternalPorts, UnknownObjectsPortList, FreePorts})
        for (std::int32_t port : PortValues(list))
            QVERIFY2(seen.insert(port).second, qPrintable(QString::number(port)));
    if (message.isEmpty()) {
        QVERIFY(world.engine.boxes->shown.empty());
        // Also true for the row that leaves both lists as they are: accepting the dialog is enough
        // to mark the project.
        QVERIFY(world.engine.project->Modified());
        return;
    }
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
    QCOMPARE(world.engine.boxes->shown[0].text, message);
    QVERIFY(!world.engine.project->Modified());
}

void ServerParamsDialogTest::unknownPortsKeepFreePortsApart() {
    ServerWorld world;
    // An unknown object holds 6000, the first unknown-object port.
    TTreeNodeData* unknown = ObjectRegistry->CreateUnknown();
    // The port is checked as well, since the rest of the test relies on the object holding 6000.
    QVERIFY(unknown != nullptr);
    QCOMPARE(unknown->Port(), 6000);
    TfrmParamsServer& dialog = world.dialog;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // Gives up 6000 and 6001, keeps 6002 and takes 6005 from the free ports. The two dropped
        // ports must fare differently, as one is held by an object.
        dialog.LabeledEdit6->setText("6002,6005");
        dialog.Button1->click();
    });
    QVERIFY(world.engine.boxes->shown.empty());
    QCOMPARE(PortsText(UnknownObjectsPortList), std::string("6002,6005"));
    QVERIFY(!IsFreePort(6000));  // held by its object
    QVERIFY(IsFreePort(6001));   // dropped, free again
    QVERIFY(!IsFreePort(6002));
    QVERIFY(!IsFreePort(6005));  // taken
    // The port its object still holds is no external port.
    bool stayed = false;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // 6000 is now in none of the three lists, so only the object holding it can cause the
        // refusal.
        dialog.LabeledEdit2->setText("6000");
        stayed = ApplyOrCancel(dialog);
    });
    QVERIFY(stayed);
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].text, ExternalRefusal(PortTakenText(6000)));
    QCOMPARE(PortsText(ExternalPorts), std::string("4000,4001"));
    // Emptied so that the next count of one stands for the next refusal alone.
    world.engine.boxes->shown.clear();

    // A bad text changes no list.
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.LabeledEdit6->setText("6003,,");
        // Would show up as a modem wait of 1 if the dialog were applied in part.
        dialog.LabeledEdit8->setText("1");
        stayed = ApplyOrCancel(dialog);
    });
    QVERIFY(stayed);
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(PortsText(UnknownObjectsPortList), std::string("6002,6005"));
    QVERIFY(IsFreePort(6001));
    QVERIFY(!IsFreePort(6002));
    QVERIFY(!IsFreePort(80));  // never one of the free ports
    QCOMPARE(world.engine.project->ModemWaitAnswer(), 33000);
}

void ServerParamsDialogTest::runningServerLocksTheLists() {
    ServerWorld world;
    // Empties both lists, which returns their ports to the free list. The copies below are taken
    // after the server has started, so the final comparison covers only what applying the dialog
    // does.
    world.SetLists("", "");
    QVERIFY(world.engine.StartServer());
    const std::string external = PortsText(ExternalPorts);
    const std::vector<std::int32_t> free = PortValues(FreePorts);
    TfrmParamsServer& dialog = world.dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QVERIFY(!dialog.LabeledEdit2->isEnabled());
        QVERIFY(!dialog.LabeledEdit6->isEnabled());
        QVERIFY(!dialog.LabeledEdit7->isEnabled());
        QVERIFY(!dialog.Button3->isEnabled());
        QVERIFY(!dialog.Button4->isEnabled());
        // Applying stays possible while the server runs: only the lists, their "+" buttons and the
        // group path are locked, and the refresh time can still be changed.
        QVERIFY(dialog.Button1->isEnabled());
        dialog.LabeledEdit3->setText("40");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(world.engine.project->RefreshTime(), 40);
    // The locked fields are not applied in a way that disturbs the lists: ports and their order
    // among the free ones are as before.
    QCOMPARE(PortsText(ExternalPorts), external);
    QCOMPARE(PortValues(FreePorts), free);
    QVERIFY(world.engine.StopServer());
}

void ServerParamsDialogTest::outsideAdminModeOnlyCancels() {
    ServerWorld world;
    // An empty password takes the project out of the administrator mode that the world entered.
    world.engine.project->CheckAdminPassword("");
    const std::string before = world.Settings();
    TfrmParamsServer& dialog = world.dialog;
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QVERIFY(!dialog.Button1->isEnabled());
        dialog.LabeledEdit1->setText("1");
        // click() on a disabled button does nothing, so the dialog must stay open with the edit
        // unapplied.
        dialog.Button1->click();
        QVERIFY(dialog.isVisible());
        dialog.close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(world.Settings(), before);
}

void ServerParamsDialogTest::plusButtonsAddTheChosenPort_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("shown");
    // The edit holds "5001,5002" beforehand. Adding 5003 makes three ports in a row, which are
    // written as a range.
    QTest::newRow("external, a run") << "Button3" << "LabeledEdit2" << "5003" << "5001...5003";
    // Two neighbours alone are not joined: 5001 and 5002 keep their comma, and 5010 stands apart.
    QTest::newRow("external, apart") << "Button3" << "LabeledEdit2" << "5010" << "5001,5002,5010";
    QTest::newRow("unknown, a run") << "Button4" << "LabeledEdit6" << "5003" << "5001...5003";
}

void ServerParamsDialogTest::plusButtonsAddTheChosenPort() {
    QFETCH(QString, button);
    QFETCH(QString, edit);
    QFETCH(QString, choice);
    QFETCH(QString, shown);
    ServerWorld world;
    // With a single free port left, the first line of the port form is certain to be the row's
    // choice.
    SetPortsText(FreePorts, choice.toStdString());
    TfrmParamsServer& dialog = world.dialog;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        auto* field = dialog.findChild<QLineEdit*>(edit);
        field->setText("5001,5002");
        // The second argument acts in the port form and the third opens it. The action is handed
        // over first because the click does not return until the form has closed.
        WhenOpen(&world.ports, [&] { DoubleClickFirstLine(world.ports); },
                 [&] { dialog.findChild<QPushButton*>(button)->click(); });
        QCOMPARE(field->text(), shown);
        // A cancelled choice changes nothing.
        WhenOpen(&world.ports, [&] { world.ports.close(); },
                 [&] { dialog.findChild<QPushButton*>(button)->click(); });
        // Still the text from the first choice: closing the port form neither adds a port nor
        // rewrites the field.
        QCOMPARE(field->text(), shown);
        dialog.Button2->click();
    });
    QVERIFY(world.engine.boxes->shown.empty());
}

void ServerParamsDialogTest::plusButtonReportsBadText() {
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // A bad text in the edit.
        SetPortsText(FreePorts, "5003");
        // The choice of 5003 is a good one, so the error can come only from the empty entry
        // between the two commas.
        dialog.LabeledEdit2->setText("5001,,5002");
        WhenOpen(&world.ports, [&] { DoubleClickFirstLine(world.ports); }, [&] { dialog.Button3->click(); });
        // The text stays as typed, without 5003, so that it can be mended.
        QCOMPARE(dialog.LabeledEdit2->text(), QString("5001,,5002"));
        // No port to choose gives port 0.
        SetPortsText(FreePorts, "");
        dialog.LabeledEdit6->setText("6000");
        // The free list is empty, so the double click falls on blank space and the form hands back
        // 0, which is refused as outside 1...65535.
        WhenOpen(&world.ports, [&] { DoubleClickFirstLine(world.ports); }, [&] { dialog.Button4->click(); });
        QCOMPARE(dialog.LabeledEdit6->text(), QString("6000"));
        dialog.Button2->click();
    });
    // One box for each attempt, in the order of the clicks: first the external list, then the
    // unknown one.
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(2));
    QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
    QCOMPARE(world.engine.boxes->shown[0].text,
             ExternalRefusal("Величина \"\" вне области допустимых значений [1...65535]"));
    QCOMPARE(world.engine.boxes->shown[1].kind, QString("error"));
    QCOMPARE(world.engine.boxes->shown[1].text,
             UnknownRefusal("Величина 0 вне области допустимых значений [1...65535]"));
}

void ServerParamsDialogTest::aRefusedListNamesWhatWasTyped_data() {
    QTest::addColumn<QString>("field");  // "external" or "unknown"
    QTest::addColumn<bool>("plus");      // through "+", else through "Применить"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    // The quotes around an empty value belong to the value passed in; other values are named bare.
    const auto outside = [](const QString& value) {
        return "Величина " + value + " вне области допустимых значений [1...65535]";
    };
    const QChar ellipsis(0x2026);
    // Each row pairs a typed text with the piece the message must name: the first bad entry
    // between commas, without its outer blanks, and for a range the end at fault. "23690,x..23695"
    // names x, "65530...70000" names 70000. A piece of up to 1024 characters is named whole; a
    // longer one is cut there and gets an ellipsis.
    const struct {
        const char* name;
        QString typed;
        QString value;
    } texts[] = {
        {"a word", "23690,abc", "abc"},
        {"a Cyrillic word", "23690, порт 5", "порт 5"},
        {"blanks alone", "   ", "\"\""},
        {"a comma first", ",23690", "\"\""},
        {"zero", "0", "0"},
        {"a range from a negative number", "-5..3", "-5"},
        {"a range from past 32 bits", "23690,99999999999...23695", "99999999999"},
        // A long paste is named cut, as a row shows it: a message box lays
        // out its whole text.
        {"a long word", "23690," + QString(30000, 'x'), QString(1024, 'x') + ellipsis},
        {"a long Cyrillic word", QString(1500, QChar(0x0436)), QString(1024, QChar(0x0436)) + ellipsis},
        {"a word of 1024 characters", QString(1024, 'y'), QString(1024, 'y')},
        {"a number past 32 bits", "23690, 99999999999 ,23691", "99999999999"},
        {"a negative number", "-7", "-7"},
        {"a number past the ports", "70000", "70000"},
        {"two commas in a row", "23690,,23691", "\"\""},
        {"a range from a word", "23690,x..23695", "x"},
        {"a range past the ports", "65530...70000", "70000"},
        {"a range from 0", "0..3", "0"},
    };
    // Two lists, two ways to submit and 17 texts make 68 rows. The expected message depends on the
    // list and the text but not on the way, so "+" and applying must report alike.
    for (const char* field : {"external", "unknown"}) {
        for (bool plus : {false, true}) {
            for (const auto& text : texts) {
                const QString message = QString(field) == "external" ? ExternalRefusal(outside(text.value))
                                                                     : UnknownRefusal(outside(text.value));
                QTest::addRow("%s, %s, %s", field, plus ? "+" : "apply", text.name)
                    << field << plus << text.typed << message;
            }
        }
    }
}

void ServerParamsDialogTest::aRefusedListNamesWhatWasTyped() {
    QFETCH(QString, field);
    QFETCH(bool, plus);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    const std::string before = world.Settings();
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QLineEdit* edit = field == "external" ? dialog.LabeledEdit2 : dialog.LabeledEdit6;
        edit->setText(typed);
        if (plus) {
            // A valid choice, so the message can only be about the typed text.
            SetPortsText(FreePorts, "5003");
            WhenOpen(&world.ports, [&] { DoubleClickFirstLine(world.ports); },
                     [&] { (field == "external" ? dialog.Button3 : dialog.Button4)->click(); });
        } else {
            dialog.Button1->click();
        }
        // The operator stays in the dialog with the text as typed.
        QVERIFY(dialog.isVisible());
        // A refused text is not tidied up or shortened in the field, even where the message names
        // it cut.
        QCOMPARE(edit->text(), typed);
        dialog.Button2->click();
    });
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
    QCOMPARE(world.engine.boxes->shown[0].text, message);
    // Skipped for "+", because the test itself has replaced the free ports there and their number
    // is part of Settings().
    if (!plus) QCOMPARE(world.Settings(), before);
}

// A list's text may be far longer than the 32,767 characters a line edit
// takes by default (every other port of the free range: some 144,000): it is
// shown whole and applied unchanged, and one typed or pasted is taken whole,
// never cut at that length and applied as what was left.
void ServerParamsDialogTest::aListLongerThanALineEditsDefaultIsKeptWhole() {
    ServerWorld world;
    TfrmParamsServer& dialog = world.dialog;
    std::string external, unknown;
    // Even ports from 1024 to 49150 go to one list and the odd ones after them to the other. No
    // list has two neighbours, so nothing folds into ranges and the stored text equals the typed
    // one.
    for (int port = 1024; port < 49151; port += 2) {
        external += (external.empty() ? "" : ",") + std::to_string(port);
        unknown += (unknown.empty() ? "" : ",") + std::to_string(port + 1);
    }
    QVERIFY(external.size() > 100000 && unknown.size() > 100000);
    // Only the external list is preset. The odd ports stay free, so the dialog can accept them for
    // the unknown list.
    ServerWorld::SetLists(external, "");
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(dialog.LabeledEdit2->text().toStdString(), external);
        dialog.LabeledEdit6->selectAll();
        // insert() obeys the field's length limit, so a limit that is too small would cut the text
        // here and fail the next comparison.
        dialog.LabeledEdit6->insert(QString::fromStdString(unknown));  // as a paste inserts it
        QCOMPARE(dialog.LabeledEdit6->text().toStdString(), unknown);
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(world.engine.boxes->shown.empty());
    QCOMPARE(PortsText(ExternalPorts), external);
    QCOMPARE(PortsText(UnknownObjectsPortList), unknown);
    // (49150 - 1024) / 2 + 1 = 24064 ports, and as many odd ones.
    QCOMPARE(PortValues(ExternalPorts).size(), std::size_t{24064});
    QCOMPARE(PortValues(UnknownObjectsPortList).size(), std::size_t{24064});

    // A pasted text of repeats, longer than any list's own text, with a port
    // at its very end.
    QString pasted = "1024,1026";
    while (pasted.size() < 600000) pasted += ",1024,1026";
    // The only port that is not a repeat, placed last: a text cut anywhere would lose it, and the
    // list would read "1024,1026".
    pasted += ",49150";
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.LabeledEdit2->selectAll();
        dialog.LabeledEdit2->insert(pasted);
        QCOMPARE(dialog.LabeledEdit2->text(), pasted);
        dialog.Button1->click();
    });
    QVERIFY(world.engine.boxes->shown.empty());
    // The repeats collapse to one entry each. All three ports were in the external list already,
    // so none of them had to be free.
    QCOMPARE(PortsText(ExternalPorts), std::string("1024,1026,49150"));
}

QTEST_MAIN(ServerParamsDialogTest)
#include "server_params_dialog_test.moc"
