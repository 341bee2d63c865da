#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/engine/event.h"
#include "server/engine/retry_counters.h"
#include "server/engine/rs485_device.h"

namespace orvalis {

// A frame line of a device: (device index in Devices, event kind, length of
// the text, the text's bytes; they may hold a zero byte and live only for
// the call).
using TFrameEvent = TEvent<std::int32_t, TDeviceEventKind, std::int32_t, const char*>;

// A serial device for request/answer exchanges with a meter or a
// communicator: a device password and the login frame built from it, the
// checksum kind of a request and of its answer, the status byte of a short
// answer with the wait it asks for, re-login on status 3 or 5, repetition
// when the answer is missing or damaged or the device answers status 6, all
// bounded by a chain of retry counters; and a frame log that turns every
// device event into a line of text for OnFrame.
//
// Mode: 0 plain frames; 1 and 2 devices with a long password (a short answer
// may be one byte longer, an echo of the request counts as success, the
// login carries the password widened to 16 bytes); 4 a text device (a
// modem): no status handling, the log shows the bytes as they are.
//
// Threads: Query holds the device lock for its whole run (nested calls
// included); the counters and FirstByteTime are used under it. DeviceEvent
// and OnFrame run in the thread of the operation, with the lock held.
class TCustomModBusDevice : public TRS485 {
public:
    explicit TCustomModBusDevice(std::unique_ptr<SerialPort> Port = nullptr);
    ~TCustomModBusDevice() override;

    std::string Password() const;
    void SetPassword(const std::string& Value);

    std::atomic<std::uint8_t> Mode{0};
    std::atomic<bool> AutoLogin{true};
    std::atomic<bool> AutoRetry{true};
    std::atomic<bool> LogEnabled{true};
    TFrameEvent OnFrame;
    // Counter 0 bounds re-logins (Max 2), counter 1 repetitions after
    // status 6 (Max 4), counter 2 repetitions after a missing or damaged
    // answer (Max 2). Under the device lock.
    TRecurseClass Retries{3};
    // Wall-clock time of the first byte of the answer being read; the zero
    // time point when none. Under the device lock.
    std::chrono::system_clock::time_point FirstByteTime{};

    // LogEnabled and OnFrame set.
    bool LogActive() const;
    // Sleeps in 1-millisecond steps, raising dekPause after each, until
    // Milliseconds have passed; ends early on a stop request (Abort).
    void Pause(std::uint32_t Milliseconds);
    // One request/answer exchange with status handling and retries. Expected
    // as for ReadAnswer. The outcome is in the result and in Error.
    bool Query(const std::string& Request, std::int32_t Expected) override;
    // The frame log: the device's own OnEvent.
    virtual void DeviceEvent(TDeviceEventKind Kind, TRS485& Sender);

private:
    std::string password_;  // under the device lock
};

}  // namespace orvalis
