/*
 * Checks how serial settings in DCB form become termios flags, first as a plain conversion on a
 * struct in memory and then through an open port on a pseudo-terminal. The conversion changes a
 * termios in place and separately reports what termios cannot hold: the wanted DTR and RTS states
 * and whether the baud rate needs special handling. Tests of the flags start from deliberately
 * cooked settings, so a bit the mapping forgets to clear shows up. Settings that cannot be
 * expressed must be refused without touching the struct or the line.
 */
#include "platform/serial_termios.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/serial_port.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/serial_dcb.h"

namespace orvalis {
namespace {

using test::DefaultDcb;

// A starting point with translation, echo, line editing, signals, parity and hardware flow control
// switched on, the opposite of the raw line wanted. Mapping onto a zeroed struct would pass even
// if nothing were ever cleared.
termios Cooked() {
    termios t{};
    t.c_iflag = ICRNL | IXON | ISTRIP | INLCR;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | CRTSCTS;
    t.c_cc[VMIN] = 1;
    return t;
}

TEST(SerialTermios, DefaultsGiveARawEightNoneOneLine) {
    termios t = Cooked();
    TermiosMapping m;
    ASSERT_TRUE(MapDcbToTermios(DefaultDcb(), t, m));
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_FALSE(m.CustomBaud);
    // The size is a field of several bits, so it is compared under the CSIZE mask. The cast
    // matches the unsigned flag type.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL keeps the terminal from depending on the carrier line, CREAD enables the receiver,
    // and HUPCL drops the modem lines at the last close.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
    // Nothing translated, nothing swallowed: no XON/XOFF, no CR/LF mapping.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0 a read() on the terminal returns at once with whatever is there,
    // so the waiting for serial time-outs has to be done outside the terminal driver.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(m.Lines.Dtr, LineControl::Raise);
    EXPECT_EQ(m.Lines.Rts, LineControl::Lower);  // RTS control "disable"
}

TEST(SerialTermios, EachSettingMapsOntoItsTermiosForm) {
    struct Case {
        const char* name;
        void (*change)(SerialDcb&);
        // Each mask picks the bits a case cares about and the value beside it is what they must
        // equal. A mask of 0 with a value of 0 checks nothing in that word.
        tcflag_t cflagMask, cflag;
        tcflag_t iflagMask, iflag;
        LineControl dtr, rts;
    };
    // In the space parity row, for example, the mask covers PARENB, PARODD and CMSPAR but the
    // value lacks PARODD, so that bit must be clear. Both 1.5 and 2 stop bits expect CSTOPB, the
    // one flag termios has for more than one. RTS handshake expects Leave, since CRTSCTS hands
    // that line to the driver. The DTR rows clear or replace flags because OR alone cannot remove
    // bits already set in that field.
    const Case cases[] = {
        {"odd parity", [](SerialDcb& d) { d.Parity = kOddParity; }, PARENB | PARODD | CMSPAR, PARENB | PARODD, INPCK, 0,
         LineControl::Raise, LineControl::Lower},
        {"even parity", [](SerialDcb& d) { d.Parity = kEvenParity; }, PARENB | PARODD | CMSPAR, PARENB, INPCK, 0,
         LineControl::Raise, LineControl::Lower},
        {"mark parity", [](SerialDcb& d) { d.Parity = kMarkParity; }, PARENB | PARODD | CMSPAR,
         PARENB | PARODD | CMSPAR, 0, 0, LineControl::Raise, LineControl::Lower},
        {"space parity", [](SerialDcb& d) { d.Parity = kSpaceParity; }, PARENB | PARODD | CMSPAR, PARENB | CMSPAR, 0,
         0, LineControl::Raise, LineControl::Lower},
        {"parity check", [](SerialDcb& d) { d.Parity = kEvenParity, d.Flags |= kDcbParity; }, PARENB, PARENB, INPCK,
         INPCK, LineControl::Raise, LineControl::Lower},
        {"7 bits", [](SerialDcb& d) { d.ByteSize = 7; }, CSIZE, CS7, 0, 0, LineControl::Raise, LineControl::Lower},
        {"6 bits", [](SerialDcb& d) { d.ByteSize = 6; }, CSIZE, CS6, 0, 0, LineControl::Raise, LineControl::Lower},
        {"5 bits", [](SerialDcb& d) { d.ByteSize = 5; }, CSIZE, CS5, 0, 0, LineControl::Raise, LineControl::Lower},
        {"1.5 stop bits", [](SerialDcb& d) { d.StopBits = kOne5StopBits; }, CSTOPB, CSTOPB, 0, 0, LineControl::Raise,
         LineControl::Lower},
        {"2 stop bits", [](SerialDcb& d) { d.StopBits = kTwoStopBits; }, CSTOPB, CSTOPB, 0, 0, LineControl::Raise,
         LineControl::Lower},
        {"CTS flow", [](SerialDcb& d) { d.Flags |= kDcbOutxCtsFlow; }, CRTSCTS, CRTSCTS, 0, 0, LineControl::Raise,
         LineControl::Lower},
        {"RTS handshake", [](SerialDcb& d) { d.Flags |= kRtsControlHandshake << kDcbRtsControlShift; }, CRTSCTS,
         CRTSCTS, 0, 0, LineControl::Raise, LineControl::Leave},
        {"RTS enable (modem)", [](SerialDcb& d) { d.Flags |= kRtsControlEnable << kDcbRtsControlShift; }, CRTSCTS, 0,
         0, 0, LineControl::Raise, LineControl::Raise},
        {"RTS toggle", [](SerialDcb& d) { d.Flags |= kRtsControlToggle << kDcbRtsControlShift; }, CRTSCTS, 0, 0, 0,
         LineControl::Raise, LineControl::Raise},
        {"DTR disable", [](SerialDcb& d) { d.Flags &= ~(3u << kDcbDtrControlShift); }, 0, 0, 0, 0, LineControl::Lower,
         LineControl::Lower},
        {"DTR handshake", [](SerialDcb& d) { d.Flags = kDcbBinary | (kDtrControlHandshake << kDcbDtrControlShift); },
         0, 0, 0, 0, LineControl::Raise, LineControl::Lower},
        {"XON/XOFF out", [](SerialDcb& d) { d.Flags |= kDcbOutX; }, 0, 0, IXON | IXOFF, IXON, LineControl::Raise,
         LineControl::Lower},
        {"XON/XOFF in", [](SerialDcb& d) { d.Flags |= kDcbInX; }, 0, 0, IXON | IXOFF, IXOFF, LineControl::Raise,
         LineControl::Lower},
    };
    for (const Case& c : cases) {
        // Settings and termios are built afresh for each case, so no change leaks into the next
        // one.
        SerialDcb dcb = DefaultDcb();
        c.change(dcb);
        termios t = Cooked();
        TermiosMapping m;
        ASSERT_TRUE(MapDcbToTermios(dcb, t, m)) << c.name;
        EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflag) << c.name;
        EXPECT_EQ(t.c_iflag & c.iflagMask, c.iflag) << c.name;
        EXPECT_EQ(m.Lines.Dtr, c.dtr) << c.name;
        EXPECT_EQ(m.Lines.Rts, c.rts) << c.name;
        // Holds for every row, CTS and RTS flow control included: no setting may make the line
        // depend on carrier.
        EXPECT_EQ(t.c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL)) << c.name;
    }
}

