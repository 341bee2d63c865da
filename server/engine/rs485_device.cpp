/*
 * Runs one serial port for several threads, with a lock that can be handed on, sliced writes and
 * reads of one byte at a time. Send writes a slice, lets go of the lock, lets a waiter in and
 * takes the lock again. AbortRead and a closing SetActive get in by purging the port over and over
 * until they hold the lock. Three atomics carry the stop to other threads: aborted_ ends reads,
 * write_aborts_ ends sliced writes and closing_ ends both. A device joins Devices when built and
 * empties its slot when destroyed.
 */
#include "server/engine/rs485_device.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/error.h"

namespace orvalis {

TDeviceList* Devices = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// How often a closing device repeats its abort while it waits for the lock:
// an operation that began after the previous abort is ended by the next one.
constexpr auto kAbortRepeat = std::chrono::milliseconds(1);
// How often a wait for the device looks at its reasons to stop and runs
// the caller's pump.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Milliseconds of a slice that ends at Deadline at the latest.
int SliceUntil(Clock::time_point Deadline) {
    const auto now = Clock::now();
    if (Deadline <= now) return 0;
    if (Deadline - now >= WriteSlice) return static_cast<int>(WriteSlice.count());
    // Rounded up, so that 0.3 ms left gives 1 and not 0.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Deadline - now).count());
}

}  // namespace

// The caller holds mutex_ and has seen that the lock is free. Only a taking after a wait counts as
// a handoff, because GiveWay must not mistake a newcomer for the thread it waits for.
void TDeviceLock::Take(bool Waited) {
    owner_ = std::this_thread::get_id();
    depth_ = 1;
    if (!Waited) return;
    ++handoffs_;
    turn_.notify_all();
}

void TDeviceLock::lock() {
    std::unique_lock guard(mutex_);
    if (HeldHere()) {
        ++depth_;
        return;
    }
    const bool wait = owner_.load() != std::thread::id();
    if (wait) {
        ++waiting_;
        free_.wait(guard, [this] { return owner_.load() == std::thread::id(); });
        --waiting_;
    }
    Take(wait);
}

bool TDeviceLock::try_lock() {
    std::lock_guard guard(mutex_);
    if (HeldHere()) {
        ++depth_;
        return true;
    }
    if (owner_.load() != std::thread::id()) return false;
    Take(false);
    return true;
}

bool TDeviceLock::try_lock_until(Clock::time_point Deadline) {
    std::unique_lock guard(mutex_);
    if (HeldHere()) {
        ++depth_;
        return true;
    }
    const bool wait = owner_.load() != std::thread::id();
    if (wait) {
        ++waiting_;
        const bool taken = free_.wait_until(guard, Deadline, [this] { return owner_.load() == std::thread::id(); });
        --waiting_;
        if (!taken) {
            // This may have been the last waiter; without the wake-up GiveWay would sleep on until
            // its Limit for nobody.
            turn_.notify_all();
            return false;
        }
    }
    Take(wait);
    return true;
}

