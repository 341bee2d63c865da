#pragma once

#include <cstdint>

namespace orvalis {

// Line settings of a serial port in the layout project files store them in
// (the Windows DCB). Only BaudRate, Flags, ByteSize, Parity, StopBits and the
// flow-control characters and limits mean anything on this platform.
struct SerialDcb {
    std::uint32_t DCBlength = 28;
    std::uint32_t BaudRate = 0;
    std::uint32_t Flags = 0;  // kDcb* bits and fields below
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;    // kNoParity..kSpaceParity
    std::uint8_t StopBits = 0;  // kOneStopBit..kTwoStopBits
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;
};

// Bits of SerialDcb::Flags.
inline constexpr std::uint32_t kDcbBinary = 1u << 0;
inline constexpr std::uint32_t kDcbParity = 1u << 1;        // check parity of input
inline constexpr std::uint32_t kDcbOutxCtsFlow = 1u << 2;   // CTS gates output
inline constexpr std::uint32_t kDcbOutxDsrFlow = 1u << 3;
inline constexpr unsigned kDcbDtrControlShift = 4;          // two bits
inline constexpr std::uint32_t kDcbDsrSensitivity = 1u << 6;
inline constexpr std::uint32_t kDcbTxContinueOnXoff = 1u << 7;
inline constexpr std::uint32_t kDcbOutX = 1u << 8;          // XON/XOFF on output
inline constexpr std::uint32_t kDcbInX = 1u << 9;           // XON/XOFF on input
inline constexpr std::uint32_t kDcbErrorChar = 1u << 10;
inline constexpr std::uint32_t kDcbNull = 1u << 11;
inline constexpr unsigned kDcbRtsControlShift = 12;         // two bits
inline constexpr std::uint32_t kDcbAbortOnError = 1u << 14;

// Values of the DTR and RTS control fields.
inline constexpr unsigned kDtrControlDisable = 0;
inline constexpr unsigned kDtrControlEnable = 1;
inline constexpr unsigned kDtrControlHandshake = 2;
inline constexpr unsigned kRtsControlDisable = 0;
inline constexpr unsigned kRtsControlEnable = 1;
inline constexpr unsigned kRtsControlHandshake = 2;
inline constexpr unsigned kRtsControlToggle = 3;

inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;

inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;

inline constexpr unsigned DcbField(std::uint32_t flags, unsigned shift) { return (flags >> shift) & 3u; }

// Read and write time-outs in milliseconds, with the meaning project files
// give them (the Windows COMMTIMEOUTS):
//  - a read of n bytes returns after at most
//    ReadTotalTimeoutMultiplier * n + ReadTotalTimeoutConstant ms (no bound
//    when both are 0) with what has come;
//  - once one byte has come, a gap longer than ReadIntervalTimeout ends the
//    read (0: no gap limit);
//  - ReadIntervalTimeout = kMaxTimeout with both totals 0: return at once
//    with whatever is buffered;
//  - a write of n bytes is bounded by
//    WriteTotalTimeoutMultiplier * n + WriteTotalTimeoutConstant ms (no bound
//    when both are 0).
struct SerialTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr std::uint32_t kMaxTimeout = 0xFFFFFFFFu;

// SerialPort::Purge flags.
inline constexpr unsigned kPurgeTxAbort = 0x1;
inline constexpr unsigned kPurgeRxAbort = 0x2;
inline constexpr unsigned kPurgeTxClear = 0x4;
inline constexpr unsigned kPurgeRxClear = 0x8;
inline constexpr unsigned kPurgeAll = 0xF;

// Modem status bits (SerialPort::ModemStatus).
inline constexpr std::uint32_t kMsCtsOn = 0x10;
inline constexpr std::uint32_t kMsDsrOn = 0x20;
inline constexpr std::uint32_t kMsRingOn = 0x40;
inline constexpr std::uint32_t kMsRlsdOn = 0x80;  // carrier detect (DCD)

// Event mask bits (SerialPort::SetMask): the carrier line changed.
inline constexpr std::uint32_t kEvRlsd = 0x20;

}  // namespace orvalis
