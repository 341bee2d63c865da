/*
 * Drives the dialog that asks for a group's name, through its own field and buttons, against a
 * small project with nested groups. Execute takes the parent node, the initial name and, when
 * renaming, the group being renamed; it returns the dialog result and leaves the name in
 * FGroupName. RunModal pairs that call with the steps to perform while the dialog is open. The
 * checks cover trimming, the refusals with and without a message box, the run without a parent
 * node and the need for admin mode.
 */
#include "dialog_fixture.h"
#include "server/console/group_name_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// A project with the group \\Area\Block (and an object in it) and admin mode.
struct GroupWorld {
    // The engine member is constructed before this body runs, so there is a project to add the
    // object to and to search for Area. Without admin mode the accept button would be disabled,
    // and the tests that click it could not get through.
    GroupWorld() {
        AddObject("\\\\Area\\Block", "Object");
        area = TTreeNodeData::FindChildNode(engine.project->RootNode(), "Area");
        engine.project->CheckAdminPassword(FactoryDefaultPassword);
    }
    DialogEngine engine;
    TTreeNode* area = nullptr;
};

}  // namespace

// Each test builds a GroupWorld of its own, so groups, admin mode and recorded message boxes do
// not carry over from one to the next.
class GroupNameDialogTest : public QObject {
    Q_OBJECT
private slots:
    void showsItsTexts();
    void acceptsTrimmedNewName_data();
    void acceptsTrimmedNewName();
    void refusesEmptyAndBackslashSilently_data();
    void refusesEmptyAndBackslashSilently();
    void refusesAChildsName_data();
    void refusesAChildsName();
    void aRenamedGroupMayKeepItsOwnName();
    void refusesCharactersTheFileCannotHold();
    void withoutParentKeepsTheInitialName();
    void outsideAdminModeOnlyCancels();
    void renamingCaptionAndLabel();
};

void GroupNameDialogTest::showsItsTexts() {
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    QCOMPARE(dialog.windowTitle(), QString("Создать новую группу объектов"));
    QCOMPARE(dialog.LabelText(), QString("Введите название новой группы объектов"));
    QCOMPARE(dialog.Button1->text(), QString("Применить"));
    QCOMPARE(dialog.Button2->text(), QString("Отмена"));
    // The default button is the one the Enter key presses in a dialog.
    QVERIFY(dialog.Button1->isDefault());
}

// Blanks and tabs are trimmed at the ends only: the one inside "New group" stays. "block" is
// accepted beside the existing child Block, so the duplicate check tells letter cases apart.
void GroupNameDialogTest::acceptsTrimmedNewName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("accepted");
    QTest::newRow("plain") << "Zone" << "Zone";
    QTest::newRow("blanks around") << "  New group \t" << "New group";
    QTest::newRow("other letter case") << "block" << "block";
    QTest::newRow("Cyrillic") << " Участок 5 " << "Участок 5";
}

void GroupNameDialogTest::acceptsTrimmedNewName() {
    QFETCH(QString, typed);
    QFETCH(QString, accepted);
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    // Execute returns only when the dialog closes, so whatever acts on the open dialog goes into
    // the second lambda.
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.area, QString()); }, [&] {
        QVERIFY(dialog.Button1->isEnabled());
        dialog.LabeledEdit1->setText(typed);
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.FGroupName, accepted);
    QVERIFY(world.engine.boxes->shown.empty());
}

// A name of blanks has nothing left once trimmed. A backslash separates the groups in a path such
// as \\Area\Block, so a name may not hold one.
void GroupNameDialogTest::refusesEmptyAndBackslashSilently_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("backslash inside") << "a\\b";
    QTest::newRow("backslash alone") << "\\";
}

void GroupNameDialogTest::refusesEmptyAndBackslashSilently() {
    QFETCH(QString, typed);
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    // These refusals do not depend on a parent node. The cast gives both list elements one type,
    // which the loop over a braced list needs.
    for (TTreeNode* parent : {world.area, static_cast<TTreeNode*>(nullptr)}) {
        const int result = RunModal(dialog, [&] { return dialog.Execute(parent, "Initial"); }, [&] {
            dialog.LabeledEdit1->setText(typed);
            dialog.Button1->click();
            // A dialog still open after the click is the sign of the refusal, as no message box is
            // shown; only then is it cancelled.
            QVERIFY(dialog.isVisible());
            dialog.Button2->click();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        // Neither the refused text nor the cancelling changes the name handed to Execute.
        QCOMPARE(dialog.FGroupName, QString("Initial"));
    }
    QVERIFY(world.engine.boxes->shown.empty());
}

// The second row shows that the comparison uses the trimmed name: "  Block " clashes with Block
// just as the exact text does.
void GroupNameDialogTest::refusesAChildsName_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("exact") << "Block";
    QTest::newRow("with blanks") << "  Block ";
}

void GroupNameDialogTest::refusesAChildsName() {
    QFETCH(QString, typed);
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.area, QString()); }, [&] {
        dialog.LabeledEdit1->setText(typed);
        dialog.Button1->click();
        // The refusal leaves the dialog open, so the user can correct the name in the same run, as
        // the steps below do with "Block 2".
        QVERIFY(dialog.isVisible());
        QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
        QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
        QCOMPARE(world.engine.boxes->shown[0].text, QString("Группа объектов с таким именем уже существует"));
        QCOMPARE(dialog.FGroupName, QString());
        // Another name goes through.
        dialog.LabeledEdit1->setText("Block 2");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.FGroupName, QString("Block 2"));

    // A grandchild's name is no child's name.
    TTreeNode* root = world.engine.project->RootNode();
    const int top = RunModal(dialog, [&] { return dialog.Execute(root, ""); }, [&] {
        dialog.LabeledEdit1->setText("Block");
        dialog.Button1->click();
    });
    QCOMPARE(top, int(QDialog::Accepted));
    QCOMPARE(dialog.FGroupName, QString("Block"));
}

