// Reading a modem's data through the serial device (one byte per read call,
// an event per byte, the answer ended by the gap) against a plain read loop
// on the same pseudo-terminal: the price of the device's byte-wise reading.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/com_port_resolver.h"
#include "platform/serial_port.h"
#include "server/engine/modbus_device.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kCom = 61;
constexpr std::size_t kBytes = 1 << 20;
constexpr std::size_t kChunk = 2048;

// Feeds `total` bytes in chunks, each written only once the reader has taken
// the one before, so that both readers see the same bursts.
template <class Reader>
double MegabytesPerSecond(orvalis::test::PseudoTerminal& pty, Reader&& readChunk) {
    const std::string chunk(kChunk, 'x');
    const auto start = Clock::now();
    std::size_t done = 0;
    while (done < kBytes) {
        pty.Write(chunk);
        done += readChunk(kChunk);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(done) / seconds / 1e6;
}

}  // namespace

int main() {
    using namespace orvalis;
    test::PseudoTerminal pty;
    ComPortResolver::Instance().Map(kCom, pty.SlavePath());

    // Baseline: the port's own reads, as large as the burst.
    auto port = CreateTerminalSerialPort();
    if (!port->Open(kCom)) return 1;
    SerialTimeouts t;
    t.ReadTotalTimeoutConstant = 1000;
    t.ReadIntervalTimeout = 30;
    port->SetTimeouts(t);
    std::string buffer(kChunk, '\0');
    const double plain = MegabytesPerSecond(pty, [&](std::size_t want) {
        std::size_t got = 0;
        while (got < want) {
            std::size_t n = 0;
            port->Read(buffer.data(), want - got, n);
            got += n;
        }
        return got;
    });
    port->Close();

    TCustomModBusDevice device;
    device.Mode = 4;
    device.LogEnabled = false;  // as during a data call
    device.Info().SetParam(0, kCom);
    device.SetActive(true);
    device.Info().SetParam(5, 1000);
    device.Info().SetParam(6, 30);
    const double viaDevice = MegabytesPerSecond(pty, [&](std::size_t want) {
        std::size_t got = 0;
        while (got < want) {
            device.ReadAnswer(static_cast<std::int32_t>(want - got));
            got += device.Answer().size();
        }
        return got;
    });
    std::printf("%-32s %8.2f MB/s | %-26s %8.2f MB/s | baseline/device %6.1f\n", "device ReadAnswer (byte-wise)",
                viaDevice, "port Read (whole bursts)", plain, plain / viaDevice);
    std::printf("for scale: a 115200 baud line carries 0.0115 MB/s\n");
    return 0;
}
