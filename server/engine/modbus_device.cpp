/*
 * Carries out one request/answer exchange over a serial line and decides from the checksum kind
 * and the status byte whether to accept the answer, wait, log in or send again. Query lets the
 * base class send and read, then works on what that left in answer_ and Error; repeats and logins
 * are nested Query calls, so they pass through the same checks. Retry counters shared by all
 * nesting levels bound that recursion, and every Enter needs its Leave. Meanwhile the base class's
 * events arrive in DeviceEvent, which formats them for OnFrame.
 */
#include "server/engine/modbus_device.h"

#include <thread>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "server/engine/checksum_helpers.h"
#include "server/engine/default_password.h"
#include "server/engine/text_helpers.h"

namespace orvalis {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kLoginCommand = 0x01;
constexpr unsigned char kNoRetryAddress = 0xFE;  // a request never repeated
constexpr unsigned char kLongAddress = 0xFC;     // five address bytes follow

bool LongPasswordMode(std::uint8_t mode) { return mode == 1 || mode == 2; }

// The request must not be empty. The cast matters where char is signed: the byte 0xFC would
// otherwise compare as -4 and never match.
std::size_t AddressLength(const std::string& request) {
    return static_cast<unsigned char>(request[0]) == kLongAddress ? 5 : 1;
}

}  // namespace

TCustomModBusDevice::TCustomModBusDevice(std::unique_ptr<SerialPort> Port)
    : TRS485(std::move(Port)), password_(DefaultPassword()) {
    Retries.GetItem(0)->Max = 2;
    Retries.GetItem(1)->Max = 4;
    Retries.GetItem(2)->Max = 2;
    // The handler captures this, so the destructor has to clear it.
    OnEvent = [this](TDeviceEventKind kind, TRS485& sender) { DeviceEvent(kind, sender); };
}

TCustomModBusDevice::~TCustomModBusDevice() {
    // The port closes while this part still exists; no event reaches it later.
    try {
        SetActive(false);
    } catch (...) {
        // Closing never raises; nothing may escape a destructor.
    }
    OnEvent = nullptr;
}

std::string TCustomModBusDevice::Password() const {
    std::lock_guard lock(Lock());
    return password_;
}

void TCustomModBusDevice::SetPassword(const std::string& Value) {
    std::lock_guard lock(Lock());
    password_ = Value;
}

bool TCustomModBusDevice::LogActive() const { return LogEnabled && static_cast<bool>(OnFrame); }

void TCustomModBusDevice::Pause(std::uint32_t Milliseconds) {
    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(Milliseconds);
    // Elapsed time is measured rather than steps counted, because a 1 ms sleep may last longer;
    // fewer than Milliseconds pause events may therefore be raised. Zero returns at once.
    while (Clock::now() - start < limit && !Stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        DoEvent(dekPause);
    }
}

