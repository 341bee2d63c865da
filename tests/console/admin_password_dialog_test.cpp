/*
 * Runs the administrator password dialog modally against a test project and checks its pages, its
 * buttons and what it leaves in the project. Each test hands RunModal two callables: one opens the
 * dialog with Execute, the other works the widgets while it is open and ends by closing it. The
 * path goes from the entry page to the result page and, after a right password, on to the change
 * page; a return to the entry page ends administrator mode. A failed check inside the second
 * callable leaves only that callable, not the test function.
 */
#include "dialog_fixture.h"
#include "server/console/admin_password_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// The password a project accepts as long as the test has not set another. Tests that call
// SetAdminPassword log in with their own text instead.
const QString kDefault = QStringLiteral("582613");
const QString kRightPassword = QStringLiteral("Пароль администратора верен!");
const QString kWrongPassword = QStringLiteral("Неправильный пароль администратора");

// Must be called on the entry page, where ButNext checks the password and shows the result page
// for a right and a wrong one alike. On the result page after a right password, and on the change
// page, the same button closes the dialog with Accepted.
void Login(TfrmRegistration& dialog, const QString& password) {
    dialog.LabeledEdit1->setText(password);
    dialog.ButNext->click();
}

// Reads the colour from the label's palette, so the dialog has to set it there for the test to see
// it.
QColor ResultColour(const TfrmRegistration& dialog) {
    return dialog.Label2->palette().color(QPalette::WindowText);
}

}  // namespace

// A slot whose name ends in _data fills the table for the slot of the same name, which Qt Test
// then calls once per row. Each call makes its own DialogEngine, so passwords, flags and
// administrator mode do not carry over from one row or test to the next.
class AdminPasswordDialogTest : public QObject {
    Q_OBJECT
private slots:
    void opensOnTheEntryPageAndLeavesAdminMode();
    void checksThePassword_data();
    void checksThePassword();
    void resultPageDecidesTheMode_data();
    void resultPageDecidesTheMode();
    void enterKeyGoesOn();
    void wrongPasswordAllowsAnotherTry();
    void fillInNeverShowsThePassword_data();
    void fillInNeverShowsThePassword();
    void showPasswordBoxesSwitchTheMask();
    void changeNeedsSixCharacters_data();
    void changeNeedsSixCharacters();
    void changesThePassword();
    void wrongOldPasswordChangesNothing();
    void refusesANewPasswordTheFileCannotHold_data();
    void refusesANewPasswordTheFileCannotHold();
    void changePageLocksCancel();
    void pagesOutsideTheFourMeanEntry();
    void pagesShareOnePlaceAndEntryTakesTheFocus();
    void closingEmptiesThePasswordEdits();
};

// Enters administrator mode before the dialog exists, so that finding it off inside proves that
// opening the dialog ends it. Cancelling does not bring the mode back.
void AdminPasswordDialogTest::opensOnTheEntryPageAndLeavesAdminMode() {
    DialogEngine engine;
    // The dialog takes the starting state of CheckBox1 from this flag, which is why the box is
    // expected to be checked below.
    engine.project->SetDefaultPassFlag(true);
    QVERIFY(engine.project->CheckAdminPassword(kDefault.toStdString()));
    TfrmRegistration dialog(*engine.project);
    QCOMPARE(dialog.windowTitle(), QString("Пароль администратора"));
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QVERIFY(!engine.project->AdminMode());
        QCOMPARE(dialog.Page(), apEnter);
        QVERIFY(dialog.GroupBox1->isVisible());
        QVERIFY(!dialog.GroupBox2->isVisible());
        QVERIFY(!dialog.GroupBox3->isVisible());
        QVERIFY(!dialog.ButBack->isEnabled());
        QVERIFY(dialog.ButNext->isEnabled());
        QVERIFY(dialog.ButCancel->isEnabled());
        QVERIFY(dialog.LabeledEdit1->text().isEmpty());
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.CheckBox1->isChecked());
        QVERIFY(!dialog.CheckBox3->isChecked());
        QCOMPARE(dialog.LabeledEdit1Label->text(),
                 QString("Введите пароль администратора. Если не знаете то нажмите кнопку \"Отмена\""));
        // The text on the page must not give the default password away.
        QVERIFY(!dialog.Label1->text().contains(kDefault));
        dialog.ButCancel->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!engine.project->AdminMode());
}

