#include "server/engine/server_controller.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <thread>
#include <unordered_set>

#include "platform/error.h"
#include "platform/main_thread.h"
#include "server/engine/context_info.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/text_helpers.h"

namespace orvalis {

TServerController* ServerController = nullptr;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

std::atomic<TModemRelay> modem_relay{nullptr};
std::atomic<TRelayHook> relay_hook{nullptr};
std::atomic<TConnectHook> connect_hook{nullptr};

void RelayHook(const TcpConnection& Source, bool Spliced) {
    if (TRelayHook hook = relay_hook.load(std::memory_order_relaxed)) hook(Source, Spliced);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[1024];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

TContextInfo* ContextOf(const TcpConnection& Connection) { return static_cast<TContextInfo*>(Connection.Data()); }

// Every link is a connection context: it is the only implementation.
const TContextInfo* AsContext(const TLinkContext* Link) { return static_cast<const TContextInfo*>(Link); }

// What a connection's close leaves to count once its context has gone:
// bytes read while it ended, and bytes written that its peer never took.
// Listed with the contexts, so that an object freed meanwhile is let go of;
// it is in no link.
class ClosingAccount final : public TLinkContext {
public:
    // Registry lock held.
    ClosingAccount(TTreeNodeData* Object, bool Internal) : object_(Object), internal_(Internal) {
        if (ContextList != nullptr) ContextList->Add(this);
    }
    ~ClosingAccount() {
        if (ContextList != nullptr) ContextList->Remove(this);
    }
    ClosingAccount(const ClosingAccount&) = delete;
    ClosingAccount& operator=(const ClosingAccount&) = delete;

    void SetState(TContextState) override {}
    TTreeNodeData* GetObject() const override { return object_; }
    void SetObject(TTreeNodeData* Object) override { object_ = Object; }

    // Dropped bytes are received with nobody to forward to; undelivered
    // ones were counted as relayed to this side and found no way out.
    void Count(std::size_t Dropped, std::size_t Undelivered) {
        {
            Guard guard(RegistryLock());
            if (object_ == nullptr) return;
            for (std::size_t left = Dropped; left > 0;) {
                const std::size_t n = std::min<std::size_t>(left, UINT32_MAX);
                object_->Traffic.Add(internal_ ? tdInternalIn : tdExternalIn, static_cast<std::uint32_t>(n));
                left -= n;
            }
        }
        // A relay counts what it wrote once its write has ended, which may
        // come just after this connection's end: what is not counted yet
        // is taken back once it is (or a new day has begun meanwhile).
        std::uint64_t left = Undelivered;
        for (int attempt = 0; left > 0 && attempt < 100; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Guard guard(RegistryLock());
            if (object_ == nullptr) return;
            left -= object_->Traffic.Undelivered(internal_ ? tdExternalToInternal : tdInternalToExternal, left);
        }
    }

private:
    TTreeNodeData* object_;  // registry lock
    const bool internal_;
};

}  // namespace

void SetModemRelay(TModemRelay Relay) { modem_relay.store(Relay); }

void SetRelayHook(TRelayHook Hook) { relay_hook.store(Hook); }

void SetConnectHook(TConnectHook Hook) { connect_hook.store(Hook); }

namespace {
// Devices that a relay is sending to outside the registry lock.
std::mutex relays_mutex;
std::condition_variable relays_done;
std::unordered_multiset<const TCustomModBusDevice*> relays_in_flight;
}  // namespace

void BeginModemRelay(const TCustomModBusDevice* Device) {
    std::lock_guard<std::mutex> lock(relays_mutex);
    relays_in_flight.insert(Device);
}

void EndModemRelay(const TCustomModBusDevice* Device) {
    std::lock_guard<std::mutex> lock(relays_mutex);
    relays_in_flight.erase(relays_in_flight.find(Device));
    relays_done.notify_all();
}

void WaitModemRelays(const TCustomModBusDevice* Device) {
    std::unique_lock<std::mutex> lock(relays_mutex);
    relays_done.wait(lock, [Device] { return relays_in_flight.count(Device) == 0; });
}

// The part of the controller that a queued OnLog run may still reach: it is
// told when the controller goes, so a late run does nothing.
struct TServerController::LogNotice {
    std::mutex mutex;
    TServerController* owner = nullptr;
};

TServerController::TServerController() : log_notice_(std::make_shared<LogNotice>()) {
    log_notice_->owner = this;
    server_.SetOnConnect([this](TcpConnection& c) { ServerConnect(c); });
    server_.SetOnExecute([this](TcpConnection& c) { ServerExecute(c); });
    server_.SetOnDisconnect([this](TcpConnection& c) { ServerDisconnect(c); });
    server_.SetForwarding(&forwarding_);
    server_.SetListenBacklog(ListenBacklog);
    // Every communicator and every object's port takes a descriptor.
    TcpListener::RaiseDescriptorLimit();
    server_.SetOnDescriptorShortage([this](int port) { Log(Format(DescriptorShortageFormat, port)); });
    Timer->SetInterval(100);
    Timer->OnError = [this] { SupervisorError(); };
    Timer->Start();
}

TServerController::~TServerController() {
    std::lock_guard<std::mutex> lock(log_notice_->mutex);
    log_notice_->owner = nullptr;
}

// ---------------------------------------------------------------- journal

void TServerController::Log(std::string Text) {
    {
        std::lock_guard<std::mutex> lock(log_mutex_);
        log_queue_.push_back(std::move(Text));
    }
    if (!OnLog) return;
    // One queued run drains every line queued before it starts.
    if (log_notice_pending_.exchange(true)) return;
    auto main_thread = MainThread::Installed();
    std::shared_ptr<LogNotice> notice = log_notice_;
    bool posted = main_thread && main_thread->Post([notice] {
        std::lock_guard<std::mutex> lock(notice->mutex);
        if (notice->owner == nullptr) return;
        notice->owner->log_notice_pending_.store(false);
        notice->owner->OnLog();
    });
    if (!posted) log_notice_pending_.store(false);
}

bool TServerController::TakeLogLine(std::string& Line) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (log_queue_.empty()) return false;
    Line = std::move(log_queue_.front());
    log_queue_.pop_front();
    return true;
}

