#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "installer/install_engine.h"
#include "installer/setup.h"
#include "installer/wizard_services.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextDocument;
class QTextEdit;

namespace tarvos {

// A 48 x 48 picture of the program ("WELCOME", "LICENSE", "BROWSE",
// "SETUP", "FINISH", "LANG").
QPixmap ResourceBitmap(const QString& name);

// A plain box that paints a picture at its top-left corner at the picture's
// own size: a picture of the program, or a file read anew at every paint
// (nothing is painted when it cannot be read).
class TPictureBox : public QWidget {
public:
    TPictureBox(QWidget* parent, QString resource, QString file = QString());

    const QString& Resource() const { return resource_; }
    // Shows another picture of the program.
    void SetResource(QString resource);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString resource_;
    QString file_;
};

// The link label at the bottom of the wizard.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void SetLook(bool hot);
};

// The wizard window Form1: pages welcome, licence, destination, progress
// and finish. Its controls carry object names after their roles (see
// ArrangePages) so that tests can find them.
class TWizard : public QWidget, public InstallProgress {
    Q_OBJECT
public:
    TWizard(const TWizardServices& services, QWidget* appWindow);
    ~TWizard() override;

    TSetup& Setup() { return setup_; }
    int PageIndex() const { return pageIndex_; }
    bool SetupFinished() const { return setupFinished_; }
    void SetSetupFinished(bool finished) { setupFinished_ = finished; }
    // True once a close of the wizard was accepted (the program ends).
    bool Ended() const { return ended_; }
    // Asks for the close after the current handler.
    void RequestClose();

    void NextPage();
    void PrevPage();
    void CancelClick();
    void BrowseDest();
    void LinkClick();

    // InstallProgress: the installation's progress page.
    void Begin() override;
    void SetStatus(const std::string& text) override;
    void SetRange(int maximum) override;
    void SetPosition(int position) override;
    void Repaint() override;
    void ProcessMessage() override;
    void Finish(const std::vector<std::string>& failed) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;  // QueryClose

private:
    void ArrangePages();
    void LoadSetup();
    void ShowLicenseEdit();
    void HideLicenseEdit();
    QWidget* NewPage(const char* name, const QString& bitmap, int pictureX, int titleX, int titleWidth,
                     int lineX, QLabel** title);
    QString T(TLanguageText id) const;

    TWizardServices services_;
    QWidget* appWindow_;
    TSetup setup_;
    TInstaller installer_;
    int pageIndex_ = 0;
    bool setupFinished_ = false;
    bool installing_ = false;
    bool ended_ = false;

    QWidget* welcomePage_ = nullptr;
    QWidget* licensePage_ = nullptr;
    QWidget* destPage_ = nullptr;
    QWidget* progressPage_ = nullptr;
    QWidget* finishPage_ = nullptr;
    QLabel* welcomeTitle_ = nullptr;
    QLabel* welcomeBody_ = nullptr;
    QLabel* welcomeNote_ = nullptr;
    QLabel* licenseTitle_ = nullptr;
    QLabel* licenseText_ = nullptr;
    QTextEdit* licenseEdit_ = nullptr;
    std::unique_ptr<QTextDocument> license_;
    QLabel* destTitle_ = nullptr;
    QLabel* destText_ = nullptr;
    QGroupBox* destGroup_ = nullptr;
    QLineEdit* destEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLabel* freeSpace_ = nullptr;
    QLabel* destNote_ = nullptr;
    QLabel* progressTitle_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* finishTitle_ = nullptr;
    QLabel* finishText_ = nullptr;
    QPlainTextEdit* failedList_ = nullptr;
    QCheckBox* rebootCheck_ = nullptr;
    TLinkLabel* linkLabel_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

class TTarvos;

// The language window Form2.
class TLanguageWindow : public QWidget {
    Q_OBJECT
public:
    explicit TLanguageWindow(TTarvos& tarvos);

    void FillLanguages();
    void LangOKClick();
    void LangCancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TTarvos& tarvos_;
    QComboBox* languageCombo_ = nullptr;
    bool closing_ = false;
};

// The installer's program: the application window, the wizard (built
// hidden) and the language window (shown).
class TTarvos {
public:
    explicit TTarvos(const TWizardServices& services);
    ~TTarvos();
    TTarvos(const TTarvos&) = delete;
    TTarvos& operator=(const TTarvos&) = delete;

    // InstallerMain up to the message loop.
    void Start();

    QWidget& AppWindow() { return *appWindow_; }
    TWizard& Form1() { return *form1_; }
    TLanguageWindow& Form2() { return *form2_; }
    const TWizardServices& Services() const { return services_; }

private:
    TWizardServices services_;
    std::unique_ptr<QWidget> appWindow_;
    std::unique_ptr<TWizard> form1_;
    std::unique_ptr<TLanguageWindow> form2_;
};

}  // namespace tarvos
