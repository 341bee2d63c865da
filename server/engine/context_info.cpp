/*
 * Finds out which object is at the far end of a TCP connection and links the two. The constructor
 * classifies the connection by its local port; SetState then sends the requests, AppendReceived
 * gathers the answer, and RunTick cuts a packet out of it and hands a record to
 * ProcessIdentAnswer, which links an object, asks again or gives up. The registry lock guards the
 * object link, the identifier and state changes, while mutex_ guards the received bytes and the
 * sent count. Where both are needed, the registry lock is taken first.
 */
#include "server/engine/context_info.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/cp1251.h"
#include "server/engine/checksum_helpers.h"
#include "server/engine/context_ticker.h"
#include "server/engine/default_password.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/packet_string.h"
#include "server/engine/program_port_lists.h"

namespace orvalis {

const char* const CloseReasons[13] = {
    "неизвестной причине",
    "",
    "",
    "",
    "инициативе клиента",
    "инициативе сервера",
    "причине окончания тайм-аута ожидания ответа на запрос",
    "причине неправильного ответа на запрос идентификации объекта",
    "команде оператора",
    "причине отсутствия объекта в таблице идентификации",
    "причине ответа коммуникатора на открытие канала связи \"Низкий уровень доступа\"",
    "команде оператора, клиентом",
    "причине того, что порт не сопоставлен ни с одним объектом",
};

// The constructor adds one to the value it fetched, so the first connection gets number 1.
std::atomic<std::int32_t> ConnectionCounter{0};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The constructor copies this value into the context, so a later SetReadTimeOut does not reach
// connections that already exist.
std::atomic<std::int32_t> read_time_out{DefaultReadTimeOut};

std::string Frame(std::initializer_list<unsigned> bytes) {
    std::string frame;
    for (unsigned b : bytes) frame.push_back(static_cast<char>(b));
    return AppendCheckSum(frame, csCRC16Modbus);
}

// Compares whole records, checksum included, so a longer record that merely starts with the same
// bytes is not a status answer.
bool IsStatusAnswer(const std::string& record) {
    static const std::string denied = AccessDeniedAnswer();
    static const std::string closed = ChannelClosedAnswer();
    return record == denied || record == closed;
}

// The identifier in bytes 1 to 4 of an identification answer, as ten digits.
std::string IdentifierOf(const std::string& record) {
    std::uint32_t value = 0;
    // The first byte is the highest: 00 01 E2 40 gives 123456, hence "0000123456". The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended over the higher ones.
    for (int i = 1; i <= 4; ++i) value = (value << 8) | static_cast<unsigned char>(record[i]);
    char text[16];
    std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::int32_t ReadTimeOut() { return read_time_out.load(); }
void SetReadTimeOut(std::int32_t Milliseconds) { read_time_out.store(Milliseconds); }

std::string IdentRequestFrame() { return Frame({0xFD, 0x08, 0x1F, 0x0D, 0x00}); }

std::string OpenChannelFrame(const std::string& Password) {
    std::string frame;
    for (unsigned b : {0xFD, 0x03, 0x2E, 0x01, 0x01}) frame.push_back(static_cast<char>(b));
    frame += Utf8ToCp1251(Password);
    return AppendCheckSum(frame, csCRC16Modbus);
}

std::string CloseChannelFrame() { return Frame({0xFD, 0x03, 0x2E, 0x12, 0x03, 0x00}); }
std::string AccessDeniedAnswer() { return Frame({0xFD, 0x03}); }
std::string ChannelClosedAnswer() { return Frame({0xFD, 0x05}); }

// ------------------------------------------------------------------ context

TContextInfo::TContextInfo(TcpConnectionPtr Connection, std::function<void(TContextInfo&)> OnStateChange)
    : connection_(std::move(Connection)), on_state_change_(std::move(OnStateChange)), number_(ConnectionCounter.fetch_add(1) + 1), ticker_(ContextTicker) {
    // Idle time counts from creation, so a peer that stays silent from the start also runs into
    // the time-out.
    last_activity_.store(Clock::now().time_since_epoch().count());
    const int port = connection_->LocalPort();
    bool unknown_port = false;
    bool external_port = false;
    {
        std::lock_guard<std::mutex> ports(PortListLock());
        unknown_port = UnknownObjectsPortList != nullptr && UnknownObjectsPortList->IndexOf(port) >= 0;
        external_port = ExternalPorts != nullptr && ExternalPorts->IndexOf(port) >= 0;
    }
    // The list for unknown objects wins: a port found in both lists is not treated as external.
    if (unknown_port) {
        mapped_ = ObjectRegistry != nullptr && ObjectRegistry->FindByPort(port) != nullptr;
        kind_ = mapped_ ? ckInternal : ckUnmapped;
    } else {
        kind_ = external_port ? ckExternal : ckInternal;
    }
    read_timeout_ = ReadTimeOut();
    id_ = NoIdentifier;
    // Registration comes last, because the context can be reached through the list and the ticker
    // from here on and its fields must be set by then.
    if (ContextList != nullptr) ContextList->Add(this);
    if (ticker_ != nullptr) ticker_->Add(this);
}

TContextInfo::~TContextInfo() {
    {
        Guard guard(RegistryLock());
        // Set under the registry lock, under which SetState and RunTick test it: a tick that was
        // waiting for the lock finds the flag and does nothing more.
        destroying_.store(true);
        TTreeNodeData* object = node_data_;
        if (object != nullptr && !object->Destroying()) {
            try {
                if (kind_ == ckInternal) {
                    object->Links.ReleaseInternal(this);
                } else {
                    object->Links.ReleaseExternal(this);
                }
            } catch (...) {
                // The promoted connection's state change failed; its own
                // thread ends it. This one is going away regardless.
            }
        }
    }
    // Done after the registry lock is released. RunTick takes that lock, so holding it here would
    // deadlock if Remove had to wait for a running tick.
    if (ticker_ != nullptr) ticker_->Remove(this);
    if (ContextList != nullptr) ContextList->Remove(this);
}

TTreeNodeData* TContextInfo::GetObject() const {
    Guard guard(RegistryLock());
    return node_data_;
}

std::string TContextInfo::Id() const {
    Guard guard(RegistryLock());
    return id_;
}

std::string TContextInfo::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::int64_t TContextInfo::IdleTime() const {
    auto idle = Clock::now() - Clock::time_point(Clock::duration(last_activity_.load()));
    return std::llround(std::chrono::duration<double, std::milli>(idle).count());
}

TServiceState TContextInfo::TimerState() const {
    return ticker_ != nullptr ? ticker_->StateOf(this) : ssStopped;
}

// False only for a context that is both linked and open. RunTick answers Park for such a one, and
// whoever ends that condition must call Unpark, as SetObject and SetState do.
bool TContextInfo::NeedsTicks() const { return node_data_ == nullptr || !open_.load(); }

// A closed context is no longer refreshed, so its idle time grows until RunTick moves it to
// cxTimeout.
void TContextInfo::Touch() {
    if (open_.load()) last_activity_.store(Clock::now().time_since_epoch().count());
}

void TContextInfo::SetObject(TTreeNodeData* Object) {
    Guard guard(RegistryLock());
    // Taken before the change: an open context that loses its object goes from parked to ticking
    // and has to be woken.
    const bool was_ticking = NeedsTicks();
    Touch();
    node_data_ = Object;
    if (!was_ticking && NeedsTicks() && ticker_ != nullptr) ticker_->Unpark(this);
}

void TContextInfo::SetState(TContextState NewState) {
    Guard guard(RegistryLock());
    // Asking for the current state again does nothing, so a request is not sent twice and the
    // callback is not repeated.
    if (destroying_.load() || NewState == state_.load()) return;
    const bool was_ticking = NeedsTicks();
    // An unticked (linked, open) context is touched on every tick it skips.
    if (!was_ticking) last_activity_.store(Clock::now().time_since_epoch().count());
    // Stored before the action, so the new state stands even when sending fails, and the callback
    // already sees it.
    state_.store(NewState);
    // A failure is kept until the end so that the callback and the wake-up below still run; it is
    // then rethrown to the caller.
    std::exception_ptr failure;
    try {
        switch (NewState) {
            case cxIdentifying:
                SendIdentRequest();
                break;
            case cxOpenChannel:
                SendOpenChannel();
                break;
            case cxLinked:
                break;
            case cxUnknownId:
            case cxOperatorClientClose:
                // Says goodbye but leaves the connection itself up. With open_ false, Touch has no
                // more effect, and the time-out in RunTick takes over from there.
                if (open_.load()) {
                    open_.store(false);
                    connection_->Post(BuildCloseChannel());
                }
                break;
            default:
                // States beyond cxUnmappedPort are only recorded and reported; the connection
                // stays as it is.
                if (NewState > cxUnmappedPort) break;
                open_.store(false);
                connection_->Close();
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (on_state_change_) {
        try {
            on_state_change_(*this);
        } catch (...) {
            // A journal line that could not be written must not undo the
            // change or stop the caller.
        }
    }
    if (!was_ticking && NeedsTicks() && ticker_ != nullptr) ticker_->Unpark(this);
    if (failure) std::rethrow_exception(failure);
}

void TContextInfo::AppendReceived(std::string_view Data) {
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The sum may reach MaxReceivedBytes exactly; a block that would pass it is dropped whole.
        if (received_.size() + Data.size() > MaxReceivedBytes) {
            overflow = true;
        } else {
            received_.append(Data);
        }
    }
    // Nothing that fits the exchange is this long: the peer is not a
    // communicator answering, and keeping its bytes would have no bound.
    if (overflow) SetState(cxBadIdent);
}

std::string TContextInfo::BuildCloseChannel() const {
    Guard guard(RegistryLock());
    // Without a linked object there is no password to open the channel with, so the text is empty.
    if (node_data_ == nullptr) return {};
    TPacketString packet(DefaultPassword());
    // The channel is opened with the object's password and closed again within one packet.
    packet.Add(OpenChannelFrame(node_data_->Password()));
    packet.Add(CloseChannelFrame());
    return packet.Build();
}

void TContextInfo::SendIdentRequest() {
    TPacketString packet(DefaultPassword());
    packet.Add(IdentRequestFrame());
    const std::string request = packet.Build();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the request goes out, so leftovers of an earlier answer are not read as
        // the reply to this one. bytes_sent_ is added to instead, as both requests belong to one
        // exchange.
        received_.clear();
        bytes_sent_ += static_cast<std::int32_t>(request.size());
    }
    connection_->Post(request);
}

// The peer's password is not known yet, so one packet tries that of each registered object and
// ends with the identification request. This is why RunTick looks at the last record of the
// answer. Walking the registry relies on the registry lock that SetState holds.
void TContextInfo::SendOpenChannel() {
    TPacketString packet(DefaultPassword());
    if (ObjectRegistry != nullptr) {
        for (TTreeNodeData* object : ObjectRegistry->Items()) {
            std::string frame = OpenChannelFrame(object->Password());
            bool taken = false;
            // Objects that share a password give equal frames, and one of them is enough.
            for (const std::string& record : packet.Records) taken = taken || record == frame;
            if (!taken) packet.Add(std::move(frame));
        }
    }
    packet.Add(IdentRequestFrame());
    const std::string request = packet.Build();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
        bytes_sent_ += static_cast<std::int32_t>(request.size());
    }
    connection_->Post(request);
}

void TContextInfo::ResetIdent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
        bytes_sent_ = 0;
    }
    id_ = NoIdentifier;
}