std::size_t TServerController::LogCount() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_queue_.size();
}

void TServerController::ContextStateChange(TContextInfo& Context) {
    Guard guard(RegistryLock());
    const TTreeNodeData* object = Context.GetObject();
    // Named as the views name it: a line per connection holding a name of
    // megabytes whole would fill the journal's memory.
    const std::string name = object != nullptr ? "\"" + object->ShownName() + "\"" : std::string();
    const char* side = Context.Kind() == ckInternal ? "внутреннему порту" : "внешнему порту";
    const int number = Context.Number();
    const int state = Context.State();
    // A connection that has lost its socket has no local port any more.
    const int port = Context.IdContext()->Connected() ? Context.IdContext()->LocalPort() : 2147483647;
    switch (state) {
        case cxIdentifying:
            Log(Format("Открыто соединение № %d по внешнему порту %d. Запускается процедура идентификации.", number,
                       port));
            break;
        case cxOpenChannel:
            Log(Format("Канал связи закрыт с коммуникатором GSM R-4.27. Открываем канал связи № %d по внешнему "
                       "порту %d.",
                       number, port));
            break;
        case cxLinked:
            if (Context.Kind() == ckInternal) {
                Log(Format("Открыто соединение № %d %s по внутреннему порту %d.", number, name.c_str(),
                           object != nullptr ? static_cast<int>(object->Port()) : 2147483647));
            } else if (Context.Kind() == ckExternal) {
                if (object != nullptr && !object->Unknown()) {
                    Log(Format("Идентифицирован объект %s по соединению № %d.", name.c_str(), number));
                } else {
                    Log(Format("Произведено подключение неизвестного коммуникатора %s по соединению № %d.",
                               name.c_str(), number));
                }
            }
            break;
        case cxUnknownId:
        case cxOperatorClientClose:
            Log(Format("Закры%s соединение № %d %s по %s, по %s", "вается", number, name.c_str(), side,
                       CloseReasons[state]));
            break;
        default:
            if (state <= cxUnmappedPort) {
                Log(Format("Закры%s соединение № %d %s по %s, по %s", "то", number, name.c_str(), side,
                           CloseReasons[state]));
            }
            break;
    }
}

// ---------------------------------------------------------------- handlers

bool TServerController::IsContextConnected(const TLinkContext* Link) {
    return Link != nullptr && AsContext(Link)->IdContext()->Connected();
}

