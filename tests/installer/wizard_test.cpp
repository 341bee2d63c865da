// The installer's windows, driven as a user would under the offscreen
// platform: the language window, the five pages, the close question, the
// restart and an installation from start to end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEnterEvent>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <functional>

#include "installer/wizard_windows.h"
#include "installer_fixture.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer, which therefore cannot see the
// atomics of Qt's own image thread pool that repaints use; the reports it
// gives there are about memory that Qt hands between its pool threads. The
// wizard itself runs in one thread.
extern "C" const char* __tsan_default_suppressions() {
    // One suppression per line. The prefix race: limits each to data race reports, so other kinds
    // of report still come out.
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}
#endif

namespace tarvos::test {
namespace {

// Qt allows one application object at a time and needs it before the first widget, so it belongs
// to the whole test program: googletest calls SetUp before the first test and TearDown after the
// last, and it owns and deletes the environment once that is registered.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform plugin is chosen while QApplication is constructed, so the variable must be
        // set before that. A platform already named in the environment wins, which lets the tests
        // run on a real screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
        // Tests close windows and go on working; with Qt's default the application would be asked
        // to quit as soon as the last one is gone.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { delete app_; }

private:
    // QApplication keeps references to argc and argv for its whole life, so they are members here
    // and not locals of SetUp. The name takes six letters and the final zero, and argv ends with a
    // null pointer as in main.
    int argc_ = 1;
    char name_[7] = "tarvos";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};
::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Answers the wizard's boxes as the test says and remembers what they showed.
class ScriptedDialogs : public TWizardDialogs {
public:
    // The box is recorded before the hook runs, and the hook runs before the wizard gets control
    // back, so onError sees the wizard just as it is while the box would be on screen.
    void ShowError(QWidget* owner, const QString& title, const QString& text) override {
        shown.push_back("error [" + title.toStdString() + "] " + text.toStdString());
        owners.push_back(owner);
        if (onError) onError();
    }
    bool AskYesNo(QWidget* owner, const QString& title, const QString& text) override {
        shown.push_back("question [" + title.toStdString() + "] " + text.toStdString());
        owners.push_back(owner);
        return answerYes;
    }
    // An empty optional stands for a cancelled dialog, and that is also the answer until a test
    // sets a folder.
    std::optional<QString> PickFolder(QWidget* owner) override {
        shown.push_back("folder dialog");
        owners.push_back(owner);
        return folder;
    }
    // Every call adds one entry, in the order of the calls: "error [title] text", "question
    // [title] text" or "folder dialog". Tests compare the whole list, so an unexpected box fails
    // them too.
    std::vector<std::string> shown;
    // Runs in step with shown, one owner for each entry, as long as a test clears both together.
    std::vector<QWidget*> owners;
    // The default answer is No, so a question a test did not plan for leaves the wizard open.
    bool answerYes = false;
    std::optional<QString> folder;
    std::function<void()> onError;
};

// Takes the place of the machine's restart and only counts, so that a test can tell no restart
// from one and one from two.
class CountingRestart : public orvalis::SystemRestart {
public:
    void Restart() override { ++restarts; }
    int restarts = 0;
};

// Holds the program under test together with the doubles it works on. A usual test changes the
// setup files, calls ChooseLanguage, clicks through the pages and then looks at the widgets, the
// file system and the recorded calls.
class WizardTest : public InstallerFixture {
protected:
    // The services hold plain pointers to members of the fixture, which therefore must outlive the
    // program. The folder is given with a slash at its end, the form OwnProgramFolder returns too.
    WizardTest() {
        services_.programFolder = installerFolder() + "/";
        services_.files = &files_;
        services_.folders = &folders_;
        services_.registry = &registry_;
        services_.launcher = &launcher_;
        services_.restart = &restart_;
        services_.dialogs = &dialogs_;
    }

    // The program up to its message loop, the app window's captions recorded.
    TTarvos& StartTarvos() {
        // Replaces a program left from before, but captions_ is not cleared, so a second start in
        // one test adds to the same list.
        tarvos_ = std::make_unique<TTarvos>(services_);
        // The signal reports only later changes, so the title the window is born with is taken by
        // hand. The connection is made before Start, as the title "Language" would otherwise be
        // missed.
        captions_.push_back(tarvos_->AppWindow().windowTitle().toStdString());
        QObject::connect(&tarvos_->AppWindow(), &QWidget::windowTitleChanged,
                         [this](const QString& title) { captions_.push_back(title.toStdString()); });
        tarvos_->Start();
        return *tarvos_;
    }

    // Picks the language and presses OK: the wizard appears on its welcome page.
    TWizard& ChooseLanguage(const QString& lang = QStringLiteral("ru")) {
        // A program already started is used as it is. A test that wants a second run must reset
        // tarvos_ first, or it would get the old wizard back.
        TTarvos& tarvos = tarvos_ ? *tarvos_ : StartTarvos();
        auto* combo = Form2Child<QComboBox>("LanguageCombo");
        // A name not in the list gives -1, which leaves the box without a choice.
        combo->setCurrentIndex(combo->findText(lang));
        QTest::mouseClick(Form2Child<QPushButton>("OkButton"), Qt::LeftButton);
        return tarvos.Form1();
    }

