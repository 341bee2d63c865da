#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/engine/event.h"
#include "server/engine/link_interfaces.h"
#include "server/engine/modbus_device.h"
#include "server/engine/thread_service.h"

namespace orvalis {

class TTreeNodeData;

// The carrier-detect line (DCD) as the controller sees it.
enum TCarrierState : std::uint8_t {
    crOff = 0,        // the port is open and DCD is off
    crOn = 1,         // DCD is on
    crUnknown = 255,  // port closed, status unreadable, or DCD already on when the state was unknown
};

// The outcome of a modem command.
enum TModemAnswer : std::uint8_t {
    maOk = 0,          // "OK"; for a data call "CONNECT"
    maNoDial = 249,    // "NO DIAL"
    maNoCarrier = 250, // "NO CARRIER"
    maPending = 251,   // no final answer yet
    maBusy = 252,      // "BUSY"
    maError = 253,     // "ERROR"
    maNoConnect = 254, // a data call without "CONNECT" so far
    maTimeout = 255,   // no final answer within the limit
};

inline constexpr const char* CsdCallOpenedFormat = "Открыто CSD соединение с объектом \"%s\" по внешнему порту COM%d";
inline constexpr const char* CsdCallClosedFormat = "Закрыто CSD соединение с объектом \"%s\" по порту COM%d";
inline constexpr const char* ModemWriteFailedFormat = "Не удалось передать данные в порт COM%d";

// How long a modem command waits for its final answer, in milliseconds: the
// project's setting ModemWaitAnswer, 25000 without a project.
inline constexpr std::int32_t DefaultModemWaitAnswer = 25000;
std::int32_t ModemWaitAnswer();

class TModemController;
using TModemEvent = TEvent<TModemController&>;

// One AT modem on a COM port: a service thread that owns the modem's serial
// device (Mode 4, RTS control enabled), keeps the port open while WantOpen
// is set, watches the carrier and, when a data call comes up while the
// server runs, attaches it to the modem's chosen object (when that object is
// active and one of its telephone numbers holds the dialled digits in one
// piece) or else to a new unknown object. During the call the modem's bytes
// go to the object's client on its internal port and the client's bytes to
// the modem (the server's relay), all counted as the object's traffic. It
// also runs the console's AT commands.
//
// Create with CreateModemController(); the thread runs from then on. Destroying it ends the thread (closing the port) and takes it out of
// ModemList.
//
// Threads: the controller's own thread runs DoWork (port, carrier, reading,
// relay towards the client); the main thread runs ExecCommand, SetListening,
// SetObject and the creation of an unknown object for a call; connection
// threads send the client's bytes to the device. The controller's thread
// never holds a device lock while it takes the registry lock, and holds no
// lock while it waits for the main thread.
class TModemController : public TCustomThreadService, public TModemUser {
public:
    ~TModemController() override;

    TCarrierState Carrier() const { return carrier_.load(); }
    TCustomModBusDevice& Device() const { return *device_; }
    // The chosen object, or that of the data call; none at creation.
    // Registry lock held by the caller or taken here.
    TTreeNodeData* NodeData() const;
    // Set while a call is attached or a command runs: the console cannot
    // choose another object meanwhile.
    bool SessionLock() const { return session_lock_.load(); }
    bool CommandRunning() const { return command_running_.load(); }
    // Clearing it ends a command's wait (the console's break action).
    void SetCommandRunning(bool Value) { command_running_.store(Value); }
    bool WantOpen() const { return want_open_.load(); }
    // The decimal digits of the last data-call command.
    std::string DialledDigits() const;

    // Run in the main thread after NodeData has changed.
    TModemEvent OnObjectChange;

    // WantOpen := Value, then 200 ms for the thread to open or close the
    // port. Main thread.
    void SetListening(bool Value);
    bool GetPortOpen() const;

    // Runs one AT command: escapes to command mode first ("+++" without a
    // line end) unless the carrier is off, sends the command with CR LF and
    // waits for its final answer. Each step's limit (see WaitAnswer) counts
    // from before its send, so a write of the relay in progress or a line
    // that does not drain cannot carry the command past it; a break ends the
    // sends as it ends the waits. Pump keeps the caller's message loop going
    // all the while (also while another thread's write has the device).
    // Main thread.
    TModemAnswer ExecCommand(const std::string& Command, const std::function<void()>& Pump = {});
    // The wait for a command's answer: up to 3000 ms for "+++", else
    // ModemWaitAnswer; ends early when CommandRunning is cleared, the
    // thread is told to end or the port closes.
    TModemAnswer WaitAnswer(const std::string& Command, const std::function<void()>& Pump = {});
    // Judges one piece of modem output for Command.
    virtual TModemAnswer ParseAnswer(const std::string& Command, const std::string& Answer);

    // TModemUser. SetObject: a different object is taken only when it is
    // none or no session holds the modem; then OnObjectChange. Main thread.
    TTreeNodeData* GetObject() const override { return NodeData(); }
    void SetObject(TTreeNodeData* Object) override;
    void DoObjectChange();

    // The carrier watch, run by DoWork.
    TCarrierState CheckCarrier();
    TCarrierState CarrierChanged(TCarrierState NewState);

protected:
    // The port defaults to a terminal port; tests may give their own.
    explicit TModemController(std::unique_ptr<SerialPort> Port = nullptr);

    void DoWork() override;
    void DoStopping() override;
    // Also ends an idle read, which the device's time-outs could make last.
    void EndThread() override;

private:
    using Clock = std::chrono::steady_clock;

    // The wait of a command step begun at Start: up to the step's limit,
    // given up on a break or the thread's end, with the caller's pump.
    TWaitBound CommandBound(const std::string& Command, Clock::time_point Start,
                            const std::function<void()>& Pump) const;
    static std::chrono::milliseconds CommandLimit(const std::string& Command);
    TModemAnswer WaitAnswerSince(const std::string& Command, Clock::time_point Start,
                                 const std::function<void()>& Pump);
    void StartOfCall();
    void EndOfCall();
    // Reads what the modem sent between commands (input is waiting) and
    // relays it during a call. False when the read took nothing.
    bool ReadIdle(bool carrierOn);
    void Log(const std::string& Line) const;

    std::unique_ptr<TCustomModBusDevice> device_;
    std::atomic<TCarrierState> carrier_{crUnknown};
    std::atomic<bool> session_lock_{false};
    std::atomic<bool> command_running_{false};
    std::atomic<bool> want_open_{false};
    TTreeNodeData* node_data_ = nullptr;  // registry lock

    mutable std::mutex mutex_;  // dialled_
    std::string dialled_;
};

// The refusal of a modem whose thread the system would not start (a task
// limit reached); Reason is the system's word for it.
std::string ModemThreadFailedMessage(const std::string& Reason);
// CreateService<TModemController>(), with a thread the system will not start
// raised as Error(ModemThreadFailedMessage(...)) and put into the journal,
// so that a modem that could not start is never passed over in silence.
// Main thread.
std::unique_ptr<TModemController> CreateModemController();

// Installs the controller's part of the server's relay (a client's bytes to
// the modem of its object's data call). Done by every controller's creation.
void InstallModemRelay();

}  // namespace orvalis
