#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace orvalis {

class TORVProjectFile;
class TfrmPortListForm;

// Edits the settings the project carries for the whole server: the
// external ports, the ports and group for unknown communicators, the saving
// options, the time limits, the refresh period and the sizes of the journal
// and the frame monitor. Changes take effect in memory at once and reach
// the project file at its next save.
//
// The port lists and the group name can be edited only while the server is
// stopped. Each port list change keeps the free-port list apart from it: no
// port is ever both free and in the external or unknown-object list.
//
// Created once with the program; main thread only.
class TfrmParamsServer : public QDialog {
    Q_OBJECT
public:
    // Everything passed must outlive the dialog.
    TfrmParamsServer(TORVProjectFile& project, TfrmPortListForm& portList,
                     QWidget* parent = nullptr);

    // Fills the fields from the current settings and shows the dialog
    // modally; Accepted after "Применить" has applied every field, Rejected
    // after "Отмена" or the close box. A text "Применить" refuses is
    // reported, applies nothing and keeps the dialog open.
    int Execute();

    void FormShow();
    void OptionTreeClick();
    // "Применить".
    void Button1Click();
    // "+" beside the external ports and beside the unknown-object ports.
    void Button3Click();
    void Button4Click();

    QGroupBox* FrameBox = nullptr;
    QTreeWidget* OptionTree = nullptr;
    // The pages, named ExternalPorts, Project, Parameters and LogFrameBox.
    QGroupBox* ExternalPortsBox = nullptr;
    QGroupBox* ProjectBox = nullptr;
    QGroupBox* Parameters = nullptr;
    QGroupBox* LogFrameBox = nullptr;
    QGroupBox* GroupBox1 = nullptr;

    QLabel* LabeledEdit2Label = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;  // external ports
    QPushButton* Button3 = nullptr;
    QLabel* LabeledEdit6Label = nullptr;
    QLineEdit* LabeledEdit6 = nullptr;  // unknown-object ports
    QPushButton* Button4 = nullptr;
    QLabel* LabeledEdit7Label = nullptr;
    QLineEdit* LabeledEdit7 = nullptr;  // unknown-object group path
    QCheckBox* CheckBox2 = nullptr;     // AutoSave
    QCheckBox* CheckBox3 = nullptr;     // History
    QCheckBox* CheckBox4 = nullptr;     // not WriteWithZ
    QCheckBox* CheckBox1 = nullptr;     // TrafficEnabled
    QLabel* LabeledEdit1Label = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;  // ReadTimeOut
    QLabel* LabeledEdit3Label = nullptr;
    QLineEdit* LabeledEdit3 = nullptr;  // RefreshTime
    QLabel* LabeledEdit8Label = nullptr;
    QLineEdit* LabeledEdit8 = nullptr;  // ModemWaitAnswer
    QLabel* LabeledEdit5Label = nullptr;
    QLineEdit* LabeledEdit5 = nullptr;  // MaxLogCount
    QLabel* LabeledEdit4Label = nullptr;
    QLineEdit* LabeledEdit4 = nullptr;  // MaxFrameCount
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Applies every field, or throws before any has changed.
    void Apply();
    // `listName` names the field in a refusal.
    void AddChosenPort(QLineEdit* edit, const QString& listName);

    TORVProjectFile& project_;
    TfrmPortListForm& port_list_;
};

}  // namespace orvalis
