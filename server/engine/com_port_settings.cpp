/*
 * Keeps one port's settings in step across their stored members, the numbered parameters and the
 * comma-separated text. SetAsText and SetDcbField store through SetParam, which also passes a
 * change on to an open device, and AsText reads back through GetParam. With an owner, the port
 * number, line settings and time-outs are read and changed under its device lock, taken through
 * LockOf. Several of these methods call one another with the lock already held, so that lock has
 * to be re-entrant.
 */
#include "server/engine/com_port_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/error.h"
#include "server/engine/rs485_device.h"
#include "server/engine/text_helpers.h"

namespace orvalis {

namespace {

// The settings of an owned device live under its lock.
std::unique_lock<TDeviceLock> LockOf(const TRS485* owner) {
    // Without an owner the result is an empty lock that holds no mutex, so callers need no second
    // path.
    if (!owner) return {};
    return std::unique_lock(owner->Lock());
}

// A decimal number from -2147483648 to 4294967295 as its 32-bit pattern, or
// none. The settings are written unsigned, so a value above 2147483647 that
// this program wrote must read back.
std::optional<std::uint32_t> DecimalParam(const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Empty text and a lone sign end here. The loop below then rejects blanks and letters, at
    // which strtoll would stop without an error.
    if (i == text.size()) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
    // "-1" becomes 4294967295 here, the same pattern as the text "4294967295".
    return static_cast<std::uint32_t>(value);
}

// A signed 32-bit decimal number, or none.
std::optional<std::int32_t> DecimalInt(const std::string& text) {
    const std::optional<std::uint32_t> value = DecimalParam(text);
    // "-1" and "4294967295" share one pattern, so only the minus sign in the text tells a negative
    // number from one that is too large.
    if (!value || (text[0] != '-' && *value > INT32_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

bool SelectedFromText(const std::string& text) {
    if (auto number = DecimalInt(text)) return *number != 0;
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower == "true";
}

}  // namespace

TRS485Info::TRS485Info(TRS485* Owner) : owner_(Owner) { SetDefaults(); }

std::uint32_t TRS485Info::Port() const {
    auto lock = LockOf(owner_);
    return port_;
}

SerialDcb TRS485Info::DCB() const {
    auto lock = LockOf(owner_);
    return dcb_;
}

SerialTimeouts TRS485Info::Timeouts() const {
    auto lock = LockOf(owner_);
    return timeouts_;
}

void TRS485Info::SetDefaults() {
    auto lock = LockOf(owner_);
    port_ = 1;
    dcb_ = SerialDcb{};
    dcb_.DCBlength = 28;
    dcb_.BaudRate = 9600;
    // Gives 17, the fourth number of the default text.
    dcb_.Flags = kDcbBinary | (kDtrControlEnable << kDcbDtrControlShift);
    dcb_.XonLim = 2048;
    dcb_.XoffLim = 512;
    dcb_.ByteSize = 8;
    dcb_.Parity = kNoParity;
    dcb_.StopBits = kOneStopBit;
    dcb_.XonChar = 17;
    dcb_.XoffChar = 19;
    dcb_.ErrorChar = 63;
    dcb_.EofChar = 26;
    timeouts_ = SerialTimeouts{};
    timeouts_.ReadIntervalTimeout = 30;
    timeouts_.ReadTotalTimeoutMultiplier = 1;
    timeouts_.ReadTotalTimeoutConstant = 150;
    selected_ = false;
}

std::uint32_t TRS485Info::GetParam(int Index) const {
    auto lock = LockOf(owner_);
    switch (Index) {
    case 0: return port_;
    case 1: return dcb_.BaudRate;
    case 2: return dcb_.Parity;
    case 3: return dcb_.Flags;
    case 4: return dcb_.StopBits;
    case 5: return timeouts_.ReadTotalTimeoutConstant;
    case 6: return timeouts_.ReadIntervalTimeout;
    case 7: return timeouts_.WriteTotalTimeoutMultiplier;
    default: return 0;
    }
}

void TRS485Info::SetParam(int Index, std::uint32_t Value) {
    auto lock = LockOf(owner_);
    std::uint32_t* wide = nullptr;
    std::uint8_t* narrow = nullptr;
    switch (Index) {
    case 0: port_ = Value; return;
    case 1: wide = &dcb_.BaudRate; break;
    case 2: narrow = &dcb_.Parity; break;
    case 3: wide = &dcb_.Flags; break;
    case 4: narrow = &dcb_.StopBits; break;
    case 5: wide = &timeouts_.ReadTotalTimeoutConstant; break;
    case 6: wide = &timeouts_.ReadIntervalTimeout; break;
    case 7: wide = &timeouts_.WriteTotalTimeoutMultiplier; break;
    default: return;
    }
    bool changed;
    if (wide) {
        changed = *wide != Value;
        *wide = Value;
    } else {
        // Compares the low byte because that is what gets stored: 256 over a Parity of 0 is no
        // change.
        auto low = static_cast<std::uint8_t>(Value);
        changed = *narrow != low;
        *narrow = low;
    }
    if (!changed || !owner_ || !owner_->GetActive()) return;
    // What the driver says is not looked at: a refused value leaves the
    // driver's previous one in force.
    if (Index <= 4) {
        owner_->Port().SetState(dcb_);
    } else {
        owner_->Port().SetTimeouts(timeouts_);
    }
}

// Sends both groups without comparing, so it also brings over values that SetDefaults stored
// without telling the port.
bool TRS485Info::Apply() {
    auto lock = LockOf(owner_);
    if (!owner_ || !owner_->GetActive()) return false;
    owner_->Port().SetState(dcb_);
    owner_->Port().SetTimeouts(timeouts_);
    return true;
}

// The lock spans reading and storing the flags word, so another thread's change in between is not
// lost. With flags 17, Shift 12 and Value 1 give 17 + 4096 = 4113.
void TRS485Info::SetDcbField(unsigned Shift, unsigned Value) {
    auto lock = LockOf(owner_);
    std::uint32_t flags = dcb_.Flags;
    flags &= ~(3u << Shift);
    flags |= (Value & 3u) << Shift;
    SetParam(3, flags);
}

// The lock is held over the whole loop so that all eight parameters come from one moment.
std::string TRS485Info::AsText() const {
    auto lock = LockOf(owner_);
    std::string text;
    for (int i = 0; i < 8; ++i) text += std::to_string(GetParam(i)) + ",";
    text += Selected() ? "-1" : "0";
    return text;
}

void TRS485Info::SetAsText(const std::string& Text) {
    // Closing first aborts whatever runs on the port, then the lock is free.
    const bool wasOpen = owner_ && owner_->GetActive();
    if (owner_) owner_->SetActive(false);
    auto lock = LockOf(owner_);
    if (Text.empty()) {
        SetDefaults();
    } else if (Text != AsText()) {
        TStringList items = SplitString(Text, ',');
        if (items.size() >= 8) {
            for (int i = 0; i < 8; ++i) {
                std::string item(Trim(items[i]));
                std::optional<std::uint32_t> value = DecimalParam(item);
                if (!value) {
                    char message[512];
                    std::snprintf(message, sizeof message, InvalidIntegerMessage, item.c_str());
                    throw orvalis::Error(message);
                }
                SetParam(i, *value);
            }
            if (items.size() >= 9) SetSelected(SelectedFromText(std::string(Trim(items[8]))));
        }
    }
    // The device lock is still held here, so no other thread can alter the settings between
    // storing them and opening the port.
    if (wasOpen) owner_->SetActive(true);
}

}  // namespace orvalis
