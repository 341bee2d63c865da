#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvalis {

class TRS485Info;

// Edits the serial settings of one COM port: port number, baud rate,
// parity, the answer wait and the system time-out, a time-out multiplier
// and a meter network address. The caller sets the seven values, hides
// what it does not use, shows the dialog and takes the values back after
// Accepted.
//
// Created once with the program; main thread only.
class TfrmNetParameters : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNetParameters(QWidget* parent = nullptr);

    // The values exchanged with the caller.
    std::int32_t NetPort = 1;         // COM port number 1..256
    std::int32_t NetBaudRate = 9600;  // baud rate
    std::int32_t NetParity = 0;       // 0 none, 1 odd
    std::int32_t NetAnswerTime = 150; // answer wait, ms
    std::int32_t NetSystemTime = 30;  // system time-out, ms
    std::int32_t NetMultiple = 0;     // time-out multiplier 0..255
    std::int32_t NetAdr = 0;          // meter network address

    // Fills the controls from the values and shows the dialog modally;
    // Accepted after "Применить" (the values then hold what was chosen),
    // Rejected after "Закрыть" or the close box (the values untouched).
    int Execute();

    // For a modem: the multiplier field and the meter-address box hidden.
    void PrepareForModem();
    // The values from a modem's port settings: port number, baud rate,
    // parity, ReadTotalTimeoutConstant, ReadIntervalTimeout and
    // WriteTotalTimeoutMultiplier.
    void LoadPortSettings(const TRS485Info& settings);
    // The values into a modem's port settings, as the modem console stores
    // them: port, baud rate and parity; ReadTotalTimeoutConstant 0;
    // ReadIntervalTimeout from NetSystemTime; WriteTotalTimeoutMultiplier
    // from NetMultiple; RTS control enabled. A port or parity that was not
    // chosen (0, -1) leaves that setting as it was. The port should be closed
    // while this runs.
    void StorePortSettings(TRS485Info& settings) const;

    void FormShow();
    void ButOkClick();
    void AnswerTimeEditChange();
    void SystemTimeEditChange();
    void MultipleEditChange();

    QGroupBox* MainBox = nullptr;
    QLabel* PortLabel = nullptr;
    QComboBox* PortBox = nullptr;
    QLabel* BaudRateLabel = nullptr;
    QComboBox* BaudRateBox = nullptr;
    QLabel* ParityLabel = nullptr;
    QComboBox* ParityBox = nullptr;
    QGroupBox* ExtraBox = nullptr;
    QLabel* AnswerTimeEditLabel = nullptr;
    QLineEdit* AnswerTimeEdit = nullptr;
    QLabel* SystemTimeEditLabel = nullptr;
    QLineEdit* SystemTimeEdit = nullptr;
    QLabel* MultipleEditLabel = nullptr;
    QLineEdit* MultipleEdit = nullptr;
    QGroupBox* NetAdrGroupBox = nullptr;
    QLineEdit* NetAdrEdit = nullptr;
    QPushButton* ButOk = nullptr;
    QPushButton* ButCancel = nullptr;
};

}  // namespace orvalis