bool TCustomModBusDevice::Query(const std::string& Request, std::int32_t Expected) {
    std::lock_guard lock(Lock());
    // The qualified name reaches the base exchange; an unqualified call would recurse into this
    // override.
    bool result = TRS485::Query(Request, Expected);
    if (Stopping()) return result;
    // An empty request counts as having no checksum, which keeps it out of the branch below, where
    // Request[0] is read.
    const TCheckSumType kind = Request.empty() ? TCheckSumType{csNone} : FindCheckSumType(Request);

    if (kind == csCRC16Modbus || kind == csXor8) {
        if (Error() != 0) return result;
        if (answer_.empty()) {
            SetError(prNoAnswer);
        } else if (FindCheckSumType(answer_) != kind) {
            SetError(prBadCheckSum);
        }
        if (Error() == prNoAnswer || Error() == prBadCheckSum) {
            TRecurseClass* repeats = Retries.GetItem(2);
            // Enter stands before AutoRetry so that it runs in either case and the unconditional
            // Leave below stays paired with it. Swapping the two would unbalance the counter when
            // AutoRetry is off.
            if (repeats->Enter() && AutoRetry) {
                if (!answer_.empty()) ReadAnswer(-1);  // drop whatever else arrives
                if (static_cast<unsigned char>(Request[0]) != kNoRetryAddress) result = Query(Request, Expected);
            }
            repeats->Leave();
            return result;
        }
        const std::uint8_t mode = Mode;
        const std::size_t address = AddressLength(Request);
        const std::size_t width = static_cast<std::size_t>(BytesInCheckSum(kind));
        // A short answer is address, status byte, checksum: with a one-byte address and a two-byte
        // CRC that is 1 + 1 + 2 = 4 bytes, or 5 as well in modes 1 and 2.
        const std::size_t shortLength = address + 1 + width;
        const bool isShort =
            answer_.size() == shortLength || (LongPasswordMode(mode) && answer_.size() == shortLength + 1);
        if (!isShort || mode > 2) return result;  // a full answer is the caller's to read
        // Counted from the end, so the optional extra byte does not matter: with a two-byte CRC
        // the index is 1 in a 4-byte answer and 2 in a 5-byte one.
        const auto status = static_cast<std::uint8_t>(answer_[answer_.size() - 1 - width]);
        // The high half of the status is a wait in units of 992 ms, the low half the code. Status
        // 0x26 pauses 2 * 992 = 1984 ms and then goes on as code 6, so the wait is over before any
        // repeat is sent.
        if (status >> 4) Pause((status >> 4) * 992u);
        // This has to precede the switch, which would take the echoed request's own byte for a
        // status code.
        if (LongPasswordMode(mode) && answer_.size() == shortLength && answer_ == last_sent_) {
            SetError(prOk);  // the device echoed the request
            return result;
        }
        const std::uint8_t code = status & 0x0F;
        switch (code) {
        case 0:
            SetError(prOk);
            return result;
        case prAccessLevelLow:
        case prChannelClosed: {
            result = false;
            SetError(static_cast<TProtocolResult>(code));
            TRecurseClass* logins = Retries.GetItem(0);
            // The counter stays entered while the login and the repeated request run, so a further
            // refusal inside them meets a raised count and the recursion ends.
            if (logins->Enter() && AutoLogin) {
                std::string password = password_;
                if (LongPasswordMode(mode)) password = JustifyStr(password, 16, '\0', false);
                // The login reuses the request's address and checksum kind, so the nested Query
                // judges its answer by the same status rules. With a one-byte address, a 16-byte
                // password and a two-byte CRC the frame has 1 + 1 + 16 + 2 = 20 bytes.
                std::string login = Request.substr(0, address);
                login.push_back(static_cast<char>(kLoginCommand));
                login += password;
                login = AppendCheckSum(login, kind);
                const auto loginLength = static_cast<std::int32_t>(LongPasswordMode(mode) ? shortLength + 1 : shortLength);
                if (Query(login, loginLength)) {
                    if (logins->Enter()) result = Query(Request, Expected);
                    logins->Leave();
                }
            }
            logins->Leave();
            return result;
        }
        case prRetryLater:
            // Without AutoRetry (never so here) the exchange's own result stands.
            if (AutoRetry) {
                result = false;
                TRecurseClass* repeats = Retries.GetItem(1);
                if (repeats->Enter()) {
                    result = Query(Request, Expected);
                } else {
                    // The repetitions are used up: the caller gets false with the device's own
                    // code.
                    SetError(prRetryLater);
                }
                repeats->Leave();
            }
            return result;
        default:
            SetError(static_cast<TProtocolResult>(code));
            return false;
        }
    }

    if (Error() != 0) return result;
    if (answer_.empty()) {
        TRecurseClass* repeats = Retries.GetItem(2);
        if (repeats->Enter() && AutoRetry) {
            // The nested call leaves its answer in answer_, and the checks below then apply to
            // that one.
            result = Query(Request, Expected);
        } else {
            SetError(prNoAnswer);
        }
        repeats->Leave();
    }
    if (Error() == prNoAnswer) return result;
    if (kind == csCRC16XModemOr8080) {
        // Such an answer may arrive in pieces: join them until the frame checks.
        std::string whole = answer_;
        // Each read leaves just its own piece in answer_, hence the separate buffer. The loop ends
        // on a valid frame, a stop request or a read that brings nothing.
        while (FindCheckSumType(whole) != csCRC16XModemOr8080 && !Stopping()) {
            ReadAnswer(-1);
            whole += answer_;
            if (answer_.empty()) break;
        }
        if (FindCheckSumType(whole) == csCRC16XModemOr8080) {
            answer_ = whole;
            SetError(prOk);
        } else {
            SetError(prBadCheckSum);
        }
    } else if (kind == csSum8 || kind == csSum16) {
        if (answer_.empty()) {
            SetError(prNoAnswer);
        } else if (FindCheckSumType(answer_) == csNone) {
            // Looser than the CRC branch above: a checksum of another recognised kind passes, and
            // only an answer with none is reported.
            SetError(prBadCheckSum);
        }
        // Logged as an error line, yet not an error for these kinds.
        if (Error() == prNoAnswer || Error() == prBadCheckSum) SetError(prOk);
    }
    return result;
}

void TCustomModBusDevice::DeviceEvent(TDeviceEventKind Kind, TRS485&) {
    const bool log = LogActive();
    const bool text = Mode == 4;
    std::string line;
    switch (Kind) {
    case dekError:
        if (log) line = Cp1251ToUtf8(GetProtocolMessage(Error()));
        break;
    case dekSent:
        if (log) line = text ? last_sent_ : TimeToStrMs(WallClock::Current().Now()) + "\tTX\t" + BytesToHex(last_sent_);
        break;
    case dekReceived:
        if (text) {
            if (log) line = answer_;
        } else {
            // If no event came while the answer held exactly one byte, as when several arrive
            // together, the time is still unset and the present moment stands in.
            if (answer_.empty() || FirstByteTime == std::chrono::system_clock::time_point{}) {
                FirstByteTime = WallClock::Current().Now();
            }
            if (log) line = TimeToStrMs(FirstByteTime) + "\tRX\t" + BytesToHex(answer_);
            // Cleared even when logging is off, so the next answer cannot inherit this one's time.
            FirstByteTime = {};
        }
        break;
    case dekWaiting:
        // One zero byte makes the line non-empty, so the waiting event gets past the test below
        // and reaches OnFrame with length 1.
        line.assign(1, '\0');
        break;
    case dekByte:
        if (answer_.size() == 1) FirstByteTime = WallClock::Current().Now();
        // The line holds the whole answer so far, not just the newest byte.
        if (log) line = BytesToHex(answer_);
        break;
    case dekPause:
        break;
    }
    if (log && !line.empty()) {
        OnFrame(DeviceIndex(), Kind, static_cast<std::int32_t>(line.size()), line.data());
    }
}

}  // namespace orvalis