// A right password stores the state of the check box and the typed text. It marks the project
// modified when the flag changes, or when the text changes while the flag stays on. A wrong
// password leaves all three values as they were.
void AdminPasswordDialogTest::checksThePassword_data() {
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("flagBefore");
    QTest::addColumn<QString>("passBefore");
    QTest::addColumn<bool>("modifiedBefore");
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("flagAfter");
    QTest::addColumn<QString>("passAfter");
    QTest::addColumn<bool>("modifiedAfter");
    QTest::newRow("right, remembered from now") << kDefault << true << false << "" << false
                                                << true << true << kDefault << true;
    // The flag going from true to false is a change, so the project becomes modified. The typed
    // text replaces "111111" although it is no longer to be remembered.
    QTest::newRow("right, forgotten") << kDefault << false << true << "111111" << false
                                      << true << false << kDefault << true;
    QTest::newRow("right, same state, unmodified") << kDefault << false << false << "" << false
                                                   << true << false << kDefault << false;
    // A login that changes nothing worth saving must not clear a Modified that was already set.
    QTest::newRow("right, same state keeps modified") << kDefault << false << false << "" << true
                                                      << true << false << kDefault << true;
    // This row and the next differ only in the text held before: the same text leaves the project
    // unmodified, while "111111" is replaced and marks it.
    QTest::newRow("right, remembered again") << kDefault << true << true << kDefault << false
                                             << true << true << kDefault << false;
    QTest::newRow("right, remembered text replaced") << kDefault << true << true << "111111" << false
                                                     << true << true << kDefault << true;
    // The box is checked here, yet the flag stays false and "777777" stays in place: nothing is
    // stored before the password has proved right.
    QTest::newRow("wrong") << "123456" << true << false << "777777" << false
                           << false << false << "777777" << false;
    // The default password less its last character, and in the next row with one character more:
    // neither a beginning of the password nor a longer text that starts with it is accepted.
    QTest::newRow("too short") << "58261" << false << true << "777777" << false
                               << false << true << "777777" << false;
    QTest::newRow("longer") << "5826130" << false << false << "" << false
                            << false << false << "" << false;
}

void AdminPasswordDialogTest::checksThePassword() {
    QFETCH(QString, entered);
    QFETCH(bool, remember);
    QFETCH(bool, flagBefore);
    QFETCH(QString, passBefore);
    QFETCH(bool, modifiedBefore);
    QFETCH(bool, right);
    QFETCH(bool, flagAfter);
    QFETCH(QString, passAfter);
    QFETCH(bool, modifiedAfter);
    DialogEngine engine;
    engine.project->SetDefaultPassFlag(flagBefore);
    engine.project->SetDefaultPass(passBefore.toStdString());
    // Set after the flag and the text, so that Modified has the row's value whatever the two
    // setters do to it.
    engine.project->SetModified(modifiedBefore);
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // Has to come before Login, since the click on ButNext is what stores the state of the
        // box.
        dialog.CheckBox1->setChecked(remember);
        Login(dialog, entered);
        QCOMPARE(dialog.Page(), apResult);
        QVERIFY(!dialog.GroupBox1->isVisible());
        QVERIFY(dialog.GroupBox2->isVisible());
        QCOMPARE(dialog.GroupBox2->title(), QString("Сообщение"));
        // Checked while the dialog is still open: the mode changes with the password check, not
        // when the dialog closes.
        QCOMPARE(engine.project->AdminMode(), right);
        QCOMPARE(dialog.Label2->text(),
                 right ? kRightPassword : kWrongPassword);
        QCOMPARE(ResultColour(dialog), right ? QColor(0, 0, 255) : QColor(255, 0, 0));
        QVERIFY(dialog.Label2->font().bold());
        // Only a right password opens the ways onward, to the change page and out through ButNext.
        // Back and Cancel work in both cases.
        QCOMPARE(dialog.ButChangePass->isVisible(), right);
        QCOMPARE(dialog.ButNext->isEnabled(), right);
        QVERIFY(dialog.ButBack->isEnabled());
        QVERIFY(dialog.ButCancel->isEnabled());
        // Leaving by Cancel shows, together with the checks below, that the flag and text stored
        // by the login are not undone.
        dialog.ButCancel->click();
    });
    QCOMPARE(engine.project->DefaultPassFlag(), flagAfter);
    QCOMPARE(QString::fromStdString(engine.project->DefaultPass()), passAfter);
    QCOMPARE(engine.project->Modified(), modifiedAfter);
    // The verdict appears on the result page alone; no message box may open for it.
    QVERIFY(engine.boxes->shown.empty());
}