    // Searches the wizard at any depth by object name and type together, and gives a null pointer
    // if either does not match. The program must have been started, since tarvos_ is used
    // unchecked.
    template <typename W>
    W* Child(const char* name) const {
        return tarvos_->Form1().findChild<W*>(QString::fromLatin1(name));
    }
    // The same search in the language window. It is separate because names repeat: both windows
    // have a CancelButton.
    template <typename W>
    W* Form2Child(const char* name) const {
        return tarvos_->Form2().findChild<W*>(QString::fromLatin1(name));
    }
    // Tries one widget type after the other until the name is found. A missing widget gives "<no
    // Name>", so a comparison fails with a readable message where a null pointer would crash the
    // test.
    std::string Text(const char* name) const {
        if (auto* label = Child<QLabel>(name)) return label->text().toStdString();
        if (auto* button = Child<QAbstractButton>(name)) return button->text().toStdString();
        if (auto* group = Child<QGroupBox>(name)) return group->title().toStdString();
        if (auto* edit = Child<QLineEdit>(name)) return edit->text().toStdString();
        return "<no " + std::string(name) + ">";
    }
    // The button's handler runs inside this call. Next on the destination page therefore returns
    // only when the installation is over, with the finish page already on screen; closes the
    // handler merely requests still wait for Settle.
    void Click(const char* name) { QTest::mouseClick(Child<QPushButton>(name), Qt::LeftButton); }
    // Runs what the handlers left for the message loop (requested closes).
    void Settle() {
        // Several passes, so that events posted by the handlers of one pass get their turn in the
        // next.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Normally gives one name. Two pages shown at once give "LicensePage+DestPage", and none gives
    // an empty string, so either mistake fails the comparison. A page counts as visible only while
    // the wizard itself is shown.
    std::string VisiblePage() const {
        std::string visible;
        for (const char* page : {"WelcomePage", "LicensePage", "DestPage", "ProgressPage", "FinishPage"}) {
            if (Child<QWidget>(page)->isVisible()) visible += (visible.empty() ? "" : "+") + std::string(page);
        }
        return visible;
    }
    // Back, Next and Cancel: their captions, "-" marking a disabled one.
    std::vector<std::string> Buttons() const {
        std::vector<std::string> out;
        for (const char* name : {"BackButton", "NextButton", "CancelButton"}) {
            auto* button = Child<QPushButton>(name);
            out.push_back((button->isEnabled() ? "" : "-") + button->text().toStdString());
        }
        return out;
    }

    ScriptedDialogs dialogs_;
    CountingRestart restart_;
    TWizardServices services_;
    // Declared after the doubles and services_, so it is destroyed before them and never outlives
    // what its pointers lead to.
    std::unique_ptr<TTarvos> tarvos_;
    // Every title of the app window in order, beginning with the one it had before Start.
    std::vector<std::string> captions_;
};

// The fixture brings en and ru. The added de.eil is empty and still listed, since listing goes by
// the file name; notes.txt stays out. The names come sorted, and nothing is chosen beforehand,
// hence the index -1.
TEST_F(WizardTest, LanguageWindowListsTheLanguageFilesBesideTheInstaller) {
    WriteBytes(installerFolder() + "/de.eil", "");
    WriteBytes(installerFolder() + "/notes.txt", "");
    TTarvos& tarvos = StartTarvos();
    auto* combo = Form2Child<QComboBox>("LanguageCombo");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "de");
    EXPECT_EQ(combo->itemText(1), "en");
    EXPECT_EQ(combo->itemText(2), "ru");
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(combo->isEditable());
    EXPECT_TRUE(tarvos.Form2().isVisible());
    EXPECT_FALSE(tarvos.Form1().isVisible());
    EXPECT_EQ(tarvos.Form2().windowTitle(), "Language");
    EXPECT_EQ(Form2Child<QLabel>("Prompt")->text(), "Please select a Language:");
    // Only its Cancel closes the language window, not a close from outside.
    EXPECT_FALSE(tarvos.Form2().close());
    EXPECT_TRUE(tarvos.Form2().isVisible());

