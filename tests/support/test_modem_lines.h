#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com_port_resolver.h"
#include "platform/serial_settings.h"

namespace orvalis::test {

// Modem status lines that a test switches (a pseudo-terminal has none).
class TestModemLines final : public ModemLines {
public:
    bool Status(int, std::uint32_t& status) override {
        ++reads_;
        if (!readable_) return false;
        status = bits_;
        return true;
    }

    void SetCarrier(bool on) {
        if (on) {
            bits_ |= kMsRlsdOn;
        } else {
            bits_ &= ~kMsRlsdOn;
        }
    }
    bool Carrier() const { return (bits_ & kMsRlsdOn) != 0; }
    void SetBits(std::uint32_t bits) { bits_ = bits; }
    // Makes every read of the lines fail, as a port without them would.
    void SetReadable(bool readable) { readable_ = readable; }
    // How often the lines were read.
    std::uint64_t Reads() const { return reads_.load(); }

private:
    std::atomic<std::uint32_t> bits_{kMsCtsOn | kMsDsrOn};
    std::atomic<bool> readable_{true};
    std::atomic<std::uint64_t> reads_{0};
};

}  // namespace orvalis::test
