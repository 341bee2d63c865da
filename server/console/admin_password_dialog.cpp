/*
 * Runs the administrator password dialog as a set of pages over one project file. Execute opens
 * the entry page, SetPage shows a page and does the work due on entering it, and the buttons
 * choose the next page. The password is checked on entering the result page, which offers the
 * change page only after a right one. The entry handlers share filled_in_, which keeps a password
 * put in by the button masked. Closing clears every password edit.
 */
#include "server/console/admin_password_dialog.h"

#include "server/console/dialog_helpers.h"
#include "server/console/message_boxes.h"
#include "server/engine/default_password.h"
#include "server/engine/orv_project_file.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvalis {

const QString TfrmRegistration::kRightPassword = QStringLiteral("Пароль администратора верен!");
const QString TfrmRegistration::kWrongPassword = QStringLiteral("Неправильный пароль администратора");
const QString TfrmRegistration::kWrongOldPassword =
    QStringLiteral("Неправильный старый пароль администратора");
const QString TfrmRegistration::kPasswordChanged = QStringLiteral("Пароль администратора изменен");

namespace {
const QString kBoxCaption = QStringLiteral("Сервер идентификации");
}  // namespace

TfrmRegistration::TfrmRegistration(TORVProjectFile& project, QWidget* parent)
    : QDialog(parent), project_(project) {
    setObjectName(QStringLiteral("frmRegistration"));
    setWindowTitle(QStringLiteral("Пароль администратора"));

    auto* main = new QVBoxLayout(this);
    // The three pages share one place: the window keeps its size and centre
    // whichever is shown.
    auto* pages = new QGridLayout;
    // The surrounding layout already has margins; a second set would indent the pages against the
    // button row.
    pages->setContentsMargins(0, 0, 0, 0);
    main->addLayout(pages);

    // Page apEnter.
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* enter = new QHBoxLayout(GroupBox1);
    Image1 = new QLabel(GroupBox1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(40, 40);
    enter->addWidget(Image1, 0, Qt::AlignTop);
    auto* fields = new QVBoxLayout;
    enter->addLayout(fields);
    LabeledEdit1Label = new QLabel(
        QStringLiteral("Введите пароль администратора. Если не знаете то нажмите кнопку \"Отмена\""),
        GroupBox1);
    LabeledEdit1Label->setObjectName(QStringLiteral("LabeledEdit1Label"));
    LabeledEdit1Label->setWordWrap(true);
    fields->addWidget(LabeledEdit1Label);
    auto* passwordRow = new QHBoxLayout;
    LabeledEdit1 = new QLineEdit(GroupBox1);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setEchoMode(QLineEdit::Password);
    MaskWithAsterisks(LabeledEdit1);
    LabeledEdit1Label->setBuddy(LabeledEdit1);
    passwordRow->addWidget(LabeledEdit1);
    Button1 = new QPushButton(QStringLiteral("..."), GroupBox1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setToolTip(QStringLiteral("Ввести пароль по умолчанию"));
    // Push buttons in a QDialog are auto-default, so Enter in the edit could otherwise press this
    // one and replace the typed password.
    Button1->setAutoDefault(false);
    passwordRow->addWidget(Button1);
    fields->addLayout(passwordRow);
    Label1 = new QLabel(
        QStringLiteral("У пароля администратора есть значение по умолчанию: его вводит кнопка \"...\"."),
        GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    fields->addWidget(Label1);
    CheckBox3 = new QCheckBox(QStringLiteral("Показать пароль"), GroupBox1);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    fields->addWidget(CheckBox3);
    CheckBox1 = new QCheckBox(QStringLiteral("Запомнить пароль"), GroupBox1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    fields->addWidget(CheckBox1);
    KeepPlaceWhenHidden(GroupBox1);
    // All three boxes occupy cell 0, 0 and would overlap, so SetPage hides them all before it
    // shows one.
    pages->addWidget(GroupBox1, 0, 0);

    // Page apResult.
    GroupBox2 = new QGroupBox(QStringLiteral("Сообщение"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* result = new QVBoxLayout(GroupBox2);
    Label2 = new QLabel(GroupBox2);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Starts from the label's own font, so family and size stay and only the weight changes.
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    result->addWidget(Label2);
    ButChangePass = new QPushButton(QStringLiteral("Изменить"), GroupBox2);
    ButChangePass->setObjectName(QStringLiteral("ButChangePass"));
    ButChangePass->setAutoDefault(false);
    result->addWidget(ButChangePass, 0, Qt::AlignLeft);
    KeepPlaceWhenHidden(GroupBox2);
    pages->addWidget(GroupBox2, 0, 0);

    // Page apChange.
    GroupBox3 = new QGroupBox(QStringLiteral("Изменить пароль администратора"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* change = new QVBoxLayout(GroupBox3);
    LabeledEdit2 = AddLabeledEdit(GroupBox3, change, "LabeledEdit2", QStringLiteral("Старый"),
                                  &LabeledEdit2Label);
    LabeledEdit2->setEchoMode(QLineEdit::Password);
    MaskWithAsterisks(LabeledEdit2);
    LabeledEdit3 = AddLabeledEdit(GroupBox3, change, "LabeledEdit3", QStringLiteral("Новый"),
                                  &LabeledEdit3Label);
    LabeledEdit3->setEchoMode(QLineEdit::Password);
    MaskWithAsterisks(LabeledEdit3);
    auto* changeRow = new QHBoxLayout;
    CheckBox2 = new QCheckBox(QStringLiteral("Показать пароль"), GroupBox3);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    changeRow->addWidget(CheckBox2);
    changeRow->addStretch();
    Button3 = new QPushButton(QStringLiteral("Изменить"), GroupBox3);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setAutoDefault(false);
    changeRow->addWidget(Button3);
    change->addLayout(changeRow);
    KeepPlaceWhenHidden(GroupBox3);
    pages->addWidget(GroupBox3, 0, 0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButBack = AddButton(this, buttons, "ButBack", QStringLiteral("Назад"));
    ButNext = AddButton(this, buttons, "ButNext", QStringLiteral("Далее"), true);
    ButCancel = AddButton(this, buttons, "ButCancel", QStringLiteral("Отмена"));
    main->addLayout(buttons);
    MakeFixedDialog(*this);

    Bind(ButNext, &QPushButton::clicked, this, &TfrmRegistration::ButNextClick);
    Bind(ButBack, &QPushButton::clicked, this, &TfrmRegistration::ButBackClick);
    // Needs no handler of its own: reject ends in done(), which clears the edits.
    connect(ButCancel, &QPushButton::clicked, this, &QDialog::reject);
    Bind(ButChangePass, &QPushButton::clicked, this, &TfrmRegistration::ButChangePassClick);
    Bind(Button1, &QPushButton::clicked, this, &TfrmRegistration::Button1Click);
    Bind(Button3, &QPushButton::clicked, this, &TfrmRegistration::Button3Click);
    Bind(CheckBox2, &QCheckBox::toggled, this, &TfrmRegistration::CheckBox2Click);
    Bind(CheckBox3, &QCheckBox::toggled, this, &TfrmRegistration::CheckBox3Click);
    Bind(LabeledEdit2, &QLineEdit::textChanged, this, &TfrmRegistration::OnChangePass);
    Bind(LabeledEdit3, &QLineEdit::textChanged, this, &TfrmRegistration::OnChangePass);
    // A filled-in password stays hidden until the operator has emptied the
    // edit.
    connect(LabeledEdit1, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty() && filled_in_) {
            filled_in_ = false;
            UpdatePasswordMask();
        }
    });

    // Leaves the entry page as the only visible one, matching the state that SetPage sets up in
    // Execute.
    GroupBox2->hide();
    GroupBox3->hide();
}

// Returns the QDialog result: Accepted once apDone is reached, Rejected after Cancel or closing
// the window. Entering the first page resets the edits and boxes, so one dialog object can be run
// repeatedly.
int TfrmRegistration::Execute() {
    SetPage(apEnter);
    CenterDialog(*this, nullptr);
    return exec();
}

// Besides switching the boxes, entering a page has effects: apResult checks the password and may
// store it, apDone closes the dialog. An unknown number falls back to the entry page through a
// single nested call.
void TfrmRegistration::SetPage(int page) {
    GroupBox1->hide();
    GroupBox2->hide();
    GroupBox3->hide();
    switch (page) {
    case apEnter:
        FPage = apEnter;
        GroupBox1->show();
        ButBack->setEnabled(false);
        ButCancel->setEnabled(true);
        ButNext->setEnabled(true);
        // Dropped before the edit is cleared, so the textChanged handler has nothing to do; the
        // mask is brought up to date below, after the boxes are reset.
        filled_in_ = false;
        LabeledEdit1->setText(QString());
        project_.CheckAdminPassword(std::string());
        // Starts from the stored flag, so a box left untouched does not count as a change in
        // Remember.
        CheckBox1->setChecked(project_.DefaultPassFlag());
        CheckBox3->setChecked(false);
        CheckBox2->setChecked(false);
        // This and the next call are made directly because setChecked emits toggled only on a
        // change; with boxes already clear, the echo modes would otherwise not be set.
        UpdatePasswordMask();
        CheckBox2Click();
        LabeledEdit1->setFocus();
        break;
    case apResult: {
        FPage = apResult;
        GroupBox2->show();
        ButBack->setEnabled(true);
        // Comes before AdminMode is read, so that Next reflects the mode after this attempt. The
        // message and the change button follow the returned result instead.
        const bool right = project_.CheckAdminPassword(ToUtf8(LabeledEdit1->text()));
        ButNext->setEnabled(project_.AdminMode());
        ShowResult(right);
        // Runs only after a right password, so a mistyped one never replaces the remembered one.
        if (right) Remember();
        break;
    }
    case apChange:
        FPage = apChange;
        GroupBox3->show();
        LabeledEdit2->setText(QString());
        LabeledEdit3->setText(QString());
        // Set by hand: clearing edits that are already empty emits no textChanged, so OnChangePass
        // might not run.
        Button3->setEnabled(false);
        // Cancel stays off for this page; Back leads to the entry page, which turns it on again.
        ButCancel->setEnabled(false);
        break;
    case apDone:
        FPage = apDone;
        // Ends exec() with Accepted. No page is visible at this point, since all three were hidden
        // above.
        accept();
        break;
    default:
        SetPage(apEnter);
        break;
    }
}

void TfrmRegistration::ShowResult(bool right) {
    // Works on a copy of the label's palette, so only the text colour changes: blue for right, red
    // for wrong.
    QPalette palette = Label2->palette();
    palette.setColor(QPalette::WindowText, right ? QColor(0, 0, 255) : QColor(255, 0, 0));
    Label2->setPalette(palette);
    Label2->setText(right ? kRightPassword : kWrongPassword);
    ButChangePass->setVisible(right);
}

void TfrmRegistration::Remember() {
    const bool remember = CheckBox1->isChecked();
    // With the box clear, the default password takes the place of whatever was remembered.
    const std::string pass = remember ? ToUtf8(LabeledEdit1->text()) : DefaultPassword();
    // A changed remembered password must reach the file as well, or the next
    // start would fill in one that no longer works.
    const bool changed = remember != project_.DefaultPassFlag() ||
                         (remember && pass != project_.DefaultPass());
    // Stored only after the comparison above, which needs the old values. Both are written every
    // time, but the project is marked modified only when something changed.
    project_.SetDefaultPass(pass);
    project_.SetDefaultPassFlag(remember);
    if (!changed) return;
    try {
        // A failure is shown and goes no further, so the result page stays open after a right
        // password.
        project_.SetModified(true);
    } catch (...) {
        ShowException(this, std::current_exception());
    }
}

// From the result page Next closes the dialog and jumps over the change page, which has its own
// button. Elsewhere it adds one, so the numeric order of the page constants is part of the
// behaviour.
void TfrmRegistration::ButNextClick() {
    if (FPage == apResult) {
        SetPage(apDone);
    } else {
        SetPage(FPage + 1);
    }
}

// The change page goes back to the entry page. Entering the result page instead would check the
// text still in LabeledEdit1, which may be the password that was just replaced.
void TfrmRegistration::ButBackClick() {
    if (FPage == apChange) {
        SetPage(apEnter);
    } else {
        SetPage(FPage - 1);
    }
}

void TfrmRegistration::ButChangePassClick() { SetPage(apChange); }

void TfrmRegistration::Button1Click() {
    std::string pass = DefaultPassword();
    // The remembered password is used only when the box is ticked and one is stored; otherwise the
    // default stays.
    if (CheckBox1->isChecked() && !project_.DefaultPass().empty()) pass = project_.DefaultPass();
    // The flag goes up and the show box is cleared before the text arrives, so the filled-in
    // password is not displayed in plain.
    filled_in_ = true;
    CheckBox3->setChecked(false);
    LabeledEdit1->setText(FromUtf8(pass));
    UpdatePasswordMask();
}

void TfrmRegistration::Button3Click() {
    // A mismatch changes nothing and leaves the page open with both edits as typed, ready for
    // another try.
    if (!project_.MatchAdminPassword(ToUtf8(LabeledEdit2->text()))) {
        MessageBoxes::Current().Error(this, kWrongOldPassword, kBoxCaption);
        return;
    }
    try {
        // Kept in code page 1251, where another character would stand in.
        CheckCp1251(LabeledEdit3->text());
        // The password is set before the project is marked modified, and success is reported only
        // after both calls have returned.
        project_.SetAdminPassword(ToUtf8(LabeledEdit3->text()));
        project_.SetModified(true);
    } catch (...) {
        ShowException(this, std::current_exception());
        return;
    }
    // The page stays open afterwards; the operator leaves it with Next or Back.
    MessageBoxes::Current().Information(this, kPasswordChanged, kBoxCaption);
}

// Reads the box instead of taking the new state as an argument, so SetPage can call it without a
// signal.
void TfrmRegistration::CheckBox2Click() {
    const QLineEdit::EchoMode mode = CheckBox2->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    LabeledEdit2->setEchoMode(mode);
    LabeledEdit3->setEchoMode(mode);
}

void TfrmRegistration::CheckBox3Click() { UpdatePasswordMask(); }

// The one place that decides the echo mode of the entry edit after construction. While filled_in_
// is set, the show box is cleared and disabled. Clearing it emits toggled, which leads back here
// once; that pass finds the box clear and goes no deeper.
void TfrmRegistration::UpdatePasswordMask() {
    if (filled_in_ && CheckBox3->isChecked()) CheckBox3->setChecked(false);
    CheckBox3->setEnabled(!filled_in_);
    LabeledEdit1->setEchoMode(CheckBox3->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

// Tests only the mode and the lengths; whether the old password matches is found out on the click.
// Lengths of 5 and 8 keep the button off, 6 and 8 turn it on.
void TfrmRegistration::OnChangePass() {
    Button3->setEnabled(project_.AdminMode() && LabeledEdit2->text().size() >= 6 &&
                        LabeledEdit3->text().size() >= 6);
}

void TfrmRegistration::FormShow() {
    // The parent may be a child widget, so the icon comes from its top-level window; without a
    // parent the application's icon is used.
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QIcon icon = owner != nullptr ? owner->windowIcon() : QApplication::windowIcon();
    Image1->setPixmap(icon.pixmap(32, 32));
}

// The icon is fetched at each show and not in the constructor, so a window icon set later is still
// picked up.
void TfrmRegistration::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// QDialog sends both accept and reject through here, so this covers success, Cancel and closing
// the window. The base call comes last, so the edits are empty before exec() returns.
void TfrmRegistration::done(int result) {
    // No password stays behind in a hidden dialog.
    filled_in_ = false;
    LabeledEdit1->setText(QString());
    LabeledEdit2->setText(QString());
    LabeledEdit3->setText(QString());
    QDialog::done(result);
}

}  // namespace orvalis