void TContextInfo::CountExchange(TTreeNodeData* Object) {
    std::size_t received;
    std::int32_t sent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received = received_.size();
        sent = bytes_sent_;
    }
    // Uses the copies taken above, so mutex_ is not held while the object's counters are updated.
    // ResetIdent then zeroes the counts, which keeps the same bytes from being counted twice.
    Object->Traffic.AddExternal(static_cast<std::uint32_t>(received), static_cast<std::uint32_t>(sent));
    ResetIdent();
}

// NewId may refer to id_ itself, as in the call from AttachUnknown. SetId must therefore come
// before CountExchange, whose ResetIdent overwrites id_.
void TContextInfo::Attach(TTreeNodeData* Object, const std::string& NewId) {
    Object->Links.SetExternal(this);
    Object->SetId(NewId);
    CountExchange(Object);
}

// Looks for an object with the identifier read so far and creates one if there is none. Off the
// main thread it stops short of creating and leaves id_ in place for the repeated call.
TContextInfo::AttachResult TContextInfo::AttachUnknown(bool MayCreate) {
    if (id_ != NoIdentifier) SetObject(ObjectRegistry->FindById(id_, true));
    if (node_data_ == nullptr) {
        // A new object gets a node in the console's tree: main thread only.
        if (!MayCreate) return AttachResult::NeedsMainThread;
        SetObject(ObjectRegistry->CreateUnknown());
    }
    if (node_data_ == nullptr) return AttachResult::NotAttached;
    Attach(node_data_, id_);
    return AttachResult::Attached;
}

