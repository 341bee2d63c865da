#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace orvalis::test {

// An in-memory serial port driven by a script: every frame written is
// recorded and handed to the responder, whose bursts become the input. A
// burst is followed by a silent gap: a read that finds the current burst
// used up ends the answer (after waiting as long as the time-outs say, so
// the device's timing stays as on a line), and the next read starts on the
// next burst. Reads with nothing to give wait out their time-outs.
class ScriptedSerialPort final : public SerialPort {
public:
    using Responder = std::function<std::vector<std::string>(const std::string& frame)>;

    explicit ScriptedSerialPort(Responder responder = nullptr) : responder_(std::move(responder)) {}

    // What was written, frame by frame (one entry per Write call).
    std::vector<std::string> Written() const;
    // Queues bursts as if the line delivered them unasked.
    void Deliver(const std::vector<std::string>& bursts);
    void SetResponder(Responder responder);

    bool Open(std::uint32_t port) override;
    bool IsOpen() const override;
    void Close() override;
    bool SetState(const SerialDcb& dcb) override;
    bool SetTimeouts(const SerialTimeouts& timeouts) override;
    bool Setup(std::size_t, std::size_t) override;
    bool Purge(unsigned flags) override;
    bool Read(void* buffer, std::size_t count, std::size_t& read) override;
    // Takes every byte at once, whatever the limit.
    bool WriteWithin(const void* buffer, std::size_t count, std::size_t& written, int) override;
    bool ModemStatus(std::uint32_t& status) override;
    bool GetMask(std::uint32_t& mask) override;
    bool SetMask(std::uint32_t mask) override;
    bool WaitReadable(int milliseconds) override;

private:
    mutable std::mutex mutex_;
    Responder responder_;
    bool open_ = false;
    SerialTimeouts timeouts_;
    std::uint32_t mask_ = 0;
    std::deque<std::string> bursts_;
    std::vector<std::string> written_;
};

}  // namespace orvalis::test