TEST(SerialTermios, FlowControlCharactersAndBaudRates) {
    SerialDcb dcb = DefaultDcb();
    // Neither value is the customary XON or XOFF code, and the struct starts zeroed, so the
    // characters found in it must have come from these two fields.
    dcb.XonChar = 0x21;
    dcb.XoffChar = 0x23;
    termios t{};
    TermiosMapping m;
    ASSERT_TRUE(MapDcbToTermios(dcb, t, m));
    EXPECT_EQ(t.c_cc[VSTART], 0x21);
    EXPECT_EQ(t.c_cc[VSTOP], 0x23);

    const std::pair<std::uint32_t, speed_t> standard[] = {
        {300, B300}, {1200, B1200}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (auto [rate, speed] : standard) {
        dcb.BaudRate = rate;
        ASSERT_TRUE(MapDcbToTermios(dcb, t, m));
        EXPECT_EQ(cfgetospeed(&t), speed) << rate;
        EXPECT_FALSE(m.CustomBaud) << rate;
    }
    // Linux termios has no B constant for these rates. The mapping still succeeds, but the flag
    // tells the caller that the speed has to be set in another way.
    for (std::uint32_t rate : {14400u, 28800u, 56000u, 128000u, 256000u}) {
        dcb.BaudRate = rate;
        ASSERT_TRUE(MapDcbToTermios(dcb, t, m));
        EXPECT_TRUE(m.CustomBaud) << rate;
    }
}

TEST(SerialTermios, SettingsWithoutATermiosFormAreRefusedUnchanged) {
    struct Case {
        const char* name;
        void (*change)(SerialDcb&);
    };
    // Each case spoils one field of otherwise valid settings. Sizes 4 and 9 lie just outside the
    // accepted 5 to 8.
    const Case cases[] = {
        {"baud 0", [](SerialDcb& d) { d.BaudRate = 0; }},   {"4 bits", [](SerialDcb& d) { d.ByteSize = 4; }},
        {"9 bits", [](SerialDcb& d) { d.ByteSize = 9; }},   {"parity 5", [](SerialDcb& d) { d.Parity = 5; }},
        {"stop bits 3", [](SerialDcb& d) { d.StopBits = 3; }},
    };
    for (const Case& c : cases) {
        SerialDcb dcb = DefaultDcb();
        c.change(dcb);
        termios t = Cooked();
        // The copy lets the comparison cover the whole struct, speeds and control characters
        // included. A mapping that wrote some fields before it noticed the bad one would fail
        // here.
        termios before = t;
        TermiosMapping m;
        EXPECT_FALSE(MapDcbToTermios(dcb, t, m)) << c.name;
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << c.name;
    }
}

// The mapping as the driver ends up holding it, read back from the terminal.
TEST(SerialTermios, AppliedSettingsReachThePseudoTerminal) {
    test::PseudoTerminal pty;
    ComPortResolver resolver;
    resolver.Map(41, pty.SlavePath());
    auto port = CreateTerminalSerialPort(resolver);
    ASSERT_TRUE(port->Open(41));

    SerialDcb dcb = DefaultDcb();
    // A pseudo-terminal keeps 8 bits without parity whatever it is told, so
    // the read-back covers the settings it does keep.
    dcb.BaudRate = 19200;
    dcb.StopBits = kTwoStopBits;
    dcb.Flags |= kDcbOutX | kDcbInX;
    ASSERT_TRUE(port->SetState(dcb));
    termios t{};
    // Terminal settings belong to the device and not to a descriptor, so what the port applied can
    // be read back through this separate one.
    const int probe = pty.SlaveFd();
    ASSERT_EQ(::tcgetattr(probe, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL), static_cast<tcflag_t>(CS8 | CSTOPB | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);

    dcb.BaudRate = 56000;  // a rate of the console's list without a speed constant
    ASSERT_TRUE(port->SetState(dcb));
    std::uint32_t rate = 0;
    // The rate is asked for as a number, because the speed constants cfgetospeed() returns have
    // none for 56000.
    ASSERT_TRUE(GetTerminalBaudRate(probe, rate));
    EXPECT_EQ(rate, 56000u);

    // Only the size is bad and the rate is still 56000, so the terminal must report the same rate
    // after the refusal as before.
    dcb.ByteSize = 9;  // refused: the line keeps its settings
    EXPECT_FALSE(port->SetState(dcb));
    ASSERT_EQ(::tcgetattr(probe, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    ASSERT_TRUE(GetTerminalBaudRate(probe, rate));
    EXPECT_EQ(rate, 56000u);
}

}  // namespace
}  // namespace orvalis