TContextInfo::TickResult TContextInfo::ProcessIdentAnswer(const std::string& Record, bool MayCreate) {
    if (IsStatusAnswer(Record)) {
        // A refusal of the first request is not final: the channel is opened with the known
        // passwords and the identification asked for again. A refusal after that leads to an
        // unknown object or to cxAccessDenied.
        if (state_.load() == cxIdentifying) {
            SetState(cxOpenChannel);
            return TickResult::Continue;
        }
        AttachResult attached = AttachUnknown(MayCreate);
        if (attached == AttachResult::NeedsMainThread) return TickResult::NeedsMainThread;
        if (attached == AttachResult::NotAttached) SetState(cxAccessDenied);
        return TickResult::Continue;
    }
    if (Record.size() != 13) {
        SetState(cxBadIdent);
        return TickResult::Continue;
    }
    id_ = IdentifierOf(Record);
    TTreeNodeData* object = ObjectRegistry->FindById(id_, true);
    SetObject(object);
    if (object != nullptr) {
        // Linking takes the state to cxLinked; the exchange is then counted
        // as the object's external traffic.
        object->Links.SetExternal(this);
        CountExchange(object);
        return TickResult::Continue;
    }
    // The identifier is valid but no object has it, so a new one is tried before the connection is
    // given up as cxUnknownId.
    AttachResult attached = AttachUnknown(MayCreate);
    if (attached == AttachResult::NeedsMainThread) return TickResult::NeedsMainThread;
    if (attached == AttachResult::NotAttached) SetState(cxUnknownId);
    return TickResult::Continue;
}