void TDeviceLock::unlock() {
    std::lock_guard guard(mutex_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    // All of them: a waiter whose time is up at the same moment must not
    // swallow the wake-up of one that waits without a limit.
    free_.notify_all();
}

void TDeviceLock::GiveWay(Clock::duration Limit) {
    std::unique_lock guard(mutex_);
    if (waiting_ == 0) return;
    const std::uint64_t before = handoffs_;
    // One handoff is enough: with two threads waiting and handoffs_ at 7, the first to take the
    // lock makes it 8 and ends this wait, though waiting_ is still 1.
    turn_.wait_for(guard, Limit, [&] { return waiting_ == 0 || handoffs_ != before; });
}

TDeviceLock::Waiting::Waiting(TDeviceLock& Lock) : lock_(Lock) {
    std::lock_guard guard(lock_.mutex_);
    ++lock_.waiting_;
}

TDeviceLock::Waiting::~Waiting() {
    std::lock_guard guard(lock_.mutex_);
    --lock_.waiting_;
    lock_.turn_.notify_all();
}

TRS485::TRS485(std::unique_ptr<SerialPort> Port)
    : info_(this), port_(Port ? std::move(Port) : CreateTerminalSerialPort()) {
    if (Devices) Devices->Add(this);
}

TRS485::~TRS485() {
    destroying_ = true;
    try {
        SetActive(false);
    } catch (...) {
        // Closing never raises; nothing may escape a destructor.
    }
    if (Devices) Devices->Release(this);
}

std::string TRS485::LastSent() const {
    std::lock_guard lock(lock_);
    return last_sent_;
}

std::string TRS485::Answer() const {
    std::lock_guard lock(lock_);
    return answer_;
}

bool TRS485::Open() { return port_->Open(info_.Port()); }

bool TRS485::GetActive() const { return port_->IsOpen(); }

// The Waiting object keeps this thread counted between its short tries, so that a Send that gives
// way does not find waiting_ at 0 and go straight on.
bool TRS485::LockAborting(std::unique_lock<TDeviceLock>& Lock, unsigned PurgeFlags, const TWaitBound& Bound) {
    TDeviceLock::Waiting waiting(lock_);
    auto pumped = Clock::now();
    for (;;) {
        // Set again on every pass, because ReadAnswerWithin clears it at its start and a read that
        // began after the last pass would miss it.
        aborted_ = true;
        // AbortRead passes only the read flag, which leaves the count alone, so a sliced Send of
        // another thread goes on.
        if (PurgeFlags & kPurgeTxAbort) ++write_aborts_;
        port_->Purge(PurgeFlags);
        if (Lock.try_lock_until(std::min(Clock::now() + kAbortRepeat, Bound.Deadline))) return true;
        if (Clock::now() >= Bound.Deadline || (Bound.Abandon && Bound.Abandon())) return false;
        if (Bound.Pump && Clock::now() - pumped >= kWaitSlice) {
            Bound.Pump();
            pumped = Clock::now();
        }
    }
}

bool TRS485::LockWithin(std::unique_lock<TDeviceLock>& Lock, const TWaitBound& Bound) {
    for (;;) {
        if (Lock.try_lock_until(std::min(Clock::now() + kWaitSlice, Bound.Deadline))) return true;
        // Tested only after a try has failed, so a Deadline already past still gets a lock that is
        // free.
        if (Clock::now() >= Bound.Deadline || (Bound.Abandon && Bound.Abandon())) return false;
        if (Bound.Pump) Bound.Pump();
    }
}

void TRS485::SetActive(bool Value) {
    std::unique_lock lock(lock_, std::defer_lock);
    if (GetActive()) {
        // Raised before the lock is asked for, so that reads and writes of other threads see it
        // and stop. Done lowers it on leaving this block, before the port is opened again below.
        ++closing_;
        struct Done {
            std::atomic<int>& closing;
            ~Done() { --closing; }
        } done{closing_};
        LockAborting(lock, kPurgeTxAbort | kPurgeRxAbort);
        // Asked again under the lock, since another thread may have closed the port during the
        // wait.
        if (GetActive()) {
            Abort();
            port_->Close();
        }
    } else {
        lock.lock();
        if (GetActive()) {  // opened meanwhile by another thread
            Abort();
            port_->Close();
        }
    }
    if (!Value) return;
    if (!Open()) {
        SetError(prPortUnavailable);
        char message[256];
        std::snprintf(message, sizeof message, PortUnavailableMessage, static_cast<int>(info_.Port()));
        throw orvalis::Error(message);
    }
    bool applied = info_.Apply();
    bool setUp = port_->Setup(static_cast<std::size_t>(std::max(QueueSize, 0)),
                              static_cast<std::size_t>(std::max(QueueSize, 0)));
    bool purged = Abort();
    if (!applied || !setUp || !purged) throw orvalis::Error(PortSetupFailedMessage);
}

bool TRS485::WaitByte(std::uint32_t Milliseconds, std::uint8_t& Byte) {
    // Whole milliseconds. The first read is made whatever the clock says: a
    // byte that is there already is taken even when the thread came late to
    // its wait, and a limit of 0 makes that one attempt.
    const auto start = Now();
    for (bool first = true;; first = false) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start).count();
        if ((!first && elapsed > static_cast<std::int64_t>(Milliseconds)) || Stopping()) return false;
        DoEvent(dekWaiting);
        // The handler of dekWaiting may itself have called Abort; no read is begun after that.
        if (Stopping()) return false;
        std::size_t read = 0;
        if (ReadBuf(&Byte, 1, read) && read == 1) return true;
    }
}