// After a right login only the way back to the entry page ends administrator mode. Cancel and the
// close box return Rejected but keep it, so the result of Execute does not tell whether the mode
// is on.
void AdminPasswordDialogTest::resultPageDecidesTheMode_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("admin");
    QTest::newRow("next") << "ButNext" << int(QDialog::Accepted) << true;
    QTest::newRow("cancel") << "ButCancel" << int(QDialog::Rejected) << true;
    QTest::newRow("close box") << "" << int(QDialog::Rejected) << true;
    QTest::newRow("back, then cancel") << "ButBack" << int(QDialog::Rejected) << false;
}

void AdminPasswordDialogTest::resultPageDecidesTheMode() {
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(bool, admin);
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    const int got = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, kDefault);
        if (button.isEmpty()) {
            dialog.close();
            return;
        }
        // The column holds object names, so the dialog's buttons must keep theirs: findChild
        // returns null for a name it does not find.
        dialog.findChild<QPushButton*>(button)->click();
        // Back does not close the dialog, so this row needs a further click on Cancel to end it.
        if (button == "ButBack") {
            QCOMPARE(dialog.Page(), apEnter);
            QVERIFY(dialog.LabeledEdit1->text().isEmpty());
            QVERIFY(!engine.project->AdminMode());
            dialog.ButCancel->click();
        }
    });
    QCOMPARE(got, result);
    QCOMPARE(engine.project->AdminMode(), admin);
}

// Sends real key events instead of setting the text and clicking. The first Return must act as
// ButNext on the entry page, the second, sent to the dialog itself, as ButNext on the result page.
void AdminPasswordDialogTest::enterKeyGoesOn() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QTest::keyClicks(dialog.LabeledEdit1, kDefault);
        QTest::keyClick(dialog.LabeledEdit1, Qt::Key_Return);
        QCOMPARE(dialog.Page(), apResult);
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(engine.project->AdminMode());
}

// Three wrong passwords in a row neither close the dialog nor lock it: each time Back leads to the
// entry page, and the right password still works on the fourth try.
void AdminPasswordDialogTest::wrongPasswordAllowsAnotherTry() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        for (int i = 0; i < 3; ++i) {
            Login(dialog, "000000");
            QCOMPARE(dialog.Label2->text(), kWrongPassword);
            dialog.ButBack->click();
            QCOMPARE(dialog.Page(), apEnter);
        }
        Login(dialog, kDefault);
        QCOMPARE(dialog.Label2->text(), kRightPassword);
        dialog.ButNext->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(engine.project->AdminMode());
}

// The remembered text is filled in only while the box is checked. In the first row "999999" is
// stored but the box is off, so the default password must appear instead.
void AdminPasswordDialogTest::fillInNeverShowsThePassword_data() {
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("filled");
    QTest::newRow("not remembered: the default") << false << "999999" << kDefault;
    QTest::newRow("remembered") << true << "999999" << "999999";
    QTest::newRow("remembered, none yet: the default") << true << "" << kDefault;
}

// Button1 puts a password into the edit that the user did not type, so the edit has to stay masked
// until it has been emptied. The steps try each way to reveal it: a mask switched off beforehand,
// a click on the box afterwards, and further typing.
void AdminPasswordDialogTest::fillInNeverShowsThePassword() {
    QFETCH(bool, remember);
    QFETCH(QString, remembered);
    QFETCH(QString, filled);
    DialogEngine engine;
    engine.project->SetDefaultPass(remembered.toStdString());
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        QCOMPARE(dialog.Button1->toolTip(), QString("Ввести пароль по умолчанию"));
        dialog.CheckBox1->setChecked(remember);
        dialog.CheckBox3->click();  // showing what is typed
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Normal);
        // The mask was switched off just above, so the button has to switch it on again as well as
        // fill in the text.
        dialog.Button1->click();
        QCOMPARE(dialog.LabeledEdit1->text(), filled);
        QVERIFY(dialog.HoldsFilledInPassword());
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Password);
        // displayText is what the edit really paints, so this checks the outcome and not only the
        // mode.
        QVERIFY(!dialog.LabeledEdit1->displayText().contains(filled));
        QVERIFY(!dialog.CheckBox3->isChecked());
        QVERIFY(!dialog.CheckBox3->isEnabled());
        // The box is disabled, so this click must have no effect.
        dialog.CheckBox3->click();
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Password);
        // Typing on does not reveal it either; emptying the edit does.
        QTest::keyClicks(dialog.LabeledEdit1, "1");
        // The edit now holds the filled-in password followed by "1", which would still give it
        // away.
        QVERIFY(!dialog.CheckBox3->isEnabled());
        dialog.LabeledEdit1->selectAll();
        QTest::keyClick(dialog.LabeledEdit1, Qt::Key_Delete);
        QVERIFY(dialog.LabeledEdit1->text().isEmpty());
        QVERIFY(dialog.CheckBox3->isEnabled());
        // Text typed after the edit was emptied is the user's own and may be shown again.
        QTest::keyClicks(dialog.LabeledEdit1, "abc");
        dialog.CheckBox3->click();
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Normal);
        dialog.ButCancel->click();
    });
}

