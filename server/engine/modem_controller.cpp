#include "server/engine/modem_controller.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/main_thread.h"
#include "server/engine/context_info.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/server_controller.h"
#include "server/engine/text_helpers.h"

namespace orvalis {

namespace {

using Clock = std::chrono::steady_clock;
using Guard = std::lock_guard<std::recursive_mutex>;

// An idle modem thread waits this long on the port for input between its
// carrier checks, instead of polling every millisecond.
constexpr int kIdleWaitMs = 50;
// While a command runs, the thread only watches the carrier.
constexpr auto kCommandPoll = std::chrono::milliseconds(10);
// A command's wait looks at its limit and a break at least this often,
// whatever the device's time-outs, and keeps the caller's pump going.
constexpr std::uint32_t kCommandSliceMs = 50;
constexpr auto kMaskSettle = std::chrono::milliseconds(100);
constexpr auto kListeningPause = std::chrono::milliseconds(200);
constexpr std::int32_t kEscapeWaitMs = 3000;
// An unfinished line carried into the next read of a command's answer.
constexpr std::size_t kMaxCarry = 1024;

std::string Upper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Format(const char* format, const std::string& text, std::uint32_t number) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, text.c_str(), static_cast<int>(number));
    return buffer;
}

std::string Format(const char* format, std::uint32_t number) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(number));
    return buffer;
}

// The server's relay hands a client's bytes to the modem of the call here,
// in the client's connection thread, without the registry lock.
bool RelayToModem(TCustomModBusDevice* Device, std::string_view Data, const TcpConnection& Source,
                  const std::function<bool()>& Abandoned, std::size_t& Sent) {
    Sent = 0;
    if (!Device->GetActive() || Device->Closing()) return false;
    TWaitBound bound;
    bound.Abandon = Abandoned;
    // Under the device lock, which the replacing client's send takes too.
    bound.Refuse = [&Source] { return Source.Closed(); };
    if (Device->Send(std::string(Data), bound, Sent)) return true;
    if (Source.Closed()) throw Error("Запись прервана: соединение-источник закрыто");
    // A port that closed meanwhile, or a relay given up, is no failure of
    // the client's connection.
    if (!Device->GetActive() || Device->Closing() || Abandoned()) return false;
    throw Error(Format(ModemWriteFailedFormat, Device->Info().Port()));
}

}  // namespace

std::int32_t ModemWaitAnswer() { return Project ? Project->ModemWaitAnswer() : DefaultModemWaitAnswer; }

void InstallModemRelay() { SetModemRelay(&RelayToModem); }

std::string ModemThreadFailedMessage(const std::string& Reason) {
    return "Не удалось запустить поток модема: " + Reason;
}

std::unique_ptr<TModemController> CreateModemController() {
    try {
        return CreateService<TModemController>();
    } catch (const std::system_error& e) {
        const std::string message = ModemThreadFailedMessage(e.code().message());
        if (ServerController != nullptr) ServerController->Log(message);
        throw Error(message);
    }
}

TModemController::TModemController(std::unique_ptr<SerialPort> Port)
    : device_(std::make_unique<TCustomModBusDevice>(std::move(Port))) {
    device_->Mode = 4;
    device_->Info().SetDcbField(kDcbRtsControlShift, kRtsControlEnable);
    device_->LogEnabled = true;
    InstallModemRelay();
    if (ModemList) ModemList->Add(this);
    // A modem works whether the server runs or not.
    Start();
}

TModemController::~TModemController() {
    // The thread has ended here (ServiceObject ends it first).
    {
        Guard guard(RegistryLock());
        // An object must not keep a device that is about to be freed.
        if (node_data_ && node_data_->Links.Modem == device_.get()) node_data_->Links.Modem = nullptr;
    }
    try {
        device_->SetActive(false);
    } catch (...) {
        // Closing never raises; nothing may escape a destructor.
    }
    // A client's send that began before the unlinking ends with the port.
    WaitModemRelays(device_.get());
    if (ModemList) ModemList->Remove(this);
}

TTreeNodeData* TModemController::NodeData() const {
    Guard guard(RegistryLock());
    return node_data_;
}

std::string TModemController::DialledDigits() const {
    std::lock_guard lock(mutex_);
    return dialled_;
}

