/*
 * Turns stored serial line settings into a termios record without touching any device. A request
 * is range-checked first, then built up on a copy of the caller's record, which is replaced only
 * on success. What termios cannot hold goes out through the mapping: the wanted DTR and RTS
 * levels, and whether the rate still has to be set separately.
 */
#include "platform/serial_termios.h"

#include <array>
#include <utility>

namespace orvalis {

namespace {

// The B constants are codes, not necessarily the rates themselves, hence the pairs. The array size
// must match the rows: spare elements would be zero-filled and match rate 0.
constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

LineControl DtrOf(std::uint32_t flags) {
    switch (DcbField(flags, kDcbDtrControlShift)) {
    case kDtrControlDisable: return LineControl::Lower;
    default: return LineControl::Raise;  // enable; handshake has no termios form
    }
}

LineControl RtsOf(std::uint32_t flags) {
    switch (DcbField(flags, kDcbRtsControlShift)) {
    case kRtsControlDisable: return LineControl::Lower;
    case kRtsControlHandshake: return LineControl::Leave;  // CRTSCTS drives it
    default: return LineControl::Raise;                     // enable, toggle
    }
}

}  // namespace

speed_t StandardSpeed(std::uint32_t rate) {
    for (const auto& [bps, speed] : kSpeeds) {
        if (bps == rate) return speed;
    }
    // B0 is in no row of the table, so it can only mean "not found".
    return B0;
}

bool MapDcbToTermios(const SerialDcb& dcb, termios& tio, TermiosMapping& mapping) {
    // The byte size check also guards the kSizes index below: 7 gives index 2, CS7.
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > kSpaceParity ||
        dcb.StopBits > kTwoStopBits) {
        return false;
    }
    termios t = tio;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    // cfmakeraw does not reset all of these, so stop bits or flow control from the caller's old
    // record would otherwise survive.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | HUPCL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
    case kOddParity: t.c_cflag |= PARENB | PARODD; break;
    case kEvenParity: t.c_cflag |= PARENB; break;
    case kMarkParity: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // Depends on the flag alone: with parity selected but the flag clear, parity is still sent but
    // not checked on input.
    if (dcb.Flags & kDcbParity) t.c_iflag |= INPCK;
    if (dcb.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;
    if ((dcb.Flags & kDcbOutxCtsFlow) || DcbField(dcb.Flags, kDcbRtsControlShift) == kRtsControlHandshake) {
        t.c_cflag |= CRTSCTS;
    }
    if (dcb.Flags & kDcbOutX) t.c_iflag |= IXON;
    if (dcb.Flags & kDcbInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // Must follow cfmakeraw, which may set VMIN itself; with both 0 a read returns at once, even
    // with no data.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = StandardSpeed(dcb.BaudRate);
    mapping.CustomBaud = speed == B0;
    // Applying B0 would hang up the line. For example, 250000 has no row, so it gets B38400 and
    // CustomBaud is true.
    if (mapping.CustomBaud) speed = B38400;  // placeholder until SetTerminalBaudRate
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    mapping.Lines.Dtr = DtrOf(dcb.Flags);
    mapping.Lines.Rts = RtsOf(dcb.Flags);
    tio = t;
    return true;
}

}  // namespace orvalis