bool TRS485::ReadBuf(void* Buffer, std::size_t Count, std::size_t& Read) {
    return port_->Read(Buffer, Count, Read);
}

bool TRS485::WriteBuf(const void* Buffer, std::size_t Count, std::size_t& Written, int Milliseconds) {
    return port_->WriteWithin(Buffer, Count, Written, Milliseconds);
}

void TRS485::SetReadConstant(std::uint32_t Constant) {
    // Works on a copy, so Info keeps its configured first-byte time and ReadAnswerWithin can put
    // it back at the end.
    SerialTimeouts t = info_.timeouts_;
    t.ReadTotalTimeoutConstant = Constant;
    port_->SetTimeouts(t);
}

bool TRS485::ReadAnswer(std::int32_t Expected) { return ReadAnswerWithin(Expected, UINT32_MAX); }

bool TRS485::ReadAnswerWithin(std::int32_t Expected, std::uint32_t MaxWait) {
    std::lock_guard lock(lock_);
    aborted_ = false;
    if (!GetActive() && AutoOpen) SetActive(true);
    if (!GetActive()) {
        SetError(prPortUnavailable);
        return false;
    }
    if (Expected == 0) return false;
    answer_.clear();
    const std::uint32_t firstByte = info_.timeouts_.ReadTotalTimeoutConstant;
    const std::uint32_t gap = std::min(info_.timeouts_.ReadIntervalTimeout, MaxWait);
    // An open-ended read is capped, at no less than 1 byte: QueueSize 2048 gives 2048, QueueSize 0
    // gives 1.
    const std::size_t bound = Expected < 0 ? static_cast<std::size_t>(std::max(QueueSize, 1))
                                           : static_cast<std::size_t>(Expected);
    SetReadConstant(0);
    std::uint8_t byte = 0;
    if (WaitByte(std::min(firstByte, MaxWait), byte)) {
        answer_.assign(1, static_cast<char>(byte));
        DoEvent(dekByte);
        SetReadConstant(gap);
        while (!Stopping() && answer_.size() < bound) {
            std::size_t read = 0;
            if (!ReadBuf(&byte, 1, read) || read != 1) break;
            answer_.push_back(static_cast<char>(byte));
            DoEvent(dekByte);
        }
    }
    SetReadConstant(firstByte);
    // For Expected 5 and 3 bytes received the result is false, yet Answer holds the 3 bytes. With
    // -1 even silence from the start is a success.
    const bool result = Expected == -1 || answer_.size() == static_cast<std::size_t>(Expected);
    DoEvent(dekReceived);
    return result;
}

bool TRS485::Send(const std::string& Data) { return Send(Data, TWaitBound{}); }

bool TRS485::Send(const std::string& Data, const TWaitBound& Bound) {
    std::size_t sent = 0;
    return Send(Data, Bound, sent);
}

bool TRS485::Send(const std::string& Data, const TWaitBound& Bound, std::size_t& Sent) {
    Sent = 0;
    std::unique_lock lock(lock_, std::defer_lock);
    if (!LockWithin(lock, Bound)) return false;
    if (Data.empty()) {
        SetError(prZeroLengthData);
        return false;
    }
    if (!GetActive() && AutoOpen) SetActive(true);
    if (!GetActive()) {
        SetError(prPortUnavailable);
        return false;
    }
    if (Bound.Refuse && Bound.Refuse()) return false;
    error_ = 0;
    last_sent_ = Data;
    DoEvent(dekSent);
    // Noted only after SetActive, which calls Abort and so raises the counter itself; a value
    // taken earlier would end the write on a freshly opened port.
    const std::uint64_t aborts = write_aborts_;
    auto deadline = Bound.Deadline;
    const SerialTimeouts& t = info_.timeouts_;
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
        // Covers the whole write and not one slice: multiplier 2, constant 100 and 50 bytes give
        // 200 ms. When both settings are 0, Bound alone sets the limit.
        const std::uint64_t ms = std::uint64_t(t.WriteTotalTimeoutMultiplier) * Data.size() + t.WriteTotalTimeoutConstant;
        deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(ms));
    }
    std::size_t done = 0;
    for (;;) {
        // As a write that failed: the port is going, or the write was aborted.
        if (closing_ > 0 || write_aborts_ != aborts) return false;
        if (done > 0 && Bound.Refuse && Bound.Refuse()) return false;
        std::size_t written = 0;
        const bool ok = WriteBuf(Data.data() + done, Data.size() - done, written, SliceUntil(deadline));
        done += written;
        // Handed out before ok is tested, so the caller also learns how much of a failed write
        // went out.
        Sent = done;
        if (!ok) return false;
        if (done == Data.size()) return true;
        // Tested after the write, so a deadline already past still allows one try, with a slice of
        // 0 ms.
        if (Clock::now() >= deadline) return false;
        // Frees the device only when this was the outermost lock; under Query depth_ stays above 0
        // and HeldHere is still true below.
        lock.unlock();
        if (Bound.Abandon && Bound.Abandon()) return false;
        // A thread that holds the device itself keeps it: nobody can take it.
        if (!lock_.HeldHere()) lock_.GiveWay(WriteSlice);
        if (Bound.Pump) Bound.Pump();
        // The port may have been closed while the lock was free. If it was also opened again, the
        // changed write_aborts_ ends the loop on its next pass, so the rest does not go to the new
        // opening.
        if (!LockWithin(lock, Bound) || !GetActive()) return false;
    }
}