// Renaming, the group being renamed is no sibling of its own: its own name
// goes through (and changes nothing), a sibling's does not.
void GroupNameDialogTest::aRenamedGroupMayKeepItsOwnName() {
    GroupWorld world;
    AddObject("\\\\Zone", "Other");
    TfrmNewDirectory dialog(*world.engine.project);
    TTreeNode* root = world.engine.project->RootNode();
    const int own = RunModal(dialog, [&] { return dialog.Execute(root, "Area", world.area); }, [&] {
        // The field already holds Area, the initial name, so accepting without typing submits the
        // group's own name.
        dialog.Button1->click();
    });
    QCOMPARE(own, int(QDialog::Accepted));
    QCOMPARE(dialog.FGroupName, QString("Area"));
    const int sibling = RunModal(dialog, [&] { return dialog.Execute(root, "Area", world.area); }, [&] {
        dialog.LabeledEdit1->setText("Zone");
        dialog.Button1->click();
        QVERIFY(dialog.isVisible());
        dialog.reject();
    });
    QCOMPARE(sibling, int(QDialog::Rejected));
    // The count spans both runs: accepting the own name showed no box, so the single one comes
    // from the sibling's name.
    QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
    QCOMPARE(world.engine.boxes->shown[0].text, QString("Группа объектов с таким именем уже существует"));
}

// Unlike the duplicate check, this one also runs without a parent node. The message names just the
// offending character, not the whole text typed.
void GroupNameDialogTest::refusesCharactersTheFileCannotHold() {
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    for (TTreeNode* parent : {world.area, static_cast<TTreeNode*>(nullptr)}) {
        // The recorded boxes pile up over both passes; without the clearing, the second pass would
        // count two instead of one.
        world.engine.boxes->shown.clear();
        const int result = RunModal(dialog, [&] { return dialog.Execute(parent, "Initial"); }, [&] {
            dialog.LabeledEdit1->setText(" Цех 中 ");
            dialog.Button1->click();
            QVERIFY(dialog.isVisible());
            QCOMPARE(world.engine.boxes->shown.size(), std::size_t(1));
            QCOMPARE(world.engine.boxes->shown[0].kind, QString("error"));
            QCOMPARE(world.engine.boxes->shown[0].text,
                     NotInCodePageMessage("中"));
            // Every character of the code page goes through.
            dialog.LabeledEdit1->setText("Цех №1 «Ёлка» €");
            dialog.Button1->click();
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // Without a parent node the accepted text is not put into FGroupName, so only the pass
        // with a node can compare it.
        if (parent != nullptr) QCOMPARE(dialog.FGroupName, QString("Цех №1 «Ёлка» €"));
    }
}

// Without a node an accepted dialog leaves FGroupName at the initial name, and the field keeps the
// text as typed, blanks included. A caller in this mode has to read the field and trim it itself.
void GroupNameDialogTest::withoutParentKeepsTheInitialName() {
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(nullptr, "Area"); }, [&] {
        QCOMPARE(dialog.LabeledEdit1->text(), QString("Area"));
        dialog.LabeledEdit1->setText(" Block ");  // no duplicate check without a node
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.FGroupName, QString("Area"));
    QCOMPARE(dialog.LabeledEdit1->text(), QString(" Block "));
}

void GroupNameDialogTest::outsideAdminModeOnlyCancels() {
    GroupWorld world;
    // This second call ends the admin mode that GroupWorld entered.
    world.engine.project->CheckAdminPassword("");
    TfrmNewDirectory dialog(*world.engine.project);
    const int result = RunModal(dialog, [&] { return dialog.Execute(world.area, "x"); }, [&] {
        QVERIFY(!dialog.Button1->isEnabled());
        dialog.LabeledEdit1->setText("New");
        // A click on a disabled button does nothing, so the dialog stays open even with an
        // acceptable name in the field.
        dialog.Button1->click();
        QVERIFY(dialog.isVisible());
        // Closing a QDialog by its close box counts as rejecting it.
        dialog.close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
}

// The dialog serves for renaming too: its caption can be replaced, and an empty label text hides
// the label. The original texts are kept first and put back afterwards, which must bring the label
// back.
void GroupNameDialogTest::renamingCaptionAndLabel() {
    GroupWorld world;
    TfrmNewDirectory dialog(*world.engine.project);
    const QString caption = dialog.windowTitle();
    const QString label = dialog.LabelText();
    dialog.setWindowTitle("Переименовать");
    dialog.SetLabelText(QString());
    const int result = RunModal(dialog, [&] { return dialog.Execute(nullptr, "Object"); }, [&] {
        QCOMPARE(dialog.windowTitle(), QString("Переименовать"));
        QVERIFY(!dialog.LabeledEdit1Label->isVisible());
        dialog.LabeledEdit1->setText("Renamed");
        dialog.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.LabeledEdit1->text(), QString("Renamed"));
    dialog.setWindowTitle(caption);
    dialog.SetLabelText(label);
    QCOMPARE(dialog.LabelText(), QString("Введите название новой группы объектов"));
    // The dialog is closed by now, so isVisible would be false for any child; isHidden tells
    // whether the label itself is hidden.
    QVERIFY(!dialog.LabeledEdit1Label->isHidden());
}

QTEST_MAIN(GroupNameDialogTest)
#include "group_name_dialog_test.moc"