    ChooseLanguage("en");
    EXPECT_FALSE(tarvos.Form2().isVisible());
    EXPECT_TRUE(tarvos.Form1().isVisible());
    EXPECT_EQ(tarvos.Form1().Setup().Lang, "en");
    EXPECT_EQ(Text("NextButton"), "Next >");
    // The app window's title follows the window in front: its own name first, then the language
    // window's title, then the wizard's.
    EXPECT_EQ(captions_, (std::vector<std::string>{"Tarvos", "Language", "Demo App Setup"}));
}

TEST_F(WizardTest, OnlyLanguageFilesThatOpenAsListedAreListed) {
    // The file opened is the name listed followed by ".eil", in that case.
    for (const char* name : {"EN.EIL", "de.Eil", "Uk.eil", "fr.eil.bak"}) WriteBytes(installerFolder() + "/" + name, "");
    StartTarvos();
    auto* combo = Form2Child<QComboBox>("LanguageCombo");
    std::vector<std::string> listed;
    for (int i = 0; i < combo->count(); ++i) listed.push_back(combo->itemText(i).toStdString());
    // EN.EIL, de.Eil and fr.eil.bak drop out for their endings. "Uk" comes before "en" because the
    // order is case-sensitive, capitals first.
    EXPECT_EQ(listed, (std::vector<std::string>{"Uk", "en", "ru"}));
    // A language listed is one whose texts are there.
    WriteIni(installerFolder() + "/Uk.eil", {"[language]", "2=Далі >"});
    // Uk.eil was still empty when the list was made and has got its text since, so the caption
    // shows that the texts are read when the language is chosen.
    ChooseLanguage(QStringLiteral("Uk"));
    EXPECT_EQ(Text("NextButton"), "Далі >");
}

TEST_F(WizardTest, EveryPageWithItsCaptionsAndButtons) {
    TWizard& wizard = ChooseLanguage();
    EXPECT_EQ(wizard.windowTitle(), "Demo App Setup");
    EXPECT_EQ(wizard.size(), QSize(495, 357));
    EXPECT_EQ(VisiblePage(), "WelcomePage");
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"-< Назад", "Далее >", "Отмена"}));
    EXPECT_EQ(Text("WelcomeTitle"), "Установка Demo App 1.0");
    EXPECT_EQ(Text("WelcomeBody"), "Программа установит Demo App 1.0 на Ваш компьютер.\nНажмите «Далее».");
    EXPECT_EQ(Text("WelcomeNote"), "Закройте другие программы.");
    EXPECT_EQ(Text("LinkLabel"), "Demo home page");

    Click("NextButton");
    EXPECT_EQ(wizard.PageIndex(), 1);
    EXPECT_EQ(VisiblePage(), "LicensePage");
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"< Назад", "Принимаю", "Отмена"}));
    EXPECT_EQ(Text("LicenseTitle"), "Лицензионное соглашение");
    EXPECT_EQ(Text("LicenseText"), "Прочтите соглашение об использовании Demo App 1.0.");
    auto* license = Child<QTextEdit>("LicenseEdit");
    ASSERT_NE(license, nullptr);
    EXPECT_TRUE(license->isReadOnly());
    EXPECT_EQ(license->toPlainText(),
              "ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ\n\nПрограмма поставляется «как есть».\nDemo App — free software.\n");
    // Formats of the rich text: a bold heading, an italic word.
    auto FormatAt = [&](const QString& word) {
        // The cursor found has the word selected and stands at its end, and charFormat describes
        // the character before that position, here the word's last letter. The search starts at
        // the top and ignores case, so the first occurrence counts.
        QTextCursor cursor = license->document()->find(word);
        return cursor.charFormat();
    };
    EXPECT_EQ(FormatAt("СОГЛАШЕНИЕ").fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatAt("поставляется").fontWeight(), QFont::Normal);
    EXPECT_TRUE(FormatAt("free").fontItalic());
    EXPECT_FALSE(FormatAt("software").fontItalic());

    Click("NextButton");
    EXPECT_EQ(VisiblePage(), "DestPage");
    EXPECT_FALSE(Child<QTextEdit>("LicenseEdit")->isVisible()) << "the licence box shows on its page only";
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"< Назад", "Далее >", "Отмена"}));
    EXPECT_EQ(Text("DestTitle"), "Папка установки");
    EXPECT_EQ(Text("DestText"), "Выберите папку для Demo App 1.0.");
    EXPECT_EQ(Text("DestGroup"), "Папка");
    EXPECT_EQ(Text("FreeSpace"), "Нужно на диске: 2 MB");
    EXPECT_EQ(Text("DestNote"), "Нажмите «Далее», чтобы начать.");
    EXPECT_EQ(Text("BrowseButton"), "Обзор...");
    EXPECT_EQ(Text("DestEdit"), opt() + "/DemoApp");
    EXPECT_TRUE(Child<QLineEdit>("DestEdit")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("BrowseButton")->isEnabled());

    // Back and forth: the box gets the loaded destination again.
    Child<QLineEdit>("DestEdit")->setText("/typed/elsewhere");
    Click("BackButton");
    EXPECT_EQ(VisiblePage(), "LicensePage");
    EXPECT_NE(Child<QTextEdit>("LicenseEdit"), nullptr);
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"< Назад", "Принимаю", "Отмена"}));
    Click("BackButton");
    EXPECT_EQ(VisiblePage(), "WelcomePage");
    EXPECT_FALSE(Child<QTextEdit>("LicenseEdit")->isVisible());
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"-< Назад", "Далее >", "Отмена"}));
    Click("NextButton");
    Click("NextButton");
    EXPECT_EQ(Text("DestEdit"), opt() + "/DemoApp");

    // The whole installation runs within this click, so the progress page has come and gone when
    // it returns; the next test watches it from inside.
    Click("NextButton");
    EXPECT_EQ(VisiblePage(), "FinishPage");
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"-< Назад", "-Далее >", "Закрыть"}));
    EXPECT_EQ(Text("ProgressTitle"), "Установка");
    // Both widgets of the progress page are back at their starting state. The bar returns to 0
    // while the label still names the last file, and the label gets its waiting text after that.
    EXPECT_EQ(Text("StatusLabel"), "Подождите...");
    EXPECT_EQ(Child<QProgressBar>("ProgressBar")->value(), 0);
    EXPECT_EQ(Text("FinishTitle"), "Готово");
    EXPECT_EQ(Child<TPictureBox>("FinishPicture")->Resource(), "FINISH");
    EXPECT_EQ(Text("FinishText"), "Demo App 1.0 установлена. Нужна перезагрузка.");
    EXPECT_FALSE(Child<QPlainTextEdit>("FailedList")->isVisible()) << "nothing failed";
    auto* reboot = Child<QCheckBox>("RebootCheck");
    EXPECT_TRUE(reboot->isVisible());
    EXPECT_TRUE(reboot->isChecked());
    EXPECT_EQ(reboot->text(), "Перезагрузить сейчас");
    EXPECT_TRUE(wizard.SetupFinished());
}

