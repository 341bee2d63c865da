#pragma once

#include "platform/serial_port.h"

namespace orvalis::test {

// A port at 9600 baud, 8 data bits, no parity, binary, DTR on, with the
// usual XON/XOFF characters and limits.
inline SerialDcb DefaultDcb() {
    SerialDcb dcb;
    dcb.BaudRate = 9600;
    dcb.Flags = kDcbBinary | (kDtrControlEnable << kDcbDtrControlShift);
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

}  // namespace orvalis::test
