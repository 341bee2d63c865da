/*
 * Exercises the port parameter dialog from outside: values go into its public Net... fields, the
 * dialog is run modally, its widgets are read or edited while it is open, and the fields are read
 * back after it ends. Most tests pass RunModal two lambdas, one that opens the dialog and one that
 * acts on it and must end it with a button or a close. SetValues and Values keep one order for the
 * seven numbers, so that lists can be compared whole. The modem test also moves values between the
 * dialog and a settings object without opening the dialog.
 */
#include "dialog_fixture.h"
#include "server/console/com_port_dialog.h"
#include "server/engine/com_port_settings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// The order is port, rate, parity, answer time, system time, multiplier, address. Values returns
// the same order and the number lists in the tests rely on it, so a change here has to be made in
// all of them.
void SetValues(TfrmNetParameters& dialog, int port, int rate, int parity, int answer, int system,
               int multiple, int address) {
    dialog.NetPort = port;
    dialog.NetBaudRate = rate;
    dialog.NetParity = parity;
    dialog.NetAnswerTime = answer;
    dialog.NetSystemTime = system;
    dialog.NetMultiple = multiple;
    dialog.NetAdr = address;
}

QList<int> Values(const TfrmNetParameters& dialog) {
    return {dialog.NetPort,       dialog.NetBaudRate, dialog.NetParity, dialog.NetAnswerTime,
            dialog.NetSystemTime, dialog.NetMultiple, dialog.NetAdr};
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for its namesake, which then runs once per row.
class ComPortDialogTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheValues();
    void fieldsAlwaysHoldANumber_data();
    void fieldsAlwaysHoldANumber();
    void applyReturnsTheChoice_data();
    void applyReturnsTheChoice();
    void closeLeavesTheValues();
    void systemTimeOutIsBounded();
    void modemSettingsInAndOut();
    void modemHidesMultiplierAndAddress();
};

void ComPortDialogTest::showsTheValues() {
    TfrmNetParameters dialog;
    QCOMPARE(dialog.windowTitle(), QString("Параметры связи"));
    QCOMPARE(dialog.PortBox->count(), 256);
    QCOMPARE(dialog.PortBox->itemText(0), QString("COM1"));
    QCOMPARE(dialog.PortBox->itemText(255), QString("COM256"));
    QStringList rates;
    for (int i = 0; i < dialog.BaudRateBox->count(); ++i) rates << dialog.BaudRateBox->itemText(i);
    QCOMPARE(rates, QStringList({"300", "600", "1200", "2400", "4800", "9600", "19200", "28800",
                                 "38400", "56000", "57600", "115200", "128000", "256000"}));
    QCOMPARE(dialog.ParityBox->itemText(0), QString("Нет"));
    QCOMPARE(dialog.ParityBox->itemText(1), QString("Нечет"));
    QCOMPARE(dialog.NetAdrGroupBox->title(), QString("Сетевой адрес счётчика"));
    QCOMPARE(dialog.MultipleEditLabel->text(), QString("Множитель TimeOut (0..255)"));

    // The seven numbers all differ, so a value that lands in the wrong widget or comes back in the
    // wrong field fails a comparison.
    SetValues(dialog, 3, 19200, 1, 500, 40, 7, 12);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(dialog.PortBox->currentText(), QString("COM3"));
        QCOMPARE(dialog.BaudRateBox->currentText(), QString("19200"));
        QCOMPARE(dialog.ParityBox->currentText(), QString("Нечет"));
        QCOMPARE(dialog.AnswerTimeEdit->text(), QString("500"));
        QCOMPARE(dialog.SystemTimeEdit->text(), QString("40"));
        QCOMPARE(dialog.MultipleEdit->text(), QString("7"));
        QCOMPARE(dialog.NetAdrEdit->text(), QString("12"));
        QVERIFY(TitleFits(dialog));
        dialog.ButOk->click();
    });
    // OK without any edit must hand back exactly what was put in.
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(Values(dialog), QList<int>({3, 19200, 1, 500, 40, 7, 12}));
}

// Each row gives the object name of a field, the text put in, and the text the field must hold
// straight afterwards. An empty "typed" means the field is only cleared.
void ComPortDialogTest::fieldsAlwaysHoldANumber_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("answer cleared") << "AnswerTimeEdit" << "" << "150";
    QTest::newRow("answer letters") << "AnswerTimeEdit" << "1o0" << "150";
    // Zero is a valid answer time and stays, while a system time of 0 becomes 30 in the row
    // further down.
    QTest::newRow("answer zero") << "AnswerTimeEdit" << "0" << "0";
    QTest::newRow("answer negative") << "AnswerTimeEdit" << "-20" << "-20";
    QTest::newRow("system cleared") << "SystemTimeEdit" << "" << "1";
    QTest::newRow("system zero") << "SystemTimeEdit" << "0" << "30";
    QTest::newRow("system letters") << "SystemTimeEdit" << "x" << "1";
    // A negative time-out would wait for weeks: it is no time-out.
    QTest::newRow("system negative") << "SystemTimeEdit" << "-5" << "1";
    QTest::newRow("system minus one") << "SystemTimeEdit" << "-1" << "1";
    // A multiplier outside 0..255 becomes 0 and is not cut to the nearest bound: 300 gives 0, not
    // 255.
    QTest::newRow("multiple above") << "MultipleEdit" << "300" << "0";
    QTest::newRow("multiple negative") << "MultipleEdit" << "-1" << "0";
    QTest::newRow("multiple top") << "MultipleEdit" << "255" << "255";
    QTest::newRow("multiple cleared") << "MultipleEdit" << "" << "0";
}