// Runs one step under the registry lock: time-out first, then the refresh of a linked context,
// then the answer. MayCreate tells whether the caller is on the main thread, where objects may be
// created.
TContextInfo::TickResult TContextInfo::RunTick(bool MayCreate) {
    Guard guard(RegistryLock());
    if (destroying_.load()) return TickResult::StopTimer;
    // Evaluated at each return, after the step's changes, so a context linked in this very tick is
    // parked at once.
    auto more = [this] { return NeedsTicks() ? TickResult::Continue : TickResult::Park; };
    if (IdleTime() > read_timeout_) {
        SetState(cxTimeout);
        return more();
    }
    if (node_data_ != nullptr) {
        Touch();
        return more();
    }
    const TContextState state = state_.load();
    // Only these two states read an answer; in any other the packet would
    // be dropped unread.
    if (state != cxIdentifying && state != cxOpenChannel) return more();
    std::string packet_bytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A packet runs from the first 0x02 to the first 0x03, both included: offsets 5 and 8 give
        // 4 bytes. Until both are there in this order, the bytes stay and the tick ends. The
        // packet is copied, not removed.
        const std::size_t stx = received_.find('\x02');
        const std::size_t etx = received_.find('\x03');
        if (stx == std::string::npos || etx == std::string::npos || stx > etx) return more();
        packet_bytes = received_.substr(stx, etx - stx + 1);
    }
    TPacketString packet(DefaultPassword());
    packet.Parse(packet_bytes, false);
    const std::vector<std::string>& records = packet.Records;
    TickResult result = TickResult::Continue;
    if (state == cxIdentifying) {
        // One request was sent, so exactly one record is expected; none or several count as a bad
        // answer.
        if (records.size() == 1) {
            result = ProcessIdentAnswer(records[0], MayCreate);
        } else {
            SetState(cxBadIdent);
        }
    } else if (records.empty()) {
        SetState(cxBadIdent);
    } else if (IsStatusAnswer(records.back())) {
        AttachResult attached = AttachUnknown(MayCreate);
        if (attached == AttachResult::NeedsMainThread) {
            result = TickResult::NeedsMainThread;
        } else if (attached == AttachResult::NotAttached) {
            SetState(cxAccessDenied);
        }
    } else {
        result = ProcessIdentAnswer(records.back(), MayCreate);
    }
    // State and received bytes are unchanged at this point, so a repeated call with MayCreate set
    // parses the same packet again and gets past the creation.
    if (result == TickResult::NeedsMainThread) return result;
    return more();
}

}  // namespace orvalis