TEST_F(WizardTest, TheProgressPageFollowsTheInstallation) {
    TWizard& wizard = ChooseLanguage();
    // Watch the page at each file the installation copies.
    std::vector<std::string> seen;
    // The signal comes while the click on Next is still running, the only moment the progress page
    // can be seen. It fires only when the value differs from the last one, so the bar's initial 0
    // leaves no entry.
    QObject::connect(Child<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged, [&](int value) {
        seen.push_back(VisiblePage() + " " + std::to_string(value) + "/" +
                       std::to_string(Child<QProgressBar>("ProgressBar")->maximum()) + " " + Text("StatusLabel"));
    });
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    // An assertion that stops the test, because entries up to index 5 are read below.
    ASSERT_GE(seen.size(), 6u);
    // Five files make 1/5 to 5/5, at indexes 0 to 4. The label already has the file's name when
    // the bar moves, so each entry pairs a number with its own file. Index 5 is the bar's reset,
    // still beside the last name.
    EXPECT_EQ(seen[0], "ProgressPage 1/5 Копируется demo.sh");
    EXPECT_EQ(seen[4], "ProgressPage 5/5 Копируется readme.txt");
    EXPECT_EQ(seen[5], "ProgressPage 0/5 Копируется readme.txt");
    // The license page has index 1 and the destination page 2. The index remains 3 with the finish
    // page on screen: that page does not get a number of its own here.
    EXPECT_EQ(wizard.PageIndex(), 3);
}

TEST_F(WizardTest, TheLicenceIsReadOnceHoweverOftenItsPageIsShown) {
    ChooseLanguage();
    Click("NextButton");
    const QString first = Child<QTextEdit>("LicenseEdit")->toPlainText();
    ASSERT_TRUE(first.startsWith("ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ"));
    // The page built once is shown again: a licence of megabytes is not laid out anew.
    const QTextEdit* const built = Child<QTextEdit>("LicenseEdit");
    const QTextDocument* const document = built->document();
    // The file now holds other text, so a second reading would show up in the comparison with
    // first.
    WriteBytes(installerFolder() + "/setup.rtf", "{\\rtf1 changed}");
    // The page is left in both directions: forward to the destination page and back again, then
    // back to the welcome page and forward again.
    for (const char* away : {"NextButton", "BackButton"}) {
        SCOPED_TRACE(away);
        Click(away);
        // One side is made a std::string so that the letters are compared and not two addresses.
        Click(away == std::string("NextButton") ? "BackButton" : "NextButton");
        EXPECT_EQ(VisiblePage(), "LicensePage");
        ASSERT_NE(Child<QTextEdit>("LicenseEdit"), nullptr);
        EXPECT_EQ(Child<QTextEdit>("LicenseEdit")->toPlainText(), first);
        EXPECT_TRUE(Child<QTextEdit>("LicenseEdit")->isReadOnly());
        EXPECT_TRUE(Child<QTextEdit>("LicenseEdit")->isVisible());
        // The same objects are wanted, not equal ones: a rebuilt box with the same text would pass
        // the checks above and fail here.
        EXPECT_EQ(Child<QTextEdit>("LicenseEdit"), built);
        EXPECT_EQ(Child<QTextEdit>("LicenseEdit")->document(), document);
    }
}