void ComPortDialogTest::fieldsAlwaysHoldANumber() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TfrmNetParameters dialog;
    SetValues(dialog, 1, 9600, 0, 150, 30, 0, 0);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        auto* edit = dialog.findChild<QLineEdit*>(field);
        QVERIFY(edit != nullptr);
        // The field is emptied first, so a replacement for empty text is already in place when
        // setText brings the whole new text at once. For "system zero" the field goes from 30 to 1
        // on clearing, then to 30 again on "0".
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!typed.isEmpty()) edit->setText(typed);
        QCOMPARE(edit->text(), shown);
        dialog.ButOk->click();
    });
    // The number returned after OK must match the text that was shown, so a corrected text counts
    // as the value.
    const int expected = shown.toInt();
    if (field == "AnswerTimeEdit") QCOMPARE(dialog.NetAnswerTime, expected);
    if (field == "SystemTimeEdit") QCOMPARE(dialog.NetSystemTime, expected);
    if (field == "MultipleEdit") QCOMPARE(dialog.NetMultiple, expected);
}

void ComPortDialogTest::applyReturnsTheChoice_data() {
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QString>("typedRate");
    QTest::addColumn<QString>("shownRate");
    QTest::addColumn<QList<int>>("returned");
    QTest::newRow("as shown") << QList<int>{2, 115200, 0, 150, 30, 0, 1} << "" << "115200"
                              << QList<int>{2, 115200, 0, 150, 30, 0, 1};
    // 14400 is not among the listed rates: the box shows nothing, and OK without a choice returns
    // 9600. The next row types the same 14400, and then it is returned as typed.
    QTest::newRow("rate not listed") << QList<int>{1, 14400, 0, 150, 30, 0, 0} << "" << ""
                                     << QList<int>{1, 9600, 0, 150, 30, 0, 0};
    QTest::newRow("rate typed") << QList<int>{1, 14400, 0, 150, 30, 0, 0} << "14400" << ""
                                << QList<int>{1, 14400, 0, 150, 30, 0, 0};
    // A negative rate is no rate: like any text that is not a number.
    QTest::newRow("rate negative") << QList<int>{1, 9600, 0, 150, 30, 0, 0} << "-1" << "9600"
                                   << QList<int>{1, 9600, 0, 150, 30, 0, 0};
    // The list ends at COM256, so port 300 selects no item and comes back as 0, just as a stored 0
    // does.
    QTest::newRow("port beyond the list") << QList<int>{300, 9600, 1, 150, 30, 0, 0} << "" << "9600"
                                          << QList<int>{0, 9600, 1, 150, 30, 0, 0};
    QTest::newRow("port 0") << QList<int>{0, 9600, 1, 150, 30, 0, 0} << "" << "9600"
                            << QList<int>{0, 9600, 1, 150, 30, 0, 0};
    // Parity 2 comes back as -1, which StorePortSettings takes as nothing chosen.
    QTest::newRow("unknown parity") << QList<int>{4, 9600, 2, 150, 30, 0, 0} << "" << "9600"
                                    << QList<int>{4, 9600, -1, 150, 30, 0, 0};
    // Nothing is typed here: showing the stored values is enough to turn system time 0 into 30 and
    // multiplier 300 into 0.
    QTest::newRow("fields rewritten on showing") << QList<int>{4, 9600, 0, 150, 0, 300, 0} << ""
                                                 << "9600" << QList<int>{4, 9600, 0, 150, 30, 0, 0};
}

void ComPortDialogTest::applyReturnsTheChoice() {
    QFETCH(QList<int>, stored);
    QFETCH(QString, typedRate);
    QFETCH(QString, shownRate);
    QFETCH(QList<int>, returned);
    TfrmNetParameters dialog;
    SetValues(dialog, stored[0], stored[1], stored[2], stored[3], stored[4], stored[5], stored[6]);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(dialog.BaudRateBox->currentText(), shownRate);
        // Item index is port minus one, COM1 at 0 and COM256 at 255, so a port outside 1..256 has
        // no item and the index is -1.
        if (stored[0] < 1 || stored[0] > 256) QCOMPARE(dialog.PortBox->currentIndex(), -1);
        if (!typedRate.isEmpty()) dialog.BaudRateBox->setEditText(typedRate);
        dialog.ButOk->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(Values(dialog), returned);
}

