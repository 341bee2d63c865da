#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/com_port_resolver.h"
#include "platform/serial_settings.h"

namespace orvalis {

// One serial port used synchronously: blocking reads and writes bounded by the
// port's time-outs (SerialTimeouts), each of which an abort ends at once.
//
// Threads: Open, Close, SetState, SetTimeouts and Setup are called by the
// port's owner one at a time; Read, Write, Purge, ModemStatus and the mask
// calls may run in other threads at the same time (one read and one write at
// a time: further readers or writers wait for their turn). Close and Purge
// with an abort flag end a running Read or Write, which then returns false.
class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    virtual ~SerialPort();

    // Opens COM `port` for exclusive use, in raw mode, with no settings of
    // its own applied yet. Returns false when the port is busy (open here or
    // in another program), missing, not a terminal, or this port is open.
    virtual bool Open(std::uint32_t port) = 0;

    virtual bool IsOpen() const = 0;

    // Ends running reads and writes, drops what is buffered and closes.
    // Nothing happens when the port is closed.
    virtual void Close() = 0;

    // Applies line settings. False (the previous settings stay in force) when
    // the port is closed or a setting is refused.
    virtual bool SetState(const SerialDcb& dcb) = 0;

    // Stores the time-outs of later reads and writes. False when closed.
    virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;

    // Asks for driver buffers of these sizes; the driver keeps its own sizes.
    // False when closed.
    virtual bool Setup(std::size_t inQueue, std::size_t outQueue) = 0;

    // kPurge* flags: the abort flags end a running read or write, the clear
    // flags drop buffered input or output. False when closed.
    virtual bool Purge(unsigned flags) = 0;

    // Reads up to `count` bytes under the time-outs. True with `read` < count
    // when the time-outs expired (also with nothing read); false when the port
    // is closed, the read was aborted or the line failed.
    virtual bool Read(void* buffer, std::size_t count, std::size_t& read) = 0;

    // Writes `count` bytes under the write time-outs (without them, until all
    // are out). True with `written` < count when the time-out expired; false
    // when the port is closed, the write was aborted or the line failed.
    bool Write(const void* buffer, std::size_t count, std::size_t& written) {
        return WriteWithin(buffer, count, written, -1);
    }

    // Write, also ending with true and `written` < count once `milliseconds`
    // (not -1) have passed, when that comes before the write time-outs: a
    // slice of a longer write, whose caller looks at its own reasons to stop
    // between slices. A limit of 0 still writes what the line takes at once.
    virtual bool WriteWithin(const void* buffer, std::size_t count, std::size_t& written, int milliseconds) = 0;

    // The modem status lines as kMs* bits; false when closed or unreadable.
    virtual bool ModemStatus(std::uint32_t& status) = 0;

    // The event mask (kEv* bits); 0 after every opening. False when closed.
    virtual bool GetMask(std::uint32_t& mask) = 0;
    virtual bool SetMask(std::uint32_t mask) = 0;

    // Waits up to `milliseconds` for input to arrive without reading it (after
    // a read running in another thread has ended: it takes the reader's turn).
    // True when input is waiting; false on time-out, abort, or a closed port.
    // A line that has hung up has no input to come: its waits (here and in
    // Read) sleep until their time is up or an abort, instead of reporting
    // it ready over and over.
    virtual bool WaitReadable(int milliseconds) = 0;
};

// A port on a terminal device (termios), named through `resolver`, which must
// outlive the port. The device is opened with O_NOCTTY and kept exclusive with
// TIOCEXCL and a non-blocking flock, so a second opening fails even for root.
std::unique_ptr<SerialPort> CreateTerminalSerialPort(
    const ComPortResolver& resolver = ComPortResolver::Instance());

}  // namespace orvalis
