/*
 * Shows the language window and the wizard, and carries the user from the welcome page to the
 * finish page. TTarvos::Start makes both windows; OK in the language window stores the language
 * and shows the wizard, whose show event loads the setup and fills in the texts. NextPage and
 * PrevPage move pageIndex_ through the pages, and the step after the destination page runs the
 * installer with the wizard itself as its progress display. Closing the wizard goes through
 * closeEvent, where installing_ and setupFinished_ decide between refusing, asking and quitting.
 */
#include "installer/wizard_windows.h"

#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "installer/path_text.h"
#include "installer/rtf_reader.h"
#include "platform/cp1251.h"
#include "platform/process_launcher.h"

namespace tarvos {

namespace {

constexpr int kPageWidth = 497;
constexpr int kPageHeight = 314;

QFont WindowFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

QString FromUtf8(const std::string& text) {
    QString out = QString::fromStdString(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// Uses the present width and height, so the window must have its size before the call. With no
// primary screen it stays where it is.
void CentreOnScreen(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

QLabel* NewLabel(QWidget* parent, const char* name, int x, int y, int w, int h, bool wrap, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    return button;
}

// Plain bytes are converted from code page 1251 as a whole, while rich text goes to ReadRtf as it
// is, because the reader does its own conversion byte by byte.
void FillLicense(QTextDocument* document, const std::string& bytes) {
    if (!LooksLikeRtf(bytes)) {
        document->setPlainText(FromUtf8(orvalis::Cp1251ToUtf8(bytes)));
        return;
    }
    QTextCursor cursor(document);
    for (const TRtfRun& run : ReadRtf(bytes)) {
        QTextCharFormat format;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.italic);
        format.setFontUnderline(run.underline);
        const QStringList paragraphs = QString::fromStdString(run.text).split(QLatin1Char('\n'));
        // A block is opened between the pieces, not after each: "a\nb" gives two paragraphs. A run
        // ending in a line feed leaves an empty last piece, so the next run starts in the new
        // paragraph.
        for (qsizetype i = 0; i < paragraphs.size(); ++i) {
            if (i > 0) cursor.insertBlock();
            cursor.insertText(paragraphs[i], format);
        }
    }
}

}  // namespace

// Draws the picture for a name on a white 48 by 48 square, the size of the page's picture box. A
// name not handled below, the empty one included, gives the blank square.
QPixmap ResourceBitmap(const QString& name) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x1f, 0x5f, 0xbf);
    const QColor green(0x2e, 0x9e, 0x3e);
    if (name == QLatin1String("WELCOME") || name == QLatin1String("SETUP")) {
        // A box with an arrow into it.
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(0xd9, 0xb3, 0x6c));
        p.drawRect(8, 24, 32, 18);
        p.setBrush(name == QLatin1String("SETUP") ? green : blue);
        p.setPen(Qt::NoPen);
        QPainterPath arrow;
        arrow.addPolygon(QPolygonF({QPointF(20, 4), QPointF(28, 4), QPointF(28, 16), QPointF(34, 16), QPointF(24, 28),
                                    QPointF(14, 16), QPointF(20, 16)}));
        p.drawPath(arrow);
    } else if (name == QLatin1String("LICENSE")) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawRect(10, 4, 28, 40);
        p.setPen(QPen(Qt::gray, 2));
        for (int y = 12; y <= 36; y += 6) p.drawLine(15, y, 33, y);
    } else if (name == QLatin1String("BROWSE")) {
        p.setPen(QPen(QColor(0x8a, 0x6d, 0x1d), 1));
        p.setBrush(QColor(0xf2, 0xc9, 0x4c));
        p.drawRect(6, 12, 16, 6);
        p.drawRect(6, 16, 36, 24);
    } else if (name == QLatin1String("FINISH")) {
        p.setPen(QPen(green, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(10, 26), QPointF(20, 36), QPointF(38, 12)}));
    } else if (name == QLatin1String("FAILED")) {
        // A cross: the installation did not complete.
        p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(12, 12, 36, 36);
        p.drawLine(36, 12, 12, 36);
    } else if (name == QLatin1String("LANG")) {
        p.setPen(QPen(blue, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(6, 6, 36, 36);
        p.drawEllipse(16, 6, 16, 36);
        p.drawLine(6, 24, 42, 24);
    }
    return pixmap;
}

TPictureBox::TPictureBox(QWidget* parent, QString resource, QString file)
    : QWidget(parent), resource_(std::move(resource)), file_(std::move(file)) {}

void TPictureBox::SetResource(QString resource) {
    resource_ = std::move(resource);
    update();
}

// A file that is missing or cannot be decoded gives a null pixmap, and then nothing is drawn.
void TPictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The side picture is read at every paint: it may come and go.
    const QPixmap pixmap = file_.isEmpty() ? ResourceBitmap(resource_) : QPixmap(file_);
    if (!pixmap.isNull()) painter.drawPixmap(0, 0, pixmap);
}

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    SetLook(false);
}