void TModemController::SetListening(bool Value) {
    want_open_ = Value;
    // The thread closes the port at its next pass, which an idle read under
    // long time-outs would put off.
    if (!Value) device_->AbortRead();
    WakeUp();
    std::this_thread::sleep_for(kListeningPause);
}

bool TModemController::GetPortOpen() const { return device_ && device_->GetActive(); }

void TModemController::Log(const std::string& Line) const {
    if (ServerController) ServerController->Log(Line);
}

void TModemController::DoObjectChange() { OnObjectChange(*this); }

void TModemController::SetObject(TTreeNodeData* Object) {
    {
        Guard guard(RegistryLock());
        if (Object == node_data_ || (Object != nullptr && session_lock_)) return;
        node_data_ = Object;
    }
    DoObjectChange();
}

TCarrierState TModemController::CheckCarrier() {
    TCarrierState state = crUnknown;
    if (GetPortOpen()) {
        SerialPort& port = device_->Port();
        std::uint32_t mask = 0;
        if (port.GetMask(mask) && mask != kEvRlsd) {
            port.SetMask(kEvRlsd);
            std::this_thread::sleep_for(kMaskSettle);
        }
        std::uint32_t status = 0;
        if (port.ModemStatus(status)) state = (status & kMsRlsdOn) ? crOn : crOff;
    }
    return state != carrier_ ? CarrierChanged(state) : state;
}

TCarrierState TModemController::CarrierChanged(TCarrierState NewState) {
    const TCarrierState old = carrier_;
    if (NewState == crOff || NewState == crUnknown) {
        if (old != NewState) EndOfCall();
        carrier_ = NewState;
    } else if (old == crOff) {
        // A carrier that was on before the state was known is no call.
        carrier_ = crOn;
        if (ServerController && ServerController->State() == ssRunning) StartOfCall();
    }
    return carrier_;
}

void TModemController::EndOfCall() {
    {
        Guard guard(RegistryLock());
        if (node_data_ && node_data_->Links.Modem) {
            Log(Format(CsdCallClosedFormat, node_data_->ShownName(), node_data_->Links.Modem->Info().Port()));
            node_data_->Links.Modem = nullptr;
        }
    }
    device_->LogEnabled = true;
    session_lock_ = false;
}

void TModemController::StartOfCall() {
    const std::string digits = DialledDigits();
    TTreeNodeData* attached = nullptr;
    {
        Guard guard(RegistryLock());
        TTreeNodeData* chosen = node_data_;
        if (chosen && chosen->Active() && !digits.empty() &&
            (Contains(chosen->PhoneBook.Phone1(), digits.c_str()) || Contains(chosen->PhoneBook.Phone2(), digits.c_str()))) {
            chosen->Links.Modem = device_.get();
            attached = chosen;
        }
    }
    if (!attached) {
        // Creating an object may add a group to the console's tree: the main
        // thread does it while this thread waits, holding no lock.
        auto create = [&] {
            bool changed = false;
            {
                Guard guard(RegistryLock());
                TTreeNodeData* unknown = ObjectRegistry ? ObjectRegistry->CreateUnknown() : nullptr;
                if (unknown) {
                    changed = node_data_ != unknown;
                    node_data_ = unknown;
                    unknown->Links.Modem = device_.get();
                    unknown->SetId(NoIdentifier);
                    attached = unknown;
                } else if (!session_lock_ && node_data_) {
                    node_data_ = nullptr;
                    changed = true;
                }
            }
            if (changed) DoObjectChange();
        };
        std::shared_ptr<MainThread> main = MainThread::Installed();
        if (main && main->IsCurrent()) {
            create();
        } else if (main) {
            main->Call(create);
        }
    }
    if (attached) {
        // The journal line comes last, so that whoever reads it finds the call in place.
        session_lock_ = true;
        device_->LogEnabled = false;  // the call's data stays out of the frame log
        Log(Format(CsdCallOpenedFormat, attached->ShownName(), device_->Info().Port()));
    }
}

