#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mervel.h"
#include "platform/serial_port.h"
#include "server/engine/com_port_settings.h"
#include "server/engine/event.h"

namespace orvalis {

inline constexpr const char* PortUnavailableMessage = "Порт COM%d занят или не существует";
inline constexpr const char* PortSetupFailedMessage = "Произошел сбой при установке параметров порта";

// The longest a write holds a device before it lets others have it and
// looks at its reasons to stop.
inline constexpr std::chrono::milliseconds WriteSlice{50};

// What a device reports through OnEvent.
enum TDeviceEventKind : std::uint8_t {
    dekError = 0,     // a non-zero result code was stored in Error
    dekSent = 1,      // data is about to be written; LastSent holds it
    dekReceived = 2,  // an answer read has ended; Answer holds what came
    dekWaiting = 3,   // one pass of waiting for the first byte begins
    dekByte = 4,      // one byte was read and appended to Answer
    dekPause = 5,     // one pass of a pause
};

class TRS485;
using TDeviceEvent = TEvent<TDeviceEventKind, TRS485&>;

// The lock of one device: recursive, and fair to the threads that wait for
// it. A thread that does a long job in slices lets go of the lock between
// two of them and gives way (GiveWay) to a thread that waits, so that no
// one waits for the device longer than one slice of another thread's job.
class TDeviceLock {
public:
    using Clock = std::chrono::steady_clock;

    void lock();
    bool try_lock();
    bool try_lock_until(Clock::time_point Deadline);
    void unlock();
    // Whether the calling thread holds it.
    bool HeldHere() const { return owner_.load() == std::this_thread::get_id(); }
    // After letting go of the lock: when another thread waits for it, waits
    // until one has had it or Limit has passed. Returns at once otherwise.
    void GiveWay(Clock::duration Limit);

    // Counts the calling thread as waiting for the lock while it lives, also
    // between tries (a thread that takes the lock by repeated tries).
    class Waiting {
    public:
        explicit Waiting(TDeviceLock& Lock);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        TDeviceLock& lock_;
    };

private:
    // Takes the free lock for the calling thread. Under mutex_.
    void Take(bool Waited);

    std::mutex mutex_;
    std::condition_variable free_;  // the lock was let go
    std::condition_variable turn_;  // a waiter has had it, or stopped waiting
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;           // mutex_
    int waiting_ = 0;              // mutex_
    std::uint64_t handoffs_ = 0;   // mutex_: takings by a thread that waited
};

// How long a caller may wait for a device and for its own write to it, and
// its reasons to stop sooner: looked at between slices of the wait or the
// write, each slice holding the device lock no longer than it lasts.
struct TWaitBound {
    TDeviceLock::Clock::time_point Deadline = TDeviceLock::Clock::time_point::max();
    // True: give up now. Called without the device lock unless the caller
    // holds it itself.
    std::function<bool()> Abandon;
    // True: write nothing more. A write looks at it with the device lock
    // held before every slice, the first included.
    std::function<bool()> Refuse;
    // The caller's message loop, run between slices.
    std::function<void()> Pump;
};

// A device on one COM port: opens the port, writes data, reads an answer
// under two time-outs (one for the first byte, one for the gap between
// bytes) and reports every step through OnEvent, keeping the result code of
// the last operation in Error.
//
// Threads: one device serves several threads (for a modem: its controller's
// thread, the main thread, connection threads). SetActive, ReadAnswer, Query
// and every change of Info hold the device lock (recursive) for their whole
// run, Send for one slice (WriteSlice) of its write at a time; events are
// raised in the thread of the operation with the lock held, so a handler
// must not wait for a thread that may want this device. Abort and
// SetActive(false) end a running wait, read or write from any thread: the
// port's I/O is aborted before the lock is taken.
class TRS485 {
public:
    // The port defaults to a terminal port named through the program-wide
    // resolver; tests give their own. The device joins Devices when it exists.
    explicit TRS485(std::unique_ptr<SerialPort> Port = nullptr);
    // Closes the port and empties the device's slot in Devices.
    virtual ~TRS485();
    TRS485(const TRS485&) = delete;
    TRS485& operator=(const TRS485&) = delete;

    TRS485Info& Info() { return info_; }
    const TRS485Info& Info() const { return info_; }

    // Driver buffer size requested at every opening.
    std::int32_t QueueSize = 2048;
    // When set, Send and ReadAnswer open a closed port first.
    std::atomic<bool> AutoOpen{false};
    TDeviceEvent OnEvent;

    std::string LastSent() const;
    std::string Answer() const;
    TProtocolResult Error() const { return error_.load(); }
    bool Destroying() const { return destroying_.load(); }
    bool Aborted() const { return aborted_.load(); }
    // A closing of the port waits for the device: until it has it, every
    // read ends at once and nothing is written, so that it cannot be kept
    // waiting by a thread that uses the device over and over. Any thread.
    bool Closing() const { return closing_.load() > 0; }

    // Opens the port named by Info's port number; settings are not applied.
    virtual bool Open();
    bool GetActive() const;
    // Closes an open port (ending whatever runs on it) and, with Value, opens
    // it again with the settings, buffer sizes and a purge. Raises
    // Error(PortUnavailableMessage) when the port cannot be opened (Error
    // then -3) and Error(PortSetupFailedMessage) when setting it up fails
    // (the port stays open).
    void SetActive(bool Value);

