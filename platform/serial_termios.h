#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/serial_settings.h"

namespace orvalis {

// What a DCB asks of a modem control line (DTR or RTS).
enum class LineControl : std::uint8_t { Leave, Raise, Lower };

struct TermiosLines {
    LineControl Dtr = LineControl::Leave;
    LineControl Rts = LineControl::Leave;
};

// Maps line settings onto a raw-mode termios record:
//  - BaudRate: the standard speed constant; any other rate leaves a
//    placeholder speed and sets CustomBaud (SetTerminalBaudRate applies it);
//  - ByteSize 5..8: CS5..CS8;
//  - Parity: none, odd (PARENB|PARODD), even (PARENB), mark and space (with
//    CMSPAR); fParity turns on input parity checking (INPCK);
//  - StopBits: one, or two (CSTOPB) for both one and a half and two;
//  - fOutxCtsFlow or RTS control "handshake": CRTSCTS;
//  - fOutX / fInX: IXON / IXOFF with XonChar and XoffChar as VSTART and VSTOP;
//  - DTR control: disable lowers DTR, enable and handshake raise it;
//  - RTS control: disable lowers RTS, enable and toggle raise it, handshake
//    leaves it to the driver;
//  - always CLOCAL (a dropped carrier never hangs up the line), CREAD,
//    HUPCL, no input or output translation, no echo, VMIN = VTIME = 0.
// The members without a termios form (DSR flow, DSR sensitivity, error and
// null characters, XonLim/XoffLim) are ignored. Returns false and leaves tio
// unchanged when a setting cannot be expressed: baud rate 0, a byte size
// outside 5..8, parity above 4 or stop bits above 2.
struct TermiosMapping {
    TermiosLines Lines;
    bool CustomBaud = false;
};
bool MapDcbToTermios(const SerialDcb& dcb, termios& tio, TermiosMapping& mapping);

// Standard speed constant of a rate, or B0 when the rate has none.
speed_t StandardSpeed(std::uint32_t rate);

// Sets any baud rate on an open terminal through the kernel's arbitrary-rate
// interface. Returns false when the driver refuses it.
bool SetTerminalBaudRate(int fd, std::uint32_t rate);

// The output baud rate of an open terminal in bits per second; false on failure.
bool GetTerminalBaudRate(int fd, std::uint32_t& rate);

}  // namespace orvalis
