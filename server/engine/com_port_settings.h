#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/serial_settings.h"

namespace orvalis {

class TRS485;

// The message of a settings text whose item is not a whole number.
inline constexpr const char* InvalidIntegerMessage = "'%s' не является допустимым целым числом";

// The settings of one COM port: port number, line settings (DCB), time-outs
// and the console's selection flag, with the text form project files store a
// modem's port in: the eight parameters in index order, each followed by ",",
// then "-1" or "0" for Selected; the defaults give 1,9600,0,17,0,150,30,0,0.
//
// Parameter index: 0 Port, 1 BaudRate, 2 Parity (8 bits), 3 the DCB flags
// word, 4 StopBits (8 bits), 5 ReadTotalTimeoutConstant (the wait for the
// first byte of an answer), 6 ReadIntervalTimeout (the gap that ends an
// answer), 7 WriteTotalTimeoutMultiplier (ms per byte written).
// ReadTotalTimeoutMultiplier stays 1 and WriteTotalTimeoutConstant 0.
//
// Threads: with an Owner every operation runs under the owner's device lock,
// and a change to an open port reaches it at once; without one the settings
// are a plain value for one thread.
class TRS485Info {
public:
    // Owner may be none (settings on their own); it is not owned.
    explicit TRS485Info(TRS485* Owner = nullptr);
    TRS485Info(const TRS485Info&) = delete;
    TRS485Info& operator=(const TRS485Info&) = delete;

    TRS485* Owner() const { return owner_; }

    std::uint32_t Port() const;
    SerialDcb DCB() const;
    SerialTimeouts Timeouts() const;
    bool Selected() const { return selected_.load(); }
    // The console's mark for the modem row selected when the project was
    // saved; the device never reads it.
    void SetSelected(bool Value) { selected_.store(Value); }

    // The member of the parameter index (8-bit members widened); 0 for any
    // other index.
    std::uint32_t GetParam(int Index) const;
    // Stores Value (an 8-bit member keeps the low byte). For indexes 1..7 a
    // changed value reaches an open port at once (line settings for 1..4,
    // time-outs for 5..7; what the driver says is not looked at). Index 0
    // takes effect at the next opening. Other indexes do nothing.
    void SetParam(int Index, std::uint32_t Value);
    // Applies line settings and time-outs to the owner's open port (results
    // not looked at) and returns true; false without an open port.
    bool Apply();
    // Sets the two-bit field of the flags word at bit Shift to Value (0..3)
    // through SetParam(3, ...). The modem's RTS control: Shift 12, Value 1.
    void SetDcbField(unsigned Shift, unsigned Value);

    std::string AsText() const;
    // Reads the text form. The owner's port is closed first and reopened at
    // the end when it was open. The empty text restores the defaults; a text
    // equal to AsText changes nothing; with at least 8 items cut at "," the
    // trimmed items 0..7 are stored as decimal numbers in index order (signed
    // 32-bit, or up to 4294967295 as AsText writes them), and a 9th item sets Selected (a number: not 0; the words true
    // and false in any case; anything else false); fewer than 8 change
    // nothing. An item that is no such number raises
    // Error(InvalidIntegerMessage) with the item: the parameters before it
    // are stored and the port stays closed.
    void SetAsText(const std::string& Text);
    // The defaults; an open port is not told.
    void SetDefaults();

private:
    friend class TRS485;

    TRS485* const owner_;
    std::uint32_t port_ = 1;
    SerialDcb dcb_;
    SerialTimeouts timeouts_;
    std::atomic<bool> selected_{false};
};

}  // namespace orvalis