TEST_F(WizardTest, ACloseAskedForWhileAWaitedProgramRunsIsDropped) {
    TWizard& wizard = ChooseLanguage();
    // The window system's close arrives while the program blocks the window.
    launcher_.onStart = [&](const std::vector<std::string>& argv) {
        // Only the start of demo.sh triggers the close; other programs the installation starts
        // pass by. The event queue takes ownership of the event, which must therefore come from
        // new.
        if (argv[0].find("demo.sh") != std::string::npos) {
            QCoreApplication::postEvent(wizard.windowHandle(), new QCloseEvent);
        }
    };
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    // Delivers whatever close might still be queued, so the checks below would notice one that was
    // only put off.
    Settle();
    // The restart box is ticked at this point, so a close that got through would have been counted
    // as a restart.
    EXPECT_EQ(restart_.restarts, 0) << "no restart nobody asked for";
    EXPECT_FALSE(wizard.Ended());
    EXPECT_EQ(VisiblePage(), "FinishPage");
    EXPECT_TRUE(Child<QCheckBox>("RebootCheck")->isChecked());
    // A close asked for on the finish page does what that page says.
    Click("CancelButton");
    Settle();
    EXPECT_TRUE(wizard.Ended());
    EXPECT_EQ(restart_.restarts, 1);
}

TEST_F(WizardTest, EditDestZeroLocksTheDestination) {
    // Setup keys are changed before the language is chosen, so the wizard finds them when it
    // loads.
    SetSetupKey("setup1", "EditDest", "0");
    ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    EXPECT_FALSE(Child<QLineEdit>("DestEdit")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("BrowseButton")->isEnabled());
    // The locked box still supplies the loaded destination, and the installation goes there.
    Click("NextButton");
    EXPECT_TRUE(fs::exists(dest() + "/readme.txt"));
}

TEST_F(WizardTest, BrowseComposesTheDestinationFromThePickedFolder) {
    TWizard& wizard = ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    auto* edit = Child<QLineEdit>("DestEdit");
    // A typed name that differs from the loaded one, to show which of the two Browse appends.
    edit->setText("/typed/Other");
    dialogs_.folder = QStringLiteral("/srv/tools");
    Click("BrowseButton");
    EXPECT_EQ(edit->text(), "/srv/tools/DemoApp") << "the loaded destination's name, not the typed one";
    dialogs_.folder = QStringLiteral("/");
    // The root already ends with a slash, so the result must be "/DemoApp" and not "//DemoApp".
    Click("BrowseButton");
    EXPECT_EQ(edit->text(), "/DemoApp");
    dialogs_.folder = std::nullopt;
    Click("BrowseButton");
    EXPECT_EQ(edit->text(), "/DemoApp") << "a cancelled dialog changes nothing";
    EXPECT_EQ(dialogs_.shown, (std::vector<std::string>(3, "folder dialog")));
    EXPECT_EQ(dialogs_.owners.front(), &wizard);
}

TEST_F(WizardTest, ClosingBeforeTheEndAsksFirst) {
    TWizard& wizard = ChooseLanguage();
    Click("NextButton");
    dialogs_.answerYes = false;
    // A direct close asks its question inside the call and answers with false when the user says
    // No.
    EXPECT_FALSE(wizard.close());
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(VisiblePage(), "LicensePage");
    EXPECT_EQ(wizard.PageIndex(), 1);
    EXPECT_FALSE(wizard.Ended());
    EXPECT_EQ(dialogs_.shown, (std::vector<std::string>{
                                  "question [Demo App Setup] Прервать установку Demo App 1.0?\n"
                                  "Программа не будет установлена."}));
    EXPECT_EQ(dialogs_.owners.back(), &wizard);

    // Cancel asks the same, after its own handler has returned.
    dialogs_.answerYes = true;
    Click("CancelButton");
    // Still the one question from before: Cancel only requests the close, and the question comes
    // when the message loop runs.
    EXPECT_EQ(dialogs_.shown.size(), 1u);
    Settle();
    EXPECT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_TRUE(wizard.Ended());
    EXPECT_FALSE(wizard.isVisible());
    // Ending the wizard also lets go of the loaded setup.
    EXPECT_FALSE(wizard.Setup().Loaded());
    EXPECT_EQ(restart_.restarts, 0);
}