void ComPortDialogTest::closeLeavesTheValues() {
    TfrmNetParameters dialog;
    // Both ways of leaving, the button and closing the window, must reject. The dialog object is
    // reused, so the values are set anew on each pass.
    for (bool closeBox : {false, true}) {
        SetValues(dialog, 5, 4800, 1, 700, 50, 9, 3);
        const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
            QCOMPARE(dialog.ButCancel->text(), QString("Закрыть"));
            // Every edit differs from the stored value (COM1 against 5, 300 against 4800, 1
            // against 700), so any that leaked into the fields would show up in Values.
            dialog.PortBox->setCurrentIndex(0);
            dialog.BaudRateBox->setEditText("300");
            dialog.AnswerTimeEdit->setText("1");
            if (closeBox) {
                dialog.close();
            } else {
                dialog.ButCancel->click();
            }
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(Values(dialog), QList<int>({5, 4800, 1, 700, 50, 9, 3}));
    }
}

void ComPortDialogTest::systemTimeOutIsBounded() {
    // Must be in place before OK is clicked: the error is then recorded in the list instead of
    // waiting for an operator.
    ScriptedBoxesScope boxes;
    TfrmNetParameters dialog;
    SetValues(dialog, 1, 9600, 0, 150, 30, 0, 0);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        dialog.SystemTimeEdit->setText("60001");
        dialog.ButOk->click();
        // A refused OK keeps the dialog open and writes nothing: the field still holds 30 although
        // 60001 was entered.
        QVERIFY(dialog.isVisible());
        QCOMPARE(boxes->shown.size(), std::size_t(1));
        QCOMPARE(boxes->shown.back().kind, QString("error"));
        QCOMPARE(boxes->shown.back().text, QString("Системный TimeOut не может быть больше 60000 мс"));
        QCOMPARE(dialog.NetSystemTime, 30);
        // 60000 is the bound itself and is accepted, with no second box.
        dialog.SystemTimeEdit->setText("60000");
        dialog.ButOk->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.NetSystemTime, 60000);
    QCOMPARE(boxes->shown.size(), std::size_t(1));
}

void ComPortDialogTest::modemSettingsInAndOut() {
    // The parameters go by index: 0 port, 1 rate, 2 parity, 5 answer time, 6 system time, 7
    // multiplier.
    TRS485Info settings;
    settings.SetParam(0, 4);
    settings.SetParam(1, 19200);
    settings.SetParam(2, 1);
    settings.SetParam(5, 500);
    settings.SetParam(6, 40);
    settings.SetParam(7, 2);
    TfrmNetParameters dialog;
    dialog.LoadPortSettings(settings);
    QCOMPARE(dialog.NetPort, 4);
    QCOMPARE(dialog.NetBaudRate, 19200);
    QCOMPARE(dialog.NetParity, 1);
    QCOMPARE(dialog.NetAnswerTime, 500);
    QCOMPARE(dialog.NetSystemTime, 40);
    QCOMPARE(dialog.NetMultiple, 2);

    // NetAnswerTime is left at 500 on purpose, so the 0 expected in parameter 5 below can only
    // come from storing.
    dialog.NetPort = 7;
    dialog.NetBaudRate = 57600;
    dialog.NetParity = 0;
    dialog.NetSystemTime = 60;
    dialog.NetMultiple = 3;
    dialog.StorePortSettings(settings);
    QCOMPARE(settings.GetParam(0), 7u);
    QCOMPARE(settings.GetParam(1), 57600u);
    QCOMPARE(settings.GetParam(2), 0u);
    QCOMPARE(settings.GetParam(5), 0u);  // the modem waits by its own rule
    QCOMPARE(settings.GetParam(6), 60u);
    QCOMPARE(settings.GetParam(7), 3u);
    // Shifting by 12 and masking with 3 reads bits 12 and 13 alone; the result 1 means bit 12 set
    // and bit 13 clear. The test never sets parameter 3 itself.
    QCOMPARE((settings.GetParam(3) >> 12) & 3u, 1u);  // RTS control enabled

    // Nothing chosen: the stored port and parity stay.
    dialog.NetPort = 0;
    dialog.NetParity = -1;
    // Port 0 and parity -1 are what OK returns when a box has no matching item. Storing must skip
    // them, so 7 and 0 from the previous store remain.
    dialog.StorePortSettings(settings);
    QCOMPARE(settings.GetParam(0), 7u);
    QCOMPARE(settings.GetParam(2), 0u);
}

void ComPortDialogTest::modemHidesMultiplierAndAddress() {
    TfrmNetParameters dialog;
    dialog.PrepareForModem();
    // Visibility is checked while the dialog is open, because isVisible is false for every child
    // of a hidden window and the "not visible" checks would then prove nothing.
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QVERIFY(!dialog.MultipleEdit->isVisible());
        QVERIFY(!dialog.MultipleEditLabel->isVisible());
        QVERIFY(!dialog.NetAdrGroupBox->isVisible());
        QVERIFY(dialog.AnswerTimeEdit->isVisible());
        QVERIFY(dialog.SystemTimeEdit->isVisible());
        QVERIFY(dialog.PortBox->isVisible());
        QVERIFY(TitleFits(dialog));
        dialog.ButCancel->click();
    });
}

// Supplies main with an application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(ComPortDialogTest)
#include "com_port_dialog_test.moc"