void TLinkLabel::SetLook(bool hot) {
    QFont f = font();
    f.setBold(true);
    f.setUnderline(hot);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, hot ? QColor(255, 0, 0) : QColor(0, 0, 255));
    setPalette(pal);
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
    SetLook(true);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
    SetLook(false);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    emit clicked();
}

// Dereferences folders, files, launcher and registry at once, so these must be set before the
// wizard is made; setup_ goes on using the folders by reference, and they must outlive it. The
// pages are built here without their texts, which come with LoadSetup.
TWizard::TWizard(const TWizardServices& services, QWidget* appWindow)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(services),
      appWindow_(appWindow),
      setup_(*services.folders),
      installer_(setup_, *services.files, *services.launcher, *services.registry) {
    setObjectName(QStringLiteral("Form1"));
    setFont(WindowFont());
    setFixedSize(495, 357);
    ArrangePages();
    CentreOnScreen(this);
}

// Members are destroyed before the QWidget base deletes child widgets, so license_ would go first
// and leave the box with a freed document. If the licence page was never reached the pointer is
// null and nothing is deleted.
TWizard::~TWizard() {
    // The licence box shows the document that is freed with this window.
    delete licenseEdit_;
}

// Builds a hidden page at the same place as the others, with a picture, a bold title and a black
// rule. name must end in "Page": its last four letters are cut off to name the parts, so
// "FinishPage" gets "FinishPicture", which Finish later looks up. title must point at a variable
// that receives the label.
QWidget* TWizard::NewPage(const char* name, const QString& bitmap, int pictureX, int titleX, int titleWidth,
                          int lineX, QLabel** title) {
    auto* page = new QWidget(this);
    page->setObjectName(QString::fromLatin1(name));
    page->setGeometry(0, 0, kPageWidth, kPageHeight);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    auto* picture = new TPictureBox(page, bitmap);
    picture->setObjectName(QString::fromLatin1(name).chopped(4) + QStringLiteral("Picture"));
    picture->setGeometry(pictureX, 3, 48, 48);
    *title = NewLabel(page, (std::string(name).substr(0, std::string(name).size() - 4) + "Title").c_str(), titleX, 8,
                      titleWidth, 41, true, true);
    auto* line = new QFrame(page);
    // From lineX to the right edge: 165 leaves 332 pixels beside the side picture, 0 spans the
    // page.
    line->setGeometry(lineX, 55, kPageWidth - lineX, 3);
    line->setAutoFillBackground(true);
    QPalette black = line->palette();
    black.setColor(QPalette::Window, Qt::black);
    line->setPalette(black);
    page->hide();
    return page;
}

