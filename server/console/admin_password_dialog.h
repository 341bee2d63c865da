#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvalis {

class TORVProjectFile;

// The pages of the administrator password dialog.
enum TAdminPage { apEnter = 0, apResult = 1, apChange = 2, apDone = 3 };

// The administrator password dialog, the only way into administrator mode:
// the operator enters the password, sees whether it was right, may have the
// project remember it and, once logged in, may change it. Opening it leaves
// administrator mode; the mode afterwards is the result of the last check.
//
// Passwords are compared by the project's password record only; a password
// the dialog fills in (the default or the remembered one) is never shown,
// and every password edit is emptied when the dialog closes.
//
// Created once with the program; main thread only.
class TfrmRegistration : public QDialog {
    Q_OBJECT
public:
    // The project must outlive the dialog.
    explicit TfrmRegistration(TORVProjectFile& project, QWidget* parent = nullptr);

    // The modal show: the entry page, then the dialog; Accepted after the
    // last page, Rejected after "Отмена" or the close box.
    int Execute();

    TAdminPage Page() const { return FPage; }
    // The page switch every button goes through; apDone closes the dialog
    // with Accepted, any value outside the four pages means apEnter.
    void SetPage(int page);

    void ButNextClick();
    void ButBackClick();
    void ButChangePassClick();
    // "...": fills the password edit with the remembered or the default
    // password, masked.
    void Button1Click();
    // "Изменить" of the change page.
    void Button3Click();
    void CheckBox2Click();
    void CheckBox3Click();
    void OnChangePass();

    // Page apEnter.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QPushButton* Button1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    // Page apResult.
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* ButChangePass = nullptr;
    // Page apChange.
    QGroupBox* GroupBox3 = nullptr;
    QLabel* LabeledEdit2Label = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QLabel* LabeledEdit3Label = nullptr;
    QLineEdit* LabeledEdit3 = nullptr;
    QPushButton* Button3 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    // Below the pages.
    QPushButton* ButBack = nullptr;
    QPushButton* ButNext = nullptr;
    QPushButton* ButCancel = nullptr;

    // Whether the password edit holds a filled-in password (which the
    // "Показать пароль" box then refuses to show).
    bool HoldsFilledInPassword() const { return filled_in_; }

    static const QString kRightPassword;
    static const QString kWrongPassword;
    static const QString kWrongOldPassword;
    static const QString kPasswordChanged;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void ShowResult(bool right);
    void Remember();
    void UpdatePasswordMask();

    TORVProjectFile& project_;
    TAdminPage FPage = apEnter;
    bool filled_in_ = false;
};

}  // namespace orvalis