TEST_F(WizardTest, AfterTheInstallationTheWizardClosesWithoutAQuestion) {
    for (const bool keepTicked : {false, true}) {
        SCOPED_TRACE(keepTicked ? "restart box kept" : "restart box cleared");
        ClearMachine();
        // Without this ChooseLanguage would go on with the wizard that the round before has ended.
        tarvos_.reset();
        TWizard& wizard = ChooseLanguage();
        Click("NextButton");
        Click("NextButton");
        Click("NextButton");
        if (!keepTicked) Child<QCheckBox>("RebootCheck")->setChecked(false);
        // The counter lives through both rounds, so each round looks at the difference.
        const int before = restart_.restarts;
        Click("CancelButton");
        Settle();
        EXPECT_TRUE(wizard.Ended());
        EXPECT_EQ(restart_.restarts - before, keepTicked ? 1 : 0);
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WizardTest, WithoutRebootTheFinishPageHasNoBox) {
    SetSetupKey("setup1", "Reboot", "0");
    TWizard& wizard = ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    EXPECT_EQ(Text("FinishText"), "Demo App 1.0 установлена.");
    EXPECT_FALSE(Child<QCheckBox>("RebootCheck")->isVisible());
    // The close succeeds at once, without a question, because the installation is already
    // finished.
    EXPECT_TRUE(wizard.close());
    EXPECT_EQ(restart_.restarts, 0);
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WizardTest, AFailedInstallationIsNotShownAsDone) {
    // A language file of before the installer's own text gets both languages.
    std::string old = ReadBytes(installerFolder() + "/ru.eil");
    // Cuts everything from entry 37 to the end of the file. If the entry were not there, erase
    // would throw on the position npos and the test would fail here rather than check the wrong
    // thing.
    old.erase(old.find("37="));
    WriteBytes(installerFolder() + "/old.eil", old);
    // One run for each language file: the value written to the Reboot key, then the title and the
    // text the finish page must show. The last case combines the shortened language file with a
    // setup that wants no restart.
    struct Case {
        const char* lang;
        const char* reboot;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"ru", "1", "Установка не завершена", "Установка Demo App 1.0 не завершена.\nНе установлено:"},
        {"en", "1", "Setup did not complete", "The installation of Demo App 1.0 did not complete.\nNot installed:"},
        {"old", "0", "Установка не завершена / Setup did not complete",
         "Установка Demo App 1.0 не завершена.\nThe installation of Demo App 1.0 did not complete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        SetSetupKey("setup1", "Reboot", c.reboot);
        ClearMachine();
        tarvos_.reset();
        ChooseLanguage(QString::fromLatin1(c.lang));
        Click("NextButton");
        Click("NextButton");
        // Writes start failing only now, with the setup and the language already loaded, so the
        // failure hits the installation alone. Heal below ends it before the next round prepares
        // its files.
        files_.FailWritesAfter(0);  // the disk is full
        Click("NextButton");
        files_.Heal();
        EXPECT_EQ(VisiblePage(), "FinishPage");
        // Its title says so, without the success mark.
        EXPECT_EQ(Text("FinishTitle"), c.title);
        EXPECT_NE(Text("FinishTitle"), std::string(c.lang) == "en" ? "Finished" : "Готово");
        EXPECT_EQ(Child<TPictureBox>("FinishPicture")->Resource(), "FAILED");
        EXPECT_EQ(Text("FinishText"), c.text);
        auto* list = Child<QPlainTextEdit>("FailedList");
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible());
        const QStringList lines = list->toPlainText().split('\n');
        // Whole lines are looked up, so a path must stand in the list exactly as it is, while the
        // order and further entries are left open. The uninstall log counts as a failed file like
        // the others.
        EXPECT_TRUE(lines.contains(QString::fromStdString(dest() + "/readme.txt")));
        EXPECT_TRUE(lines.contains(QString::fromStdString(dest() + "/Uninstall.ini")));
        auto* reboot = Child<QCheckBox>("RebootCheck");
        // Whether the box is there depends on the Reboot key alone; the failure only takes away
        // its tick.
        EXPECT_EQ(reboot->isVisible(), c.reboot[0] == '1');
        if (reboot->isVisible()) {
            EXPECT_GE(reboot->y(), list->geometry().bottom()) << "below the list";
            EXPECT_FALSE(reboot->isChecked()) << "no restart after a failed installation";
        }
    }
}

TEST_F(WizardTest, ADestinationThatIsNoFullPathIsRefusedOnItsPage) {
    TWizard& wizard = ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    auto* edit = Child<QLineEdit>("DestEdit");
    // None of the four begins with a slash: nothing at all, a bare name, a home shorthand, which
    // is not expanded, and a path with a drive letter.
    for (const char* typed : {"", "DemoApp", "~/DemoApp", "C:\\Apps\\DemoApp"}) {
        SCOPED_TRACE(typed);
        // Both lists start empty for each text, so exactly one message is expected per click.
        dialogs_.shown.clear();
        dialogs_.owners.clear();
        edit->setText(QString::fromUtf8(typed));
        Click("NextButton");
        EXPECT_EQ(dialogs_.shown, (std::vector<std::string>{"error [Demo App Setup] Папка установки «" +
                                                            std::string(typed) +
                                                            "» — не полный путь (он начинается с «/»)."}));
        EXPECT_EQ(dialogs_.owners, std::vector<QWidget*>{&wizard});
        EXPECT_EQ(VisiblePage(), "DestPage");
        EXPECT_EQ(wizard.PageIndex(), 2);
        EXPECT_EQ(Buttons(), (std::vector<std::string>{"< Назад", "Далее >", "Отмена"}));
        EXPECT_EQ(edit->text().toStdString(), typed) << "what was typed stays to be mended";
        EXPECT_FALSE(wizard.SetupFinished());
    }
    // The refusals came before anything was written or started, so the home folder is still bare
    // after four attempts.
    EXPECT_TRUE(Tree(home()).empty()) << "nothing installed";
    EXPECT_TRUE(launcher_.calls.empty());
    // Mended, the same page goes on to the installation.
    edit->setText(QString::fromStdString(dest()));
    // The same wizard carries on after four refusals, which shows that a refusal leaves nothing
    // behind that blocks a later start.
    Click("NextButton");
    EXPECT_EQ(VisiblePage(), "FinishPage");
    EXPECT_EQ(Text("FinishTitle"), "Готово");
    EXPECT_TRUE(fs::exists(dest() + "/readme.txt"));
}