// CheckBox3 governs the edit of the entry page, CheckBox2 both edits of the change page. Either
// box only switches the echo mode, and the text stays as it is.
void AdminPasswordDialogTest::showPasswordBoxesSwitchTheMask() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // Masked edits show one '*' per character.
        dialog.LabeledEdit1->setText("abc");
        QCOMPARE(dialog.LabeledEdit1->displayText(), QString("***"));
        dialog.CheckBox3->click();
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Normal);
        QCOMPARE(dialog.LabeledEdit1->displayText(), QString("abc"));
        dialog.CheckBox3->click();
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Password);
        // Left checked on purpose, so that the return to the entry page further down has something
        // to reset.
        dialog.CheckBox3->click();
        Login(dialog, kDefault);
        dialog.ButChangePass->click();
        QCOMPARE(dialog.LabeledEdit2->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.LabeledEdit3->echoMode(), QLineEdit::Password);
        dialog.LabeledEdit2->setText("old");
        dialog.LabeledEdit3->setText("new1");
        QCOMPARE(dialog.LabeledEdit2->displayText(), QString("***"));
        QCOMPARE(dialog.LabeledEdit3->displayText(), QString("****"));
        dialog.CheckBox2->click();
        QCOMPARE(dialog.LabeledEdit2->echoMode(), QLineEdit::Normal);
        QCOMPARE(dialog.LabeledEdit3->echoMode(), QLineEdit::Normal);
        dialog.ButBack->click();
        // The entry page masks every edit again.
        QVERIFY(!dialog.CheckBox2->isChecked());
        QVERIFY(!dialog.CheckBox3->isChecked());
        QCOMPARE(dialog.LabeledEdit1->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.LabeledEdit2->echoMode(), QLineEdit::Password);
        dialog.ButCancel->click();
    });
}

// Both texts need at least six characters, and six Cyrillic letters count like six Latin ones. The
// rows with five shorten the old and the new text in turn, so each side is shown to matter by
// itself.
void AdminPasswordDialogTest::changeNeedsSixCharacters_data() {
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("six and six") << "abcdef" << "123456" << true;
    QTest::newRow("Cyrillic six") << "абвгде" << "ёжзийк" << true;
    QTest::newRow("five old") << "abcde" << "123456" << false;
    QTest::newRow("five new") << "abcdef" << "12345" << false;
    QTest::newRow("empty") << "" << "" << false;
}

// The button looks at length only: "abcdef" is not the old password and still enables it. Whether
// the old password is right is decided by the click.
void AdminPasswordDialogTest::changeNeedsSixCharacters() {
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(bool, enabled);
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, kDefault);
        dialog.ButChangePass->click();
        QCOMPARE(dialog.Page(), apChange);
        QVERIFY(!dialog.Button3->isEnabled());
        dialog.LabeledEdit2->setText(oldText);
        dialog.LabeledEdit3->setText(newText);
        // Read straight after setText, so the button has to follow every change of the text at
        // once.
        QCOMPARE(dialog.Button3->isEnabled(), enabled);
        // Cancel is disabled on the change page, so the dialog is ended by its close box.
        dialog.close();
    });
}