bool TRS485::SendLine(const std::string& Text, const TWaitBound& Bound) { return Send(Text + "\r\n", Bound); }

bool TRS485::Query(const std::string& Data, std::int32_t Expected) {
    // Held across both calls, so that Send cannot let another thread in between its slices or
    // before the answer is read.
    std::lock_guard lock(lock_);
    bool sent = Send(Data);
    if (Expected == 0) return sent;
    return sent && ReadAnswer(Expected);
}

// Takes no lock, because a lock would wait for the very operation that this is to end; the flag
// and the counter are atomic instead.
bool TRS485::Abort() {
    aborted_ = true;
    ++write_aborts_;
    return port_->Purge(kPurgeAll);
}

bool TRS485::AbortRead(const TWaitBound& Bound) {
    std::unique_lock lock(lock_, std::defer_lock);
    return LockAborting(lock, kPurgeRxAbort, Bound);
}

void TRS485::DoEvent(TDeviceEventKind Kind) { OnEvent(Kind, *this); }

void TRS485::SetError(TProtocolResult Code) {
    error_ = Code;
    if (Code != 0) DoEvent(dekError);
}

std::int32_t TRS485::DeviceIndex() const { return Devices ? Devices->IndexOf(this) : -1; }

TDeviceList::~TDeviceList() {
    for (std::int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

std::int32_t TDeviceList::Add(TRS485* Device) {
    std::lock_guard lock(mutex_);
    items_.push_back(Device);
    return static_cast<std::int32_t>(items_.size() - 1);
}

void TDeviceList::Release(const TRS485* Device) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
        // Emptied and not erased, since erasing would shift the positions of all later devices.
        if (item == Device) item = nullptr;
    }
}

void TDeviceList::Delete(std::int32_t Index) {
    TRS485* device = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (Index < 0 || Index >= static_cast<std::int32_t>(items_.size())) return;
        device = items_[Index];
        items_[Index] = nullptr;
    }
    // Done after mutex_ is let go: the device's destructor calls Release, which takes the same
    // mutex, and std::mutex is not recursive.
    if (device && !device->Destroying()) delete device;
}

std::int32_t TDeviceList::IndexOf(const TRS485* Device) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == Device) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t TDeviceList::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(items_.size());
}

TRS485* TDeviceList::Get(std::int32_t Index) const {
    std::lock_guard lock(mutex_);
    if (Index < 0 || Index >= static_cast<std::int32_t>(items_.size())) return nullptr;
    return items_[Index];
}

void CreateDeviceRegistry() {
    if (!Devices) Devices = new TDeviceList;
}

void FreeDeviceRegistry() {
    // Emptied before it is freed, so that no device registers meanwhile.
    TDeviceList* registry = Devices;
    // The destructors of the devices freed below then find nullptr and skip Release.
    Devices = nullptr;
    delete registry;
}

bool DeviceExists(std::int32_t Index) { return GetDevice(Index) != nullptr; }

TRS485* GetDevice(std::int32_t Index) { return Devices ? Devices->Get(Index) : nullptr; }

}  // namespace orvalis