bool TModemController::ReadIdle(bool carrierOn) {
    if (device_->Closing()) return true;
    std::string answer;
    {
        std::lock_guard lock(device_->Lock());
        // A command that has begun owns what the modem sends; a port to be
        // closed and a thread to end need no read (their AbortRead has passed).
        if (command_running_ || !want_open_ || Terminated()) return true;
        device_->ReadAnswer(-1);
        answer = device_->Answer();
    }
    if (answer.empty()) return false;
    if (!carrierOn) return true;  // only the frame log sees it
    TTreeNodeData* object = nullptr;
    TcpConnectionPtr target;
    bool monitored = false;
    {
        Guard guard(RegistryLock());
        object = node_data_;
        if (!object || !object->Links.Modem) return true;  // no call attached: dropped
        if (object->Links.Internal) target = static_cast<TContextInfo*>(object->Links.Internal)->IdContext();
        monitored = object->Monitored();
    }
    // Written without the registry lock. What did not reach the client
    // (it has gone, or goes in mid-write) was received with no way out.
    std::size_t delivered = 0;
    std::exception_ptr failure;
    if (target) {
        try {
            target->Write(answer, delivered);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    {
        Guard guard(RegistryLock());
        if (node_data_ != object || !object->Links.Modem) {
            if (failure) std::rethrow_exception(failure);
            return true;
        }
        if (delivered > 0) object->Traffic.Add(tdExternalToInternal, static_cast<std::uint32_t>(delivered));
        if (answer.size() > delivered) {
            object->Traffic.Add(tdExternalIn, static_cast<std::uint32_t>(answer.size() - delivered));
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (monitored) Log("<" + BytesToHex(answer));
    return true;
}

void TModemController::DoWork() {
    try {
        if (GetPortOpen() != want_open_) {
            try {
                device_->SetActive(want_open_);
            } catch (...) {
                // A busy or missing port turns the wish off without a message.
            }
            want_open_ = GetPortOpen();
            WakeUpAt(Clock::now());
            return;
        }
        // The wait for input comes before the carrier test, so that the test
        // tells what the line was when the read takes its bytes: a modem that
        // lowers its carrier and then reports NO CARRIER has the report read
        // in a pass that finds the call ended.
        const auto waitEnd = Clock::now() + std::chrono::milliseconds(kIdleWaitMs);
        const bool idle = GetPortOpen() && carrier_ != crUnknown && !command_running_;
        const bool readable = idle && device_->Port().WaitReadable(kIdleWaitMs);
        const TCarrierState carrier = CheckCarrier();
        if (carrier == crUnknown) command_running_ = false;
        if (!GetPortOpen()) return;  // idle until SetListening wakes the thread
        if (carrier == crUnknown) {
            WakeUpAt(Clock::now() + std::chrono::milliseconds(kIdleWaitMs));
        } else if (command_running_) {
            WakeUpAt(Clock::now() + kCommandPoll);
        } else if (!idle) {
            WakeUpAt(Clock::now());  // the wait for input belongs to the next pass
        } else {
            // A wait for input that failed at once (a port closing under it)
            // brings the next pass when the wait would have ended.
            WakeUpAt(readable && ReadIdle(carrier == crOn) ? Clock::now() : waitEnd);
        }
    } catch (...) {
        // A failing step ends the pass silently; the next one follows.
        WakeUpAt(Clock::now() + std::chrono::milliseconds(kIdleWaitMs));
    }
    TCustomThreadService::DoWork();
}

void TModemController::DoStopping() {
    device_->SetActive(false);
    TCustomThreadService::DoStopping();
}

void TModemController::EndThread() {
    Terminate();
    device_->AbortRead();
    TCustomThreadService::EndThread();
}

TWaitBound TModemController::CommandBound(const std::string& Command, Clock::time_point Start,
                                          const std::function<void()>& Pump) const {
    TWaitBound bound;
    bound.Deadline = Start + CommandLimit(Command);
    bound.Abandon = [this] { return !command_running_ || Terminated(); };
    bound.Pump = Pump;
    return bound;
}

std::chrono::milliseconds TModemController::CommandLimit(const std::string& Command) {
    return std::chrono::milliseconds(Command == "+++" ? kEscapeWaitMs : ModemWaitAnswer());
}

TModemAnswer TModemController::ExecCommand(const std::string& Command, const std::function<void()>& Pump) {
    command_running_ = true;
    const TCarrierState carrier = carrier_;
    const bool session = session_lock_;
    const bool logActive = device_->LogActive();
    const std::string upper = Upper(Command);
    // Each step's limit covers its send too: a write of the relay in
    // progress or a line that does not drain cannot carry a command past it.
    const std::string first = carrier != crOff ? "+++" : upper;
    auto stepStart = Clock::now();
    // The thread's idle read would hold the device for its time-outs.
    device_->AbortRead(CommandBound(first, stepStart, Pump));
    if (Contains(upper, "ATD") && !Contains(upper, ";")) {
        std::string digits;
        for (char c : upper) {
            if (c >= '0' && c <= '9') digits.push_back(c);
        }
        std::lock_guard lock(mutex_);
        dialled_ = digits;
    }
    device_->LogEnabled = true;
    session_lock_ = true;
    struct Finish {
        TModemController& self;
        const std::function<void()>& pump;
        TCarrierState carrier;
        bool session;
        bool logActive;
        ~Finish() {
            try {
                if (pump) pump();
            } catch (...) {
                // The command's own outcome goes back to the caller.
            }
            // A call that began or ended meanwhile keeps what the carrier watch set.
            if (self.carrier_ == carrier) {
                self.device_->LogEnabled = logActive;
                self.session_lock_ = session;
            }
            self.command_running_ = false;
        }
    } finish{*this, Pump, carrier, session, logActive};

    TModemAnswer result = maPending;
    if (carrier != crOff) {
        device_->Send("+++", CommandBound("+++", stepStart, Pump));
        result = WaitAnswerSince("+++", stepStart, Pump);
        if (upper == "+++") return result;
        stepStart = Clock::now();
    }
    device_->SendLine(upper, CommandBound(upper, stepStart, Pump));
    return WaitAnswerSince(upper, stepStart, Pump);
}

TModemAnswer TModemController::WaitAnswer(const std::string& Command, const std::function<void()>& Pump) {
    return WaitAnswerSince(Command, Clock::now(), Pump);
}

TModemAnswer TModemController::WaitAnswerSince(const std::string& Command, Clock::time_point start,
                                               const std::function<void()>& Pump) {
    const auto limit = CommandLimit(Command);
    TModemAnswer result = maPending;
    std::string carry;
    while (command_running_ && !Terminated()) {
        if (Clock::now() - start > limit) {
            result = maTimeout;
            break;
        }
        // A closing port ends the wait (and is not kept waiting by it).
        if (!GetPortOpen() || device_->Closing()) break;
        // Input is awaited here in slices, so that the device's time-outs
        // do not keep the limit, a break and the pump from their turn.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start)).count();
        const auto slice = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, kCommandSliceMs));
        const auto sliceEnd = Clock::now() + std::chrono::milliseconds(slice);
        const bool readable = device_->Port().WaitReadable(static_cast<int>(slice));
        if (!readable && Clock::now() < sliceEnd && GetPortOpen() && command_running_) {
            std::this_thread::sleep_until(sliceEnd);
        }
        device_->ReadAnswerWithin(-1, readable ? slice : 0);
        // A line cut by a pause in the modem's output is judged whole.
        const std::string answer = carry + device_->Answer();
        result = ParseAnswer(Command, answer);
        const std::size_t lineEnd = answer.find_last_of("\r\n");
        carry = lineEnd == std::string::npos ? answer : answer.substr(lineEnd + 1);
        if (carry.size() > kMaxCarry) carry.clear();
        if (result != maPending && result != maNoConnect) break;
        if (Pump) Pump();
    }
    return result;
}

TModemAnswer TModemController::ParseAnswer(const std::string& Command, const std::string& Answer) {
    TModemAnswer result = maPending;
    const std::string upper = Upper(Command);
    if (Answer.empty()) return result;
    TStringList pieces;
    const TCharSet lineEnds = MakeCharSet("\r\n");
    for (const std::string& piece : SplitString(Answer, '\r')) {
        std::string clean = RemoveChars(piece, lineEnds, '\0');
        if (!clean.empty()) pieces.push_back(std::move(clean));
    }
    if (pieces.empty()) return result;
    const std::string& last = pieces.back();
    if (Contains(last, "NO DIAL")) result = maNoDial;
    if (Contains(last, "NO CARRIER")) result = maNoCarrier;
    if (Contains(last, "ERROR")) result = maError;
    if (Contains(last, "BUSY")) result = maBusy;
    if (upper.rfind("ATD", 0) == 0 && result == maPending) {
        if (Contains(last, "CONNECT")) return maOk;
        if (Contains(last, "OK") && Contains(upper, ";")) return maOk;
        return maNoConnect;
    }
    if (Contains(last, "OK")) result = maOk;
    return result;
}

}  // namespace orvalis