// Covers the whole change: log in, give the old and the new password, confirm, and leave by
// ButNext, which returns Accepted from this page too. The dialog is then run a second time to show
// that the new password is the one that counts.
void AdminPasswordDialogTest::changesThePassword() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, kDefault);
        dialog.ButChangePass->click();
        QCOMPARE(dialog.GroupBox3->title(), QString("Изменить пароль администратора"));
        QVERIFY(dialog.LabeledEdit2->text().isEmpty());
        QVERIFY(dialog.LabeledEdit3->text().isEmpty());
        dialog.LabeledEdit2->setText(kDefault);
        dialog.LabeledEdit3->setText("654321");
        dialog.Button3->click();
        // Boxes are recorded in shown, where the test can read them. The size is checked first
        // because the lines below index the first entry.
        QCOMPARE(engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(engine.boxes->shown[0].kind, QString("information"));
        QCOMPARE(engine.boxes->shown[0].text, QString("Пароль администратора изменен"));
        QCOMPARE(engine.boxes->shown[0].caption, QString("Сервер идентификации"));
        // The page stays with both texts.
        QCOMPARE(dialog.Page(), apChange);
        QCOMPARE(dialog.LabeledEdit3->text(), QString("654321"));
        dialog.ButNext->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(engine.project->AdminMode());
    QVERIFY(engine.project->Modified());
    QVERIFY(engine.project->AdminPassword().has_value());
    QVERIFY(engine.project->MatchAdminPassword("654321"));
    // Matching the new password is not enough; the old one must have stopped working.
    QVERIFY(!engine.project->MatchAdminPassword(kDefault.toStdString()));

    // The next opening wants the new password.
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // The same dialog object is used again, so closing must have left it fit to open on the
        // entry page.
        Login(dialog, kDefault);
        QCOMPARE(dialog.Label2->text(), kWrongPassword);
        dialog.ButBack->click();
        Login(dialog, "654321");
        QCOMPARE(dialog.Label2->text(), kRightPassword);
        dialog.ButNext->click();
    });
    QVERIFY(engine.project->AdminMode());
}

// The new password is long enough, so the button is enabled and the refusal has to come from the
// comparison with the old one. The page stays open after the error.
void AdminPasswordDialogTest::wrongOldPasswordChangesNothing() {
    DialogEngine engine;
    engine.project->SetAdminPassword("112233");
    // Kept as text to show later that the stored record was not written anew with other contents.
    // Reading it is valid because the line above has just set a password.
    const std::string record = engine.project->AdminPassword()->Text();
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, "112233");
        dialog.ButChangePass->click();
        dialog.LabeledEdit2->setText("332211");
        dialog.LabeledEdit3->setText("445566");
        QVERIFY(dialog.Button3->isEnabled());
        dialog.Button3->click();
        QCOMPARE(engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(engine.boxes->shown[0].kind, QString("error"));
        QCOMPARE(engine.boxes->shown[0].text, QString("Неправильный старый пароль администратора"));
        QCOMPARE(engine.boxes->shown[0].caption, QString("Сервер идентификации"));
        QCOMPARE(dialog.Page(), apChange);
        dialog.close();
    });
    QCOMPARE(engine.project->AdminPassword()->Text(), record);
    // This also requires that SetAdminPassword, called in the set-up, does not mark the project
    // modified by itself.
    QVERIFY(!engine.project->Modified());
    QVERIFY(engine.project->AdminMode());  // the close box keeps the login
}

// In each row only the last character is outside code page 1251, and the message must name exactly
// that one. All the texts have at least six characters, so the length rule does not stop them
// first.
void AdminPasswordDialogTest::refusesANewPasswordTheFileCannotHold_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refused");
    // This character takes two UTF-16 units in a QString, so the message has to name the pair as a
    // whole and not one half of it.
    QTest::newRow("outside the basic plane") << "пароль😀" << "😀";
    QTest::newRow("another script") << "пароль中" << "中";
    QTest::newRow("a Latin letter with a diaeresis") << "passwä" << "ä";
}

// Kept in code page 1251, such a password would match every other one that
// differs from it only in such characters.
void AdminPasswordDialogTest::refusesANewPasswordTheFileCannotHold() {
    QFETCH(QString, typed);
    QFETCH(QString, refused);
    DialogEngine engine;
    engine.project->SetAdminPassword("112233");
    const std::string record = engine.project->AdminPassword()->Text();
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, "112233");
        dialog.ButChangePass->click();
        // The old password is right, so only the new one can be the cause of the refusal.
        dialog.LabeledEdit2->setText("112233");
        dialog.LabeledEdit3->setText(typed);
        dialog.Button3->click();
        QCOMPARE(engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(engine.boxes->shown[0].kind, QString("error"));
        QCOMPARE(engine.boxes->shown[0].text, NotInCodePageMessage(refused));
        QCOMPARE(dialog.Page(), apChange);
        dialog.close();
    });
    QCOMPARE(engine.project->AdminPassword()->Text(), record);
    // The old password must still work after the refusal, as the unchanged record implies.
    QVERIFY(engine.project->MatchAdminPassword("112233"));
    QVERIFY(!engine.project->Modified());
}

