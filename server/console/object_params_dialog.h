#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvalis {

class TORVProjectFile;
class TTreeNodeData;
class TfrmComments;
class TfrmPortListForm;

// Shows and edits one object: name, identifier, channel password, internal
// port and two telephone numbers, with a button to its comment. "Применить"
// checks the port, the identifier and the name first and changes the object
// only when all three pass; then the project is set modified and the dialog
// closes with Accepted. The caller owns the object (a new one is freed by
// the caller after Rejected).
//
// Created once with the program; main thread only.
class TfrmParamsObject : public QDialog {
    Q_OBJECT
public:
    static QString PortTakenMessage(int port);
    // Why a port that is not free may not be given: past the highest of the
    // built-in free ports it is simply outside the free-port list; below it
    // something uses it or it is reserved (PortTakenMessage).
    static QString PortRefusedMessage(int port);
    static QString IdReservedMessage(const QString& holderFullName);
    static const QString kRestartWarning;

    // Everything passed must outlive the dialog.
    TfrmParamsObject(TORVProjectFile& project, TfrmPortListForm& portList,
                     TfrmComments& comments, QWidget* parent = nullptr);

    // Fills the dialog from the object and shows it modally. A name longer
    // than a row shows is not put in its edit line, whose length limit would
    // cut it: the line starts empty, the name shown greyed, and "Применить"
    // with the line left empty keeps the name whole.
    int Execute(TTreeNodeData* object);

    void Button1Click();
    void Button3Click();
    void CheckBox3Click();
    void SpeedButton1Click();

    // Whether the object's port may be changed: it is not active, or it is
    // an unknown object without an internal connection.
    static bool PortEditable(const TTreeNodeData* object);

    QGroupBox* ObjectBox = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QGroupBox* IdentificationBox = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLabel* LabeledEdit4Label = nullptr;
    QLineEdit* LabeledEdit4 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QGroupBox* PhoneBox = nullptr;
    QLabel* LabeledEdit5Label = nullptr;
    QLineEdit* LabeledEdit5 = nullptr;
    QLabel* LabeledEdit6Label = nullptr;
    QLineEdit* LabeledEdit6 = nullptr;
    QLabel* LabeledEdit2Label = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QPushButton* Button3 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    TTreeNodeData* FObject = nullptr;

protected:
    void done(int result) override;

private:
    void FormClose(int result);

    TORVProjectFile& project_;
    TfrmPortListForm& port_list_;
    TfrmComments& comments_;
    bool comment_changed_ = false;
    // The name is longer than a row shows and was not put in the edit line.
    bool long_name_ = false;
};

}  // namespace orvalis