// Runs once, from the constructor. The pages lie on top of each other and only the welcome page is
// shown at the end. The licence box is not made here but by ShowLicenseEdit.
void TWizard::ArrangePages() {
    const QString sidePicture = QString::fromStdString(HostPath(services_.programFolder + "setup.bmp"));

    welcomePage_ = NewPage("WelcomePage", QStringLiteral("WELCOME"), 168, 224, 265, 165, &welcomeTitle_);
    (new TPictureBox(welcomePage_, QString(), sidePicture))->setGeometry(0, 0, 164, kPageHeight);
    welcomeBody_ = NewLabel(welcomePage_, "WelcomeBody", 168, 72, 321, 169, true);
    welcomeNote_ = NewLabel(welcomePage_, "WelcomeNote", 168, 280, 321, 30, true);

    licensePage_ = NewPage("LicensePage", QStringLiteral("LICENSE"), 8, 64, 417, 0, &licenseTitle_);
    licenseText_ = NewLabel(licensePage_, "LicenseText", 8, 64, kPageWidth - 10, 33, true);

    destPage_ = NewPage("DestPage", QStringLiteral("BROWSE"), 8, 64, 425, 0, &destTitle_);
    destText_ = NewLabel(destPage_, "DestText", 16, 72, 409, 25, false);
    destGroup_ = new QGroupBox(destPage_);
    destGroup_->setObjectName(QStringLiteral("DestGroup"));
    destGroup_->setGeometry(16, 96, 457, 65);
    destGroup_->setAutoFillBackground(true);
    QPalette white = destGroup_->palette();
    white.setColor(QPalette::Window, Qt::white);
    destGroup_->setPalette(white);
    destEdit_ = new QLineEdit(destGroup_);
    destEdit_->setObjectName(QStringLiteral("DestEdit"));
    destEdit_->setGeometry(8, 28, 345, 20);
    browseButton_ = NewButton(destGroup_, "BrowseButton", 368, 25, 65, 25);
    freeSpace_ = NewLabel(destPage_, "FreeSpace", 16, 176, 457, 17, false);
    destNote_ = NewLabel(destPage_, "DestNote", 16, 248, 465, 57, true);

    progressPage_ = NewPage("ProgressPage", QStringLiteral("SETUP"), 8, 64, 417, 0, &progressTitle_);
    statusLabel_ = NewLabel(progressPage_, "StatusLabel", 8, 80, 0, 0, false);
    progressBar_ = new QProgressBar(progressPage_);
    progressBar_->setObjectName(QStringLiteral("ProgressBar"));
    progressBar_->setGeometry(8, 104, 481, 17);
    progressBar_->setTextVisible(false);
    progressBar_->setRange(0, 1);
    progressBar_->setValue(0);

    finishPage_ = NewPage("FinishPage", QStringLiteral("FINISH"), 168, 224, 265, 165, &finishTitle_);
    (new TPictureBox(finishPage_, QString(), sidePicture))->setGeometry(0, 0, 164, kPageHeight);
    finishText_ = NewLabel(finishPage_, "FinishText", 168, 72, 321, 41, true);
    // The installer's own: what could not be installed, shown only then.
    failedList_ = new QPlainTextEdit(finishPage_);
    failedList_->setObjectName(QStringLiteral("FailedList"));
    failedList_->setGeometry(168, 116, 321, 150);
    failedList_->setReadOnly(true);
    failedList_->setLineWrapMode(QPlainTextEdit::NoWrap);
    failedList_->setFrameStyle(QFrame::Box | QFrame::Plain);
    failedList_->hide();
    rebootCheck_ = new QCheckBox(finishPage_);
    rebootCheck_->setObjectName(QStringLiteral("RebootCheck"));
    rebootCheck_->move(168, 128);
    rebootCheck_->hide();

    auto* separator = new QFrame(this);
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setGeometry(0, 314, 495, 2);
    linkLabel_ = new TLinkLabel(this);
    linkLabel_->setObjectName(QStringLiteral("LinkLabel"));
    linkLabel_->move(0, 317);
    backButton_ = NewButton(this, "BackButton", 224, 328, 65, 25);
    nextButton_ = NewButton(this, "NextButton", 296, 328, 65, 25);
    cancelButton_ = NewButton(this, "CancelButton", 416, 328, 65, 25);

    connect(backButton_, &QPushButton::clicked, this, [this] { PrevPage(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { NextPage(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(browseButton_, &QPushButton::clicked, this, [this] { BrowseDest(); });
    connect(linkLabel_, &TLinkLabel::clicked, this, [this] { LinkClick(); });

    welcomePage_->show();
    setupFinished_ = false;
}

QString TWizard::T(TLanguageText id) const { return FromUtf8(setup_.Text(id)); }

// A spontaneous show comes from the window system, such as a restore from minimised. Loading again
// then would put pageIndex_ back to 0 and reread the setup in the middle of the wizard.
void TWizard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) LoadSetup();
}

// Lang must be stored already, as LangOKClick does, because it is part of the language file's
// name. The texts are set after setup_.LoadSetup, since T reads them through the reader opened
// there.
void TWizard::LoadSetup() {
    pageIndex_ = 0;
    setup_.InstallerFolder = services_.programFolder;
    const bool allowed = setup_.LoadSetup();
    backButton_->setText(T(ltBack));
    backButton_->setEnabled(false);
    nextButton_->setText(T(ltNext));
    cancelButton_->setText(T(ltCancel));
    welcomeTitle_->setText(T(ltWelcomeTitle));
    welcomeBody_->setText(T(ltWelcomeText));
    setWindowTitle(QString::fromStdString(setup_.WindowName));
    appWindow_->setWindowTitle(windowTitle());
    welcomeNote_->setText(T(ltWelcomeNote));
    linkLabel_->setText(QString::fromStdString(setup_.LinkName));
    linkLabel_->adjustSize();
    if (!allowed) {
        setupFinished_ = true;
        // The box goes over the wizard, which is not on the screen yet while
        // it is being shown.
        QTimer::singleShot(0, this, [this] {
            services_.dialogs->ShowError(this, windowTitle(), T(ltNeedsNT));
            close();
        });
    }
}

// The close runs from the event loop, after the handler that asked for it has returned.
void TWizard::RequestClose() {
    QTimer::singleShot(0, this, [this] { close(); });
}

void TWizard::ShowLicenseEdit() {
    // Built once and kept, hidden, off its page: laying out a licence of
    // many megabytes again at each visit would take seconds.
    if (licenseEdit_) {
        licenseEdit_->show();
        return;
    }
    licenseEdit_ = new QTextEdit(licensePage_);
    licenseEdit_->setObjectName(QStringLiteral("LicenseEdit"));
    licenseEdit_->setGeometry(8, 104, kPageWidth - 15, 200);
    licenseEdit_->setReadOnly(true);
    licenseEdit_->setFrameStyle(QFrame::Box | QFrame::Plain);
    licenseEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    licenseEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    licenseEdit_->setLineWrapMode(QTextEdit::WidgetWidth);
    license_ = std::make_unique<QTextDocument>();
    license_->setDefaultFont(licenseEdit_->font());
    FillLicense(license_.get(), LoadTextFile(HostPath(setup_.InstallerFolder + "setup.rtf")));
    // The box does not take ownership; license_ must live as long as the box shows it.
    licenseEdit_->setDocument(license_.get());
    licenseEdit_->moveCursor(QTextCursor::Start);
    licenseEdit_->show();
}

void TWizard::HideLicenseEdit() {
    if (licenseEdit_) licenseEdit_->hide();
}

// pageIndex_ goes up first, so each case is the step being entered: 1 licence, 2 destination, 3
// installation. Back and Next rely on the index matching the visible page, so a case that refuses
// to move has to put it back.
void TWizard::NextPage() {
    ++pageIndex_;
    switch (pageIndex_) {
        case 1:
            welcomePage_->hide();
            licensePage_->show();
            backButton_->setEnabled(true);
            licenseTitle_->setText(T(ltLicenseTitle));
            licenseText_->setText(T(ltLicenseText));
            ShowLicenseEdit();
            nextButton_->setText(T(ltLicenseNext));
            break;
        case 2:
            HideLicenseEdit();
            licensePage_->hide();
            destPage_->show();
            nextButton_->setText(T(ltNext));
            destTitle_->setText(T(ltDestTitle));
            destText_->setText(T(ltDestText));
            destGroup_->setTitle(T(ltDestGroup));
            freeSpace_->setText(T(ltFreeSpace));
            destNote_->setText(T(ltDestNote));
            browseButton_->setText(T(ltBrowse));
            browseButton_->setEnabled(setup_.EditDest);
            destEdit_->setEnabled(setup_.EditDest);
            destEdit_->setText(QString::fromStdString(HostPath(setup_.Dest)));
            break;
        case 3:
            // A destination the user can change must name a real place:
            // the page says why it does not and stays.
            if (setup_.EditDest) {
                // typed is the text in the box, which the error quotes; host is the converted path
                // whose form is tested. An empty host is ruled out before host[0] is read, and a
                // host of "games/app" is refused as not full because it starts with 'g'.
                const std::string typed = destEdit_->text().toStdString();
                const std::string host = HostPath(typed);
                // The record and the INI files are written in code page
                // 1251: a folder it cannot spell would be named as another.
                const std::optional<TLanguageText> refusal =
                    host.empty() || host[0] != '/'   ? std::optional<TLanguageText>(ltDestNotFull)
                    : !SpelledInCp1251(typed) ? std::optional<TLanguageText>(ltDestNotSpelled)
                                              : std::nullopt;
                if (refusal) {
                    // Back to 2, so the next press of the button runs this check again.
                    --pageIndex_;
                    services_.dialogs->ShowError(this, windowTitle(), FromUtf8(setup_.Text(*refusal, typed)));
                    destEdit_->setFocus();
                    break;
                }
            }
            // Set before Install, because ProcessMessage can deliver a close request while it
            // runs; closeEvent and CancelClick refuse as long as the flag holds.
            installing_ = true;
            // No page is switched in this case itself. Begin brings up the progress page and
            // Finish the finish page, and Install can reach them through the wizard passed to it.
            installer_.Install(destEdit_->text().toStdString(), *this);
            // A close asked for while a waited program blocked the window
            // still waits in the queue: it is dropped, not carried over to
            // the finish page (where it would restart the machine).
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // Only now: cleared before processEvents, the flag would let a queued close through.
            installing_ = false;
            break;
        default: break;
    }
}

// Texts set by NextPage are still in place, so of the captions only that of Next changes. The
// button cannot take the index below 0, since Back is disabled on the welcome page.
void TWizard::PrevPage() {
    --pageIndex_;
    switch (pageIndex_) {
        case 0:
            HideLicenseEdit();
            licensePage_->hide();
            welcomePage_->show();
            backButton_->setEnabled(false);
            nextButton_->setText(T(ltNext));
            break;
        case 1:
            destPage_->hide();
            licensePage_->show();
            ShowLicenseEdit();
            nextButton_->setText(T(ltLicenseNext));
            break;
        default: break;
    }
}

void TWizard::CancelClick() {
    if (!installing_) RequestClose();
}

void TWizard::BrowseDest() {
    const std::optional<QString> folder = services_.dialogs->PickFolder(this);
    if (!folder) return;
    // The name of the loaded destination goes under the folder picked; what
    // was typed in the box does not count.
    const std::string composed = folder->toStdString() + "\\" + FileNamePart(setup_.Dest);
    // With "/opt" picked and "Game" as the loaded name, composed is "/opt\Game" before
    // ExpandMacros and HostPath work on it.
    destEdit_->setText(QString::fromStdString(HostPath(setup_.ExpandMacros(composed))));
}

void TWizard::LinkClick() { services_.launcher->Open(setup_.Site, std::string(), 1 /* SW_SHOWNORMAL */); }

void TWizard::closeEvent(QCloseEvent* event) {
    // The installation still reads the setup: a close request while it runs
    // (Cancel is disabled, the window's close box is not) is refused.
    if (installing_) {
        event->ignore();
        return;
    }
    // No question is asked when the wizard is done, was refused or never loaded its setup, as when
    // the language window is cancelled.
    if (setupFinished_ || !setup_.Loaded()) {
        // isVisible is true only when the finish page is up and Finish has shown the box, so a
        // tick cannot count in the other cases.
        if (rebootCheck_->isVisible() && rebootCheck_->isChecked()) RebootSystem(*services_.restart);
        event->accept();
    } else if (services_.dialogs->AskYesNo(this, windowTitle(), T(ltCancelQuestion))) {
        // The readers go only after a Yes; Loaded() is then false and a further close would not
        // ask again.
        setup_.Release();
        event->accept();
    } else {
        event->ignore();
        return;
    }
    ended_ = true;
    QCoreApplication::quit();
}

// repaint draws the new page at once instead of waiting for the event loop. All three buttons go
// off, and only Cancel comes back, in Finish, as the close button.
void TWizard::Begin() {
    destPage_->hide();
    progressPage_->show();
    repaint();
    progressTitle_->setText(T(ltProgressTitle));
    SetStatus(setup_.Text(ltProgressStatus));
    backButton_->setEnabled(false);
    nextButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
}

void TWizard::SetStatus(const std::string& text) {
    statusLabel_->setText(FromUtf8(text));
    statusLabel_->adjustSize();
}

void TWizard::SetRange(int maximum) {
    // A range of nothing would make the bar run as "busy".
    progressBar_->setRange(0, maximum > 0 ? maximum : 1);
}

// QProgressBar ignores a value outside its range, so SetRange has to come first: with the starting
// range of 0 to 1 a position of 5 would change nothing.
void TWizard::SetPosition(int position) { progressBar_->setValue(position); }

void TWizard::Repaint() { repaint(); }

// Delivers waiting events, close requests among them, while the installation runs; installing_ is
// what makes closeEvent turn those away.
void TWizard::ProcessMessage() { QCoreApplication::processEvents(); }

// An empty list means success. Although this enables the close button, the wizard can be closed
// only after Install has returned to NextPage, because installing_ is set until then.
void TWizard::Finish(const std::vector<std::string>& failed) {
    progressPage_->hide();
    finishPage_->show();
    repaint();
    // A failed installation is never shown as done: its own title, no
    // success mark, no restart ticked.
    finishTitle_->setText(T(failed.empty() ? ltFinishTitle : ltFailedTitle));
    // NewPage keeps the picture in a local variable only, so it is found by the name given there.
    if (auto* picture = finishPage_->findChild<TPictureBox*>(QStringLiteral("FinishPicture"))) {
        picture->SetResource(failed.empty() ? QStringLiteral("FINISH") : QStringLiteral("FAILED"));
    }
    cancelButton_->setText(T(ltCloseButton));
    cancelButton_->setEnabled(true);
    setupFinished_ = true;
    if (!failed.empty()) {
        QStringList lines;
        for (const std::string& item : failed) lines << QString::fromStdString(item);
        failedList_->setPlainText(lines.join(QLatin1Char('\n')));
        failedList_->show();
        // The list covers y 116 to 266 and would overlap the box at its first place, 128; 274 puts
        // it 8 pixels below.
        rebootCheck_->move(168, 274);
    }
    if (setup_.Reboot) {
        finishText_->setText(T(failed.empty() ? ltFinishReboot : ltFinishFailed));
        rebootCheck_->setText(T(ltRebootBox));
        rebootCheck_->adjustSize();
        rebootCheck_->show();
        // After a failure the box is offered but not ticked, so a restart then needs the user's
        // own tick.
        rebootCheck_->setChecked(failed.empty());
    } else {
        finishText_->setText(T(failed.empty() ? ltFinishText : ltFinishFailed));
    }
}

// The captions are fixed English, as no language has been chosen at this point. The window has no
// close button in its title bar, and closeEvent refuses closes that do not come from
// LangCancelClick.
TLanguageWindow::TLanguageWindow(TTarvos& tarvos)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), tarvos_(tarvos) {
    setObjectName(QStringLiteral("Form2"));
    setFont(WindowFont());
    setFixedSize(248, 129);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setWindowTitle(QStringLiteral("Language"));
    (new TPictureBox(this, QStringLiteral("LANG")))->setGeometry(8, 8, 48, 48);
    NewLabel(this, "Prompt", 64, 24, 169, 17, false, true)->setText(QStringLiteral("Please select a Language:"));
    languageCombo_ = new QComboBox(this);
    languageCombo_->setObjectName(QStringLiteral("LanguageCombo"));
    languageCombo_->setEditable(false);
    languageCombo_->setGeometry(8, 64, 233, languageCombo_->sizeHint().height());
    QPushButton* ok = NewButton(this, "OkButton", 80, 96, 73, 25);
    ok->setText(QStringLiteral("OK"));
    QPushButton* cancel = NewButton(this, "CancelButton", 168, 96, 72, 25);
    cancel->setText(QStringLiteral("Cancel"));
    connect(ok, &QPushButton::clicked, this, [this] { LangOKClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { LangCancelClick(); });
    CentreOnScreen(this);
}

// Meant for one call, from Start: the names are added without clearing the list. The wizard must
// exist already, since its setup is written here.
void TLanguageWindow::FillLanguages() {
    setWindowTitle(QStringLiteral("Language"));
    tarvos_.AppWindow().setWindowTitle(QStringLiteral("Language"));
    tarvos_.Form1().Setup().InstallerFolder = tarvos_.Services().programFolder;
    // Sorted by name, as the setup's own file lists are. The language file
    // is opened as name + ".eil": "EN.EIL" would not be found.
    const QDir folder(QString::fromStdString(tarvos_.Services().programFolder));
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.eil")},
                                                     QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
    // completeBaseName cuts only the last extension: "a.b.eil" gives "a.b", and adding ".eil"
    // leads back to the same file.
    for (const QFileInfo& file : files) languageCombo_->addItem(file.completeBaseName());
    // Comes after the loop because QComboBox by itself selects the first item added to an empty
    // list.
    languageCombo_->setCurrentIndex(-1);
}

// Lang is stored before the wizard is shown, because showing it loads the setup at once and that
// opens the language file.
void TLanguageWindow::LangOKClick() {
    tarvos_.Form1().Setup().Lang = languageCombo_->currentText().toStdString();
    hide();
    tarvos_.Form1().show();
}

// closing_ is set just before close() so that closeEvent accepts it. The wizard, not shown yet, is
// marked finished and closed too; its closeEvent quits the program.
void TLanguageWindow::LangCancelClick() {
    QTimer::singleShot(0, this, [this] {
        closing_ = true;
        close();
    });
    tarvos_.Form1().SetSetupFinished(true);
    tarvos_.Form1().RequestClose();
}

void TLanguageWindow::closeEvent(QCloseEvent* event) {
    // The window has no close box: only its Cancel closes it.
    if (closing_) event->accept();
    else event->ignore();
}

TTarvos::TTarvos(const TWizardServices& services)
    : services_(services), appWindow_(std::make_unique<QWidget>()) {
    appWindow_->setWindowTitle(QStringLiteral("Tarvos"));
}

TTarvos::~TTarvos() = default;

// The wizard comes first, since FillLanguages reaches it through Form1(). It stays hidden until OK
// is pressed in the language window.
void TTarvos::Start() {
    form1_ = std::make_unique<TWizard>(services_, appWindow_.get());
    form2_ = std::make_unique<TLanguageWindow>(*this);
    form2_->show();
    form2_->FillLanguages();
}

}  // namespace tarvos