void TServerController::ServerConnect(TcpConnection& Connection) {
    if (TConnectHook hook = connect_hook.load(std::memory_order_relaxed)) hook(Connection);
    TContextInfo* context = nullptr;
    try {
        context = new TContextInfo(Connection.shared_from_this(),
                                   [this](TContextInfo& changed) { ContextStateChange(changed); });
        Guard guard(RegistryLock());
        // Replacement follows the order of the accepts: under load a thread
        // accepted earlier may reach this point after a later one.
        context->SetAcceptOrder(Connection.AcceptOrder());
        Connection.SetData(context);
        if (closing_) {
            // The stop has walked the connections already: this one would be
            // left for the listener to drop and be reported as the client's.
            context->SetState(cxOperatorClosed);
        } else if (!context->Mapped()) {
            context->SetState(cxUnmappedPort);
        } else if (context->Kind() == ckInternal) {
            TTreeNodeData* object =
                ObjectRegistry != nullptr ? ObjectRegistry->FindByPort(Connection.LocalPort()) : nullptr;
            context->SetObject(object);
            if (object != nullptr) {
                object->Links.SetInternal(context);
            } else {
                context->SetState(cxServerClosed);
            }
        } else {
            context->SetState(cxIdentifying);
        }
    } catch (...) {
        if (context != nullptr) {
            Log(Format("Закрыто соединение № %d по инициативе клиента", context->Number()));
            {
                Guard guard(RegistryLock());
                Connection.SetData(nullptr);
            }
            delete context;
        } else {
            Log(Format("$Не удалось открыть соединение по порту %d", Connection.LocalPort()));
        }
        throw;
    }
}

void TServerController::ServerExecute(TcpConnection& Connection) {
    TContextInfo* context = ContextOf(Connection);
    if (context == nullptr || Connection.InputEmpty()) return;
    const std::string_view data = Connection.InputView();

    TTreeNodeData* object = nullptr;
    TcpConnectionPtr target;
    TCustomModBusDevice* modem = nullptr;
    TModemRelay relay = nullptr;
    TTrafficDirection direction = tdInternalIn;
    bool monitored = false;
    const bool client_side = context->Kind() == ckInternal;
    {
        Guard guard(RegistryLock());
        object = context->GetObject();
        if (object == nullptr) {
            // Identification reads these, in every state.
            context->AppendReceived(data);
            Connection.ClearInput();
            return;
        }
        if (!Referred(context, object)) {
            // Replaced or released: its bytes belong to no session of the
            // object any more, and are received with nobody to take them.
            object->Traffic.Add(client_side ? tdInternalIn : tdExternalIn, static_cast<std::uint32_t>(data.size()));
            Connection.ClearInput();
            return;
        }
        monitored = object->Monitored();
        target = OtherSide(context, object);
        if (client_side) {
            relay = modem_relay.load();
            if (object->Links.Modem != nullptr && relay != nullptr) {
                modem = object->Links.Modem;
                BeginModemRelay(modem);
            }
            direction = tdInternalToExternal;
        } else {
            direction = target ? tdExternalToInternal : tdExternalIn;
        }
    }
    // Sent without the registry lock: a peer or a modem line that does not
    // take bytes holds up this connection only, never the registry. Both
    // writes give up once this connection has been closed (replaced).
    // What went to the other side is counted as relayed, however the write
    // ended; the rest of a write to the modem broken off part-way counts as
    // bytes that found no way out.
    bool sent = false;
    std::size_t counted = data.size();
    std::size_t stranded = 0;
    std::exception_ptr failure;
    if (modem != nullptr) {
        struct EndRelay {
            TCustomModBusDevice* device;
            ~EndRelay() { EndModemRelay(device); }
        } end{modem};
        // A client closed or replaced, or a call that ended, lets go of the
        // modem at once, as a relayed write to a peer does.
        const auto abandoned = [&] {
            if (Connection.Closed()) return true;
            Guard guard(RegistryLock());
            return context->GetObject() != object || object->Links.Modem != modem;
        };
        RelayHook(Connection, false);
        std::size_t went = 0;
        try {
            sent = relay(modem, data, Connection, abandoned, went);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!sent && (went > 0 || failure)) {
            // The modem had this write: none of it goes another way.
            sent = true;
            counted = went;
            stranded = data.size() - went;
        }
    } else if (target) {
        RelayHook(Connection, false);
    }
    if (!sent && target) {
        // A close of this connection abandons the write at once; what went
        // before it is counted, as on the path through a pipe, and the
        // rest as received with no way out.
        try {
            target->Write(data, Connection, counted);
        } catch (...) {
            failure = std::current_exception();
            stranded = data.size() - counted;
        }
        sent = true;
    }
    if (!sent && client_side) direction = tdInternalIn;
    {
        Guard guard(RegistryLock());
        // The object may have been freed while the write ran.
        if (context->GetObject() == object) {
            if (counted > 0) object->Traffic.Add(direction, static_cast<std::uint32_t>(counted));
            if (stranded > 0) {
                object->Traffic.Add(client_side ? tdInternalIn : tdExternalIn, static_cast<std::uint32_t>(stranded));
            }
        }
    }
    // Counted whole: none of it is left for the end of the connection.
    Connection.ClearInput();
    if (failure) std::rethrow_exception(failure);
    if (monitored) Log((client_side ? ">" : "<") + BytesToHex(data));
}

