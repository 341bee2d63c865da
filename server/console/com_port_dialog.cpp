/*
 * Edits one port's serial settings, held in the Net* fields, through a modal dialog. The fields
 * are set by the caller or by LoadPortSettings; Execute copies them into the controls, and
 * ButOkClick reads the controls back once the system time-out has passed its limit.
 * StorePortSettings then writes the fields into a port's settings. The textChanged handlers
 * replace unusable numbers as soon as they appear, whether typed or filled in by FormShow.
 */
#include "server/console/com_port_dialog.h"

#include "platform/serial_settings.h"
#include "server/console/dialog_helpers.h"
#include "server/console/message_boxes.h"
#include "server/engine/com_port_settings.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvalis {
namespace {

constexpr int kPortCount = 256;
// FormShow looks the current rate up by exact text, so an entry must be spelled as QString::number
// writes it: plain digits without separators.
const char* const kBaudRates[] = {"300",   "600",   "1200",  "2400",   "4800",   "9600",  "19200",
                                  "28800", "38400", "56000", "57600", "115200", "128000", "256000"};

// The parameter indexes of the port settings.
constexpr int kPortParam = 0;
constexpr int kBaudRateParam = 1;
constexpr int kParityParam = 2;
constexpr int kAnswerParam = 5;
constexpr int kIntervalParam = 6;
constexpr int kWriteMultiplierParam = 7;

// Longer read time-outs would block the modem console for minutes at every
// command.
constexpr std::int32_t kMaxSystemTime = 60000;

// A negative number is no count of ms nor a rate: it reads as no number.
bool ParseCount(const QString& text, std::int32_t& value) {
    // The parse comes first because value means something only after it succeeds. A negative
    // number may remain in value on failure, so callers must go by the result.
    return ParseWholeNumber(text, value) && value >= 0;
}

// With a fallback of 30, "-5" gives 30 while "0" gives 0.
std::int32_t CountOr(const QString& text, std::int32_t fallback) {
    std::int32_t value = 0;
    return ParseCount(text, value) ? value : fallback;
}

// setText emits textChanged, so a handler that rewrites its own edit is entered again before
// setText returns. This ends because each handler accepts its own replacement text.
void Rewrite(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

}  // namespace

TfrmNetParameters::TfrmNetParameters(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmNetParameters"));
    setWindowTitle(QStringLiteral("Параметры связи"));
    auto* main = new QVBoxLayout(this);

    MainBox = new QGroupBox(QStringLiteral("Основные"), this);
    MainBox->setObjectName(QStringLiteral("MainBox"));
    auto* basics = new QFormLayout(MainBox);
    PortLabel = new QLabel(QStringLiteral("Порт"), MainBox);
    PortLabel->setObjectName(QStringLiteral("PortLabel"));
    PortBox = new QComboBox(MainBox);
    PortBox->setObjectName(QStringLiteral("PortBox"));
    // Port n sits at index n - 1; FormShow and ButOkClick both rely on this offset.
    for (int n = 1; n <= kPortCount; ++n) PortBox->addItem(QStringLiteral("COM%1").arg(n));
    basics->addRow(PortLabel, PortBox);
    BaudRateLabel = new QLabel(QStringLiteral("Скорость"), MainBox);
    BaudRateLabel->setObjectName(QStringLiteral("BaudRateLabel"));
    BaudRateBox = new QComboBox(MainBox);
    BaudRateBox->setObjectName(QStringLiteral("BaudRateBox"));
    BaudRateBox->setEditable(true);
    // A typed rate is used as entered but does not join the list.
    BaudRateBox->setInsertPolicy(QComboBox::NoInsert);
    for (const char* rate : kBaudRates) BaudRateBox->addItem(QString::fromLatin1(rate));
    basics->addRow(BaudRateLabel, BaudRateBox);
    ParityLabel = new QLabel(QStringLiteral("Паритет"), MainBox);
    ParityLabel->setObjectName(QStringLiteral("ParityLabel"));
    ParityBox = new QComboBox(MainBox);
    ParityBox->setObjectName(QStringLiteral("ParityBox"));
    // The item index is itself the NetParity value, so the order of these items must not change.
    ParityBox->addItem(QStringLiteral("Нет"));
    ParityBox->addItem(QStringLiteral("Нечет"));
    basics->addRow(ParityLabel, ParityBox);
    main->addWidget(MainBox);

    ExtraBox = new QGroupBox(QStringLiteral("Дополнительные"), this);
    ExtraBox->setObjectName(QStringLiteral("ExtraBox"));
    auto* extra = new QVBoxLayout(ExtraBox);
    AnswerTimeEdit = AddLabeledEdit(ExtraBox, extra, "AnswerTimeEdit",
                                    QStringLiteral("Время ожидания ответа(ms)"), &AnswerTimeEditLabel);
    SystemTimeEdit = AddLabeledEdit(ExtraBox, extra, "SystemTimeEdit",
                                    QStringLiteral("Системный TimeOut (ms)"), &SystemTimeEditLabel);
    MultipleEdit = AddLabeledEdit(ExtraBox, extra, "MultipleEdit",
                                  QStringLiteral("Множитель TimeOut (0..255)"), &MultipleEditLabel);
    main->addWidget(ExtraBox);

    NetAdrGroupBox = new QGroupBox(QStringLiteral("Сетевой адрес счётчика"), this);
    NetAdrGroupBox->setObjectName(QStringLiteral("NetAdrGroupBox"));
    auto* address = new QVBoxLayout(NetAdrGroupBox);
    NetAdrEdit = new QLineEdit(NetAdrGroupBox);
    NetAdrEdit->setObjectName(QStringLiteral("NetAdrEdit"));
    address->addWidget(NetAdrEdit);
    main->addWidget(NetAdrGroupBox);

    AddApplyCancelRow(this, main, ButOk, "ButOk", ButCancel, "ButCancel", QStringLiteral("Закрыть"));
    MakeFixedDialog(*this);

    // ButOk is null until AddApplyCancelRow has made the button, so its binding has to follow that
    // call.
    Bind(ButOk, &QPushButton::clicked, this, &TfrmNetParameters::ButOkClick);
    Bind(AnswerTimeEdit, &QLineEdit::textChanged, this, &TfrmNetParameters::AnswerTimeEditChange);
    Bind(SystemTimeEdit, &QLineEdit::textChanged, this, &TfrmNetParameters::SystemTimeEditChange);
    Bind(MultipleEdit, &QLineEdit::textChanged, this, &TfrmNetParameters::MultipleEditChange);
}

int TfrmNetParameters::Execute() {
    FormShow();
    CenterDialog(*this, parentWidget());
    return exec();
}

// Nothing here shows these controls again, so the change lasts for the life of the dialog. The
// hidden edits are still filled and read back, which carries NetMultiple and NetAdr through an
// accepted show.
void TfrmNetParameters::PrepareForModem() {
    MultipleEdit->hide();
    MultipleEditLabel->hide();
    NetAdrGroupBox->hide();
}

// The fields are signed: an interval of 0xFFFFFFFF arrives as -1, which the system time-out edit
// then turns into 1.
void TfrmNetParameters::LoadPortSettings(const TRS485Info& settings) {
    NetPort = static_cast<std::int32_t>(settings.GetParam(kPortParam));
    NetBaudRate = static_cast<std::int32_t>(settings.GetParam(kBaudRateParam));
    NetParity = static_cast<std::int32_t>(settings.GetParam(kParityParam));
    NetAnswerTime = static_cast<std::int32_t>(settings.GetParam(kAnswerParam));
    NetSystemTime = static_cast<std::int32_t>(settings.GetParam(kIntervalParam));
    NetMultiple = static_cast<std::int32_t>(settings.GetParam(kWriteMultiplierParam));
}

void TfrmNetParameters::StorePortSettings(TRS485Info& settings) const {
    // A port or parity the dialog could not show is kept, not replaced by a
    // value no port has.
    if (NetPort > 0) settings.SetParam(kPortParam, static_cast<std::uint32_t>(NetPort));
    settings.SetParam(kBaudRateParam, static_cast<std::uint32_t>(NetBaudRate));
    if (NetParity >= 0) settings.SetParam(kParityParam, static_cast<std::uint32_t>(NetParity));
    settings.SetParam(kAnswerParam, 0);
    settings.SetParam(kIntervalParam, static_cast<std::uint32_t>(NetSystemTime));
    settings.SetParam(kWriteMultiplierParam, static_cast<std::uint32_t>(NetMultiple));
    settings.SetDcbField(kDcbRtsControlShift, kRtsControlEnable);
}

void TfrmNetParameters::FormShow() {
    // Port 3 selects index 2. A number outside 1..256 selects nothing, and index -1 comes back
    // from ButOkClick as NetPort 0, which StorePortSettings leaves out.
    PortBox->setCurrentIndex(NetPort >= 1 && NetPort <= kPortCount ? NetPort - 1 : -1);
    const int rate = BaudRateBox->findText(QString::number(NetBaudRate), Qt::MatchExactly);
    BaudRateBox->setCurrentIndex(rate);
    // The dialog is reused, so the editable box could otherwise keep text from an earlier show.
    if (rate < 0) BaudRateBox->setEditText(QString());
    // A parity of 2 has no item: it selects -1, is read back as -1, and StorePortSettings then
    // keeps the port's own parity.
    ParityBox->setCurrentIndex(NetParity >= 0 && NetParity < ParityBox->count() ? NetParity : -1);
    // Filling the edits runs the change handlers too: a system time-out of 0 is shown as 30 and a
    // multiplier of 300 as 0, and accepting the dialog takes the shown numbers.
    AnswerTimeEdit->setText(QString::number(NetAnswerTime));
    SystemTimeEdit->setText(QString::number(NetSystemTime));
    MultipleEdit->setText(QString::number(NetMultiple));
    NetAdrEdit->setText(QString::number(NetAdr));
}

void TfrmNetParameters::ButOkClick() {
    // This is checked before any field is written, so a refused time-out leaves all the values as
    // they were and the dialog open. 60000 passes, 60001 is refused.
    const std::int32_t systemTime = CountOr(SystemTimeEdit->text(), 30);
    if (systemTime > kMaxSystemTime) {
        MessageBoxes::Current().Error(
            this, QStringLiteral("Системный TimeOut не может быть больше %1 мс").arg(kMaxSystemTime));
        return;
    }
    NetPort = PortBox->currentIndex() + 1;
    NetBaudRate = CountOr(BaudRateBox->currentText(), 9600);
    NetParity = ParityBox->currentIndex();
    NetAnswerTime = NumberOr(AnswerTimeEdit->text(), 150);
    NetSystemTime = systemTime;
    NetAdr = NumberOr(NetAdrEdit->text(), 0);
    NetMultiple = NumberOr(MultipleEdit->text(), 0);
    accept();
}

void TfrmNetParameters::AnswerTimeEditChange() {
    std::int32_t value = 0;
    if (!ParseWholeNumber(AnswerTimeEdit->text(), value)) Rewrite(AnswerTimeEdit, QStringLiteral("150"));
}

// Zero becomes 30, while a negative number or text that is no number becomes 1. The upper limit is
// left to ButOkClick.
void TfrmNetParameters::SystemTimeEditChange() {
    std::int32_t value = 0;
    if (!ParseCount(SystemTimeEdit->text(), value)) {
        Rewrite(SystemTimeEdit, QStringLiteral("1"));
    } else if (value == 0) {
        Rewrite(SystemTimeEdit, QStringLiteral("30"));
    }
}

// 255 stays, 256 and -1 become 0.
void TfrmNetParameters::MultipleEditChange() {
    std::int32_t value = 0;
    if (!ParseWholeNumber(MultipleEdit->text(), value) || value < 0 || value > 255) {
        Rewrite(MultipleEdit, QStringLiteral("0"));
    }
}

}  // namespace orvalis