TEST_F(WizardTest, ADestinationCodePage1251CannotSpellIsRefusedOnItsPage) {
    TWizard& wizard = ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    auto* edit = Child<QLineEdit>("DestEdit");
    // Three ways out of the code page: a Latin letter with an umlaut, Chinese characters, and an
    // emoji in the last part of the path, which takes two UTF-16 units in a QString.
    for (const std::string& typed : {opt() + "/Müller/DemoApp", opt() + "/应用/DemoApp", opt() + "/App 🙂"}) {
        SCOPED_TRACE(typed);
        dialogs_.shown.clear();
        edit->setText(QString::fromStdString(typed));
        Click("NextButton");
        EXPECT_EQ(dialogs_.shown,
                  (std::vector<std::string>{"error [Demo App Setup] В имени папки установки «" + typed +
                                            "» есть символ, которого нет в кодовой странице 1251, в которой "
                                            "сохраняется журнал удаления."}));
        EXPECT_EQ(VisiblePage(), "DestPage");
        EXPECT_EQ(wizard.PageIndex(), 2);
        EXPECT_EQ(edit->text().toStdString(), typed) << "what was typed stays to be mended";
    }
    // The check comes before any folder is made, so the first part of the refused path must not
    // exist either.
    EXPECT_FALSE(fs::exists(opt() + "/Müller"));
    EXPECT_TRUE(launcher_.calls.empty());
    // Cyrillic is the code page's own.
    const std::string cyrillic = opt() + "/Программы/DemoApp";
    dialogs_.shown.clear();
    edit->setText(QString::fromStdString(cyrillic));
    Click("NextButton");
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(VisiblePage(), "FinishPage");
    EXPECT_EQ(Text("FinishTitle"), "Готово");
    EXPECT_TRUE(fs::exists(cyrillic + "/readme.txt"));
}

TEST_F(WizardTest, ASetupThatGivesNoRealDestinationFinishesAsNotCompleted) {
    // The destination cannot be changed, and the setup's is no full path.
    SetSetupKey("setup1", "EditDest", "0");
    SetSetupKey("setup1", "DestFolder", "DemoApp");
    // Holding the user on the destination page would be a dead end here, since the box is locked.
    // The wizard therefore shows no error box and goes on, and the finish page gives the reason.
    TWizard& wizard = ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(VisiblePage(), "FinishPage");
    EXPECT_EQ(Text("FinishTitle"), "Установка не завершена");
    EXPECT_EQ(Text("FinishText"), "Установка Demo App 1.0 не завершена.\nНе установлено:");
    const QStringList lines = Child<QPlainTextEdit>("FailedList")->toPlainText().split('\n');
    // The reason takes the place of a file path as the first line of the list.
    EXPECT_EQ(lines.front().toStdString(), "Папка установки «DemoApp» — не полный путь (он начинается с «/»).");
    EXPECT_FALSE(Child<QCheckBox>("RebootCheck")->isChecked());
    EXPECT_FALSE(fs::exists(home() + "/.local/share/applications/Demo App.desktop"));
    // Finished means that the run is over, not that it succeeded.
    EXPECT_TRUE(wizard.SetupFinished());
}