bool TServerController::Referred(const TContextInfo* Context, const TTreeNodeData* Object) {
    const TInfoConnection& links = Object->Links;
    return Context->Kind() == ckInternal ? links.Internal == Context || links.PendingInternal == Context
                                         : links.External == Context || links.PendingExternal == Context;
}

TcpConnectionPtr TServerController::OtherSide(const TContextInfo* Context, const TTreeNodeData* Object) {
    const TLinkContext* other = Context->Kind() == ckInternal ? Object->Links.External : Object->Links.Internal;
    return IsContextConnected(other) ? AsContext(other)->IdContext() : nullptr;
}

TcpConnectionPtr TServerController::ServerForwardTarget(TcpConnection& Connection) {
    TContextInfo* context = ContextOf(Connection);
    if (context == nullptr) return nullptr;
    TcpConnectionPtr target;
    {
        Guard guard(RegistryLock());
        const TTreeNodeData* object = context->GetObject();
        // Bytes the journal shows, that a modem takes, that identification
        // reads or that are dropped take the execute handler's path.
        if (object == nullptr || object->Monitored() || !Referred(context, object)) return nullptr;
        if (context->Kind() == ckInternal && object->Links.Modem != nullptr && modem_relay.load() != nullptr) {
            return nullptr;
        }
        target = OtherSide(context, object);
    }
    // The move checks this connection's close under the target's write lock.
    if (target) RelayHook(Connection, true);
    return target;
}

void TServerController::ServerForwarded(TcpConnection& Connection, std::size_t Bytes) {
    TContextInfo* context = ContextOf(Connection);
    if (context == nullptr) return;
    Guard guard(RegistryLock());
    TTreeNodeData* object = context->GetObject();
    if (object == nullptr) return;
    object->Traffic.Add(context->Kind() == ckInternal ? tdInternalToExternal : tdExternalToInternal,
                        static_cast<std::uint32_t>(Bytes));
}