    // Waits up to Milliseconds for one byte, in passes of one one-byte read
    // each, raising dekWaiting per pass; false on time-out or abort. A limit
    // of 0 makes exactly one read attempt.
    virtual bool WaitByte(std::uint32_t Milliseconds, std::uint8_t& Byte);
    // One read of up to Count bytes under the port's time-outs; true also
    // when nothing came.
    virtual bool ReadBuf(void* Buffer, std::size_t Count, std::size_t& Read);
    // One write of Count bytes; true when the call succeeded. With Milliseconds
    // (not -1) it ends then with what went: a slice of a longer write.
    virtual bool WriteBuf(const void* Buffer, std::size_t Count, std::size_t& Written, int Milliseconds = -1);
    // Reads an answer: Expected bytes, or with -1 until the line falls
    // silent; 0 reads nothing and returns false. The first byte is awaited
    // for Info's parameter 5, the answer ends after a gap of parameter 6.
    // A read until silence takes at most QueueSize bytes per call, so a
    // continuous stream never holds the device for good; the rest waits
    // for the next call. True with -1, otherwise when exactly Expected came.
    virtual bool ReadAnswer(std::int32_t Expected);
    // ReadAnswer with the first-byte wait and the gap each at most MaxWait
    // milliseconds, for a caller that must see its own limits in time.
    bool ReadAnswerWithin(std::int32_t Expected, std::uint32_t MaxWait);
    // Writes Data; true only when every byte was written. Empty data: -4,
    // closed port: -3. The write goes in slices of at most WriteSlice, each
    // with the device lock, which is let go (and given way to a waiting
    // thread) between two of them; Info's write time-outs bound it whole.
    // An abort or a closing of the port ends it.
    virtual bool Send(const std::string& Data);
    // The same, waiting for the device and writing no longer than Bound
    // allows (false, the rest unwritten, once it says stop).
    bool Send(const std::string& Data, const TWaitBound& Bound);
    // The same; Sent is how many bytes of Data went to the port, however
    // the write ended.
    bool Send(const std::string& Data, const TWaitBound& Bound, std::size_t& Sent);
    // Send of Text followed by CR LF.
    bool SendLine(const std::string& Text, const TWaitBound& Bound = {});
    // Send, then (unless Expected is 0) ReadAnswer after a successful send.
    virtual bool Query(const std::string& Data, std::int32_t Expected);

    // Stop request: Aborted := true and, when the port is open, running I/O
    // ends and both buffers are emptied. True when the purge succeeded.
    // Any thread.
    bool Abort();
    // Ends a read that another thread runs on the device and returns once
    // that thread has left it (a write gives way at the end of its slice).
    // A thread that reads must test its own reason to stop under the device
    // lock before it begins, or it could start again at once. False when
    // Bound said stop first. Any thread.
    bool AbortRead(const TWaitBound& Bound = {});
    void DoEvent(TDeviceEventKind Kind);
    // Error := Code; a non-zero code raises dekError.
    void SetError(TProtocolResult Code);
    // The device's position in Devices; -1 when it is not registered.
    std::int32_t DeviceIndex() const;

    TDeviceLock& Lock() const { return lock_; }
    // The port itself, for the modem status lines and the event mask.
    SerialPort& Port() const { return *port_; }

protected:
    // A stop request or a closing in progress: waits and reads end.
    bool Stopping() const { return aborted_ || closing_ > 0; }
    // The clock of the waits (steady); a test may make a thread come late.
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }

    std::atomic<bool> aborted_{false};
    std::string answer_;     // under the lock
    std::string last_sent_;  // under the lock

private:
    friend class TRS485Info;

    // Takes the lock, aborting the port's I/O until it has it, so that
    // nothing running on the port keeps it; false when Bound said stop first.
    bool LockAborting(std::unique_lock<TDeviceLock>& Lock, unsigned PurgeFlags, const TWaitBound& Bound = {});
    // Takes the lock within Bound, running its pump meanwhile.
    bool LockWithin(std::unique_lock<TDeviceLock>& Lock, const TWaitBound& Bound);
    // Applies the read time-outs with another first-byte constant.
    void SetReadConstant(std::uint32_t Constant);

    mutable TDeviceLock lock_;
    // Counts the aborts of writes: a write in slices notes it at its start.
    std::atomic<std::uint64_t> write_aborts_{0};
    TRS485Info info_;
    std::unique_ptr<SerialPort> port_;
    std::atomic<TProtocolResult> error_{0};
    std::atomic<bool> destroying_{false};
    std::atomic<int> closing_{0};
};

// The registry of every serial device, in order of creation. A device keeps
// its position for life; a destroyed device leaves its slot empty, so that a
// position is never given to another device. Thread-safe.
class TDeviceList {
public:
    TDeviceList() = default;
    // Frees every device still registered.
    ~TDeviceList();
    TDeviceList(const TDeviceList&) = delete;
    TDeviceList& operator=(const TDeviceList&) = delete;

    // Appends Device; returns its position.
    std::int32_t Add(TRS485* Device);
    // Empties Device's slot.
    void Release(const TRS485* Device);
    // Empties the slot at Index and frees its device unless it is being
    // destroyed already.
    void Delete(std::int32_t Index);
    std::int32_t IndexOf(const TRS485* Device) const;
    std::int32_t Count() const;
    // The device at Index, or none for an index outside the list or an
    // empty slot.
    TRS485* Get(std::int32_t Index) const;

private:
    mutable std::mutex mutex_;
    std::vector<TRS485*> items_;
};

// The program-wide registry: created at start after the registry of service
// threads and freed at exit just before it (tests create their own). Devices
// created while it does not exist are not registered (DeviceIndex -1).
extern TDeviceList* Devices;

// Program start and exit, main thread: an empty registry; its release frees
// the devices still registered. Repeating either does nothing.
void CreateDeviceRegistry();
void FreeDeviceRegistry();

// Whether Devices exists and holds a device at Index.
bool DeviceExists(std::int32_t Index);
// The device at Index when DeviceExists(Index), else none.
TRS485* GetDevice(std::int32_t Index);

}  // namespace orvalis