TEST_F(WizardTest, OnlyNTRefusesWithItsMessageAndEndsWithoutAQuestion) {
    SetSetupKey("setup1", "OnlyNT", "3");
    std::string titleWhenShown;
    bool wizardOnScreen = false;
    // The hook is set up before the wizard exists, so it reaches the wizard through this pointer,
    // which must be filled before the language is chosen, as the error box comes while the wizard
    // loads.
    TWizard* shownOver = nullptr;
    dialogs_.onError = [&] {
        titleWhenShown = Text("WelcomeTitle");
        // A widget has no window handle until its native window is created, hence the check before
        // asking whether it is visible.
        wizardOnScreen = shownOver->windowHandle() && shownOver->windowHandle()->isVisible();
    };
    StartTarvos();
    shownOver = &tarvos_->Form1();
    TWizard& wizard = ChooseLanguage();
    EXPECT_FALSE(wizard.Ended()) << "the close comes after loading";
    Settle();
    EXPECT_EQ(dialogs_.shown, (std::vector<std::string>{"error [Demo App Setup] Demo App 1.0 требует другой системы."}));
    ASSERT_FALSE(dialogs_.owners.empty());
    EXPECT_EQ(dialogs_.owners.front(), &wizard);
    EXPECT_TRUE(wizardOnScreen) << "the box goes over the wizard, not over an empty screen";
    EXPECT_EQ(titleWhenShown, "Установка Demo App 1.0") << "the wizard's texts are set under the box";
    EXPECT_TRUE(wizard.Ended());
    // The error box is the only entry: a close after a refusal does not ask whether to abort.
    EXPECT_EQ(dialogs_.shown.size(), 1u) << "no question";
    EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(WizardTest, LanguageCancelEndsTheProgramWithoutAQuestion) {
    TTarvos& tarvos = StartTarvos();
    QTest::mouseClick(Form2Child<QPushButton>("CancelButton"), Qt::LeftButton);
    Settle();
    // The wizard counts as ended although it was never shown; cancelling the language window ends
    // the whole program.
    EXPECT_TRUE(tarvos.Form1().Ended());
    EXPECT_FALSE(tarvos.Form2().isVisible());
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WizardTest, NoLanguageFileGivesEmptyTexts) {
    fs::remove(installerFolder() + "/ru.eil");
    fs::remove(installerFolder() + "/en.eil");
    StartTarvos();
    EXPECT_EQ(Form2Child<QComboBox>("LanguageCombo")->count(), 0);
    // OK is pressed with an empty list, so the language name is empty and the captions taken from
    // a language file stay empty as well.
    QTest::mouseClick(Form2Child<QPushButton>("OkButton"), Qt::LeftButton);
    TWizard& wizard = tarvos_->Form1();
    EXPECT_EQ(wizard.Setup().Lang, "");
    EXPECT_EQ(Text("NextButton"), "");
    EXPECT_EQ(Text("WelcomeTitle"), "");
    // The window title does not depend on a language file.
    EXPECT_EQ(wizard.windowTitle(), "Demo App Setup");
}

TEST_F(WizardTest, TheLinkLabelLightsUpAndOpensTheSite) {
    ChooseLanguage();
    auto* link = Child<TLinkLabel>("LinkLabel");
    const QColor blue(0, 0, 255);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), blue);
    EXPECT_TRUE(link->font().bold());
    // The events are sent to the label directly, so the test does not depend on where the platform
    // believes the pointer to be.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(link->font().underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), blue);
    EXPECT_FALSE(link->font().underline());
    QTest::mouseClick(link, Qt::LeftButton);
    // The whole list is compared: one click makes exactly one call, and passing over the label
    // makes none.
    EXPECT_EQ(launcher_.calls, (std::vector<std::string>{"open https://example.org/demo | in  | show 1"}));
}

TEST_F(WizardTest, EndToEndTheSampleSetupGivesTheGoldenInstall) {
    ChooseLanguage();
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    ExpectGoldenResult();
}

// The real dialog is used here, without the fixture and its scripted answers. It blocks until
// closed, so a timer works it from inside.
TEST(FolderDialogTest, PicksAFolderWithoutTitleOrSettingsFileOfItsOwn) {
    TempFolder root;
    fs::create_directories(root / "config");
    fs::create_directories(root / "disk/Tools/App");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // On Linux Qt keeps its settings files under this folder, so one written by the dialog would
    // land in a place that starts out empty.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root / "config"));

    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick ? "a folder picked" : "cancelled");
        QString title = QStringLiteral("<not shown>");
        bool treeFound = false;
        // PickFolder does not return before the dialog closes, so this is queued beforehand and
        // runs once the dialog's own event loop turns. The locals it refers to outlive that call.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // What the window system is given: Qt's platform layer puts the
            // program's name in place of an empty title.
            title = dialog->windowHandle() ? dialog->windowHandle()->title() : QStringLiteral("<no window>");
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("FolderTree"));
            auto* model = tree ? qobject_cast<QFileSystemModel*>(tree->model()) : nullptr;
            treeFound = model != nullptr;
            // The dialog is rejected as well when its tree is not found; otherwise PickFolder
            // would never return and the test would hang instead of failing on treeFound.
            if (!model || !pick) {
                dialog->reject();
                return;
            }
            tree->setCurrentIndex(model->index(QString::fromStdString(root / "disk/Tools")));
            dialog->accept();
        });
        TQtDialogs dialogs;
        QWidget owner;
        const std::optional<QString> folder = dialogs.PickFolder(&owner);
        // The two checks together want a title of blanks only: not empty, yet nothing left after
        // trimming.
        EXPECT_FALSE(title.isEmpty()) << "an empty title shows as the program's name";
        EXPECT_EQ(title.trimmed(), QString()) << "the dialog has no title";
        EXPECT_TRUE(treeFound) << "a tree of folders";
        if (pick) {
            EXPECT_EQ(folder, QString::fromStdString(root / "disk/Tools"));
        } else {
            EXPECT_EQ(folder, std::nullopt);
        }
    }
    // Checked after both rounds, so neither picking nor cancelling may leave a file.
    EXPECT_TRUE(fs::is_empty(root / "config")) << "no settings file of the dialog's own";
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing, so the environment is put back exactly as it was for the tests that follow.
    if (oldConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(OwnProgramFolderTest, IsTheFolderOfThisProgram) {
    const std::string folder = OwnProgramFolder();
    // Stops the test on an empty string, for which back() below would be undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Ties the test to the name of its own executable: if the build target is renamed, this line
    // must change with it.
    EXPECT_TRUE(fs::exists(folder + "installer_wizard_test"));
}

}  // namespace
}  // namespace tarvos::test