// On the change page Cancel is disabled while Back and Next stay usable. Back leads to the entry
// page, not to the result page it came from, so administrator mode ends and Cancel works again.
void AdminPasswordDialogTest::changePageLocksCancel() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, kDefault);
        dialog.ButChangePass->click();
        QVERIFY(!dialog.ButCancel->isEnabled());
        QVERIFY(dialog.ButBack->isEnabled());
        QVERIFY(dialog.ButNext->isEnabled());
        dialog.ButBack->click();
        QCOMPARE(dialog.Page(), apEnter);
        QVERIFY(!engine.project->AdminMode());
        QVERIFY(dialog.ButCancel->isEnabled());
        dialog.ButCancel->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!engine.project->AdminMode());
}

// Walks through all the pages and compares each with the geometry taken on the entry page at the
// start, so a page that would resize or move the window is caught at the step that shows it.
void AdminPasswordDialogTest::pagesShareOnePlaceAndEntryTakesTheFocus() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        // The focus checks below count on an active window, so the test waits for that first.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QRect window = dialog.geometry();
        const QRect page = dialog.GroupBox1->geometry();
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.LabeledEdit1));
        // The window keeps its size and place, and every page the place of
        // the first, whichever page is shown.
        auto samePlace = [&](QGroupBox* shown, const char* name) {
            // Layout changes are applied through posted events; without handling them here the
            // geometry read below could be out of date.
            QCoreApplication::processEvents();
            // A failure returns from this lambda only, so the name tells which step it belongs to.
            QVERIFY2(shown->isVisible(), name);
            QVERIFY2(dialog.geometry() == window, name);
            QVERIFY2(shown->geometry() == page, name);
        };
        Login(dialog, "000000");
        samePlace(dialog.GroupBox2, "wrong password");
        dialog.ButBack->click();
        samePlace(dialog.GroupBox1, "back");
        // Back on the entry page the password edit has the focus again.
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.LabeledEdit1));
        Login(dialog, kDefault);
        samePlace(dialog.GroupBox2, "right password");
        dialog.ButChangePass->click();
        samePlace(dialog.GroupBox3, "change");
        dialog.ButBack->click();
        samePlace(dialog.GroupBox1, "back from change");
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.LabeledEdit1));
        dialog.ButCancel->click();
    });
}

// Tries a number above and one below the known pages. The login comes first so that the dialog is
// away from the entry page with administrator mode on; SetPage(7) then has to change both, while
// SetPage(-1) has to keep the entry page.
void AdminPasswordDialogTest::pagesOutsideTheFourMeanEntry() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, kDefault);
        dialog.SetPage(7);
        QCOMPARE(dialog.Page(), apEnter);
        QVERIFY(!engine.project->AdminMode());
        dialog.SetPage(-1);
        QCOMPARE(dialog.Page(), apEnter);
        dialog.ButCancel->click();
    });
}

// The dialog object outlives Execute, so passwords left in its edits would stay there until it is
// destroyed. The test closes it from the change page with both edits filled.
void AdminPasswordDialogTest::closingEmptiesThePasswordEdits() {
    DialogEngine engine;
    TfrmRegistration dialog(*engine.project);
    RunModal(dialog, [&] { return dialog.Execute(); }, [&] {
        Login(dialog, kDefault);
        dialog.ButChangePass->click();
        dialog.LabeledEdit2->setText(kDefault);
        dialog.LabeledEdit3->setText("999999");
        dialog.close();
    });
    // Read after the dialog has closed, while the object still exists. The edits of all the pages
    // must be empty, not just those of the page shown last.
    QVERIFY(dialog.LabeledEdit1->text().isEmpty());
    QVERIFY(dialog.LabeledEdit2->text().isEmpty());
    QVERIFY(dialog.LabeledEdit3->text().isEmpty());
}

// The tests create widgets, so they need the application object that this macro sets up before it
// runs the slots.
QTEST_MAIN(AdminPasswordDialogTest)
#include "admin_password_dialog_test.moc"