void TServerController::ServerDisconnect(TcpConnection& Connection) {
    TContextInfo* context = ContextOf(Connection);
    if (context == nullptr) return;
    std::exception_ptr failure;
    try {
        Guard guard(RegistryLock());
        switch (context->State()) {
            case cxIdentifying:
            case cxOpenChannel:
            case cxLinked:
                // A context whose timer no longer runs (it failed, or the
                // program is ending) was not closed by its peer's choice.
                context->SetState(context->TimerState() == ssRunning ? cxClientClosed : cxOperatorClosed);
                break;
            case cxUnknownId:
            case cxOperatorClientClose:
                context->SetState(cxClientClosed);
                break;
            default:
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        Guard guard(RegistryLock());
        if (TTreeNodeData* object = context->GetObject()) {
            auto account = std::make_shared<ClosingAccount>(object, context->Kind() == ckInternal);
            Connection.SetOnClosed(
                [account](std::size_t dropped, std::size_t undelivered) { account->Count(dropped, undelivered); });
        }
    } catch (...) {
        // Without it the close's last bytes go uncounted.
    }
    Connection.SetData(nullptr);
    delete context;
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- operator

void TServerController::CloseLink(TCloseLinkKind Kind, TTreeNodeData* Object) {
    Guard guard(RegistryLock());
    TLinkContext* link = Kind == clkInternal ? Object->Links.Internal : Object->Links.External;
    if (IsContextConnected(link)) {
        TContextInfo* context = static_cast<TContextInfo*>(link);
        if (Kind == clkExternalClient) {
            TTreeNodeData* owner = context->GetObject();
            if (owner != nullptr && owner->Monitored()) Log(">" + BytesToHex(context->BuildCloseChannel()));
            context->SetState(cxOperatorClientClose);
        } else {
            context->SetState(cxOperatorClosed);
        }
        return;
    }
    const std::string request =
        "$Отклонен запрос оператора на закрытие уже закрытого соединения : \"" + Object->ShownName() + "\"";
    const char* side = Kind == clkInternal ? "внутреннему порту" : "внешнему порту";
    const char* suffix = Kind == clkInternal         ? ""
                         : Kind == clkExternalServer ? "(закрыть сервером)"
                                                     : "(закрыть клиентом)";
    Log(Format("%s по %s %s", request.c_str(), side, suffix));
}

void TServerController::SupervisorError() { Log(SupervisorErrorMessage); }

// ---------------------------------------------------------------- start, stop

void TServerController::AddBinding(std::int32_t Port, bool First) {
    if (First) {
        server_.SetDefaultPort(Port);
        server_.ClearBindings();
    } else if (server_.HasBinding(Port)) {
        return;
    }
    server_.AddBinding(Port);
}

void TServerController::DoStarting() {
    if (server_.Active()) {
        TThreadService::DoStarting();
        return;
    }
    std::vector<std::int32_t> external;
    std::vector<std::int32_t> unknown;
    {
        std::lock_guard<std::mutex> ports(PortListLock());
        if (ExternalPorts != nullptr) external = ExternalPorts->Items();
        if (UnknownObjectsPortList != nullptr) unknown = UnknownObjectsPortList->Items();
    }
    if (external.empty()) {
        Log(EmptyExternalPortsMessage);
        Stop();
        return;
    }
    if ((ObjectRegistry == nullptr || ObjectRegistry->Count() == 0) && unknown.empty()) {
        Log(NoListenPortsMessage);
        Stop();
        return;
    }
    try {
        bool first = true;
        auto bind = [&](std::int32_t port) {
            AddBinding(port, first);
            first = false;
        };
        if (ObjectRegistry != nullptr) {
            Guard guard(RegistryLock());
            for (TTreeNodeData* object : ObjectRegistry->Items()) {
                object->SetActive(true);
                if (object->Port() != 0) bind(object->Port());
            }
        }
        for (std::int32_t port : external) bind(port);
        for (std::int32_t port : unknown) bind(port);
        {
            Guard guard(RegistryLock());
            closing_ = false;
        }
        server_.SetActive(true);
    } catch (...) {
        if (!server_.Active()) server_.ClearBindings();
        Log(StartFailedMessage);
        throw;
    }
    TThreadService::DoStarting();
}

void TServerController::DoStopping() {
    if (server_.Active()) {
        bool failed = false;
        {
            Guard guard(RegistryLock());
            closing_ = true;
        }
        try {
            server_.ForEachConnection([](const TcpConnectionPtr& connection) {
                try {
                    // Under the registry lock a context seen here is not being
                    // set up or dropped by its connect handler.
                    Guard guard(RegistryLock());
                    TContextInfo* context = ContextOf(*connection);
                    if (context != nullptr && connection->Connected()) context->SetState(cxOperatorClosed);
                } catch (...) {
                    // One connection that fails to close must not keep the
                    // others open; the deactivation below closes it anyway.
                }
            });
        } catch (...) {
            failed = true;
        }
        server_.SetActive(false);
        try {
            if (ObjectRegistry != nullptr) {
                Guard guard(RegistryLock());
                for (TTreeNodeData* object : ObjectRegistry->Items()) {
                    object->Links.Modem = nullptr;
                    object->SetActive(false);
                }
            }
        } catch (...) {
            failed = true;
        }
        if (failed) {
            Log(StopFailedMessage);
            throw Error("Сбой при остановке сервера");
        }
    }
    TThreadService::DoStopping();
}

}  // namespace orvalis
