#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/tcp_listener.h"
#include "server/engine/link_interfaces.h"
#include "server/engine/thread_service.h"

namespace orvalis {

class TContextTicker;

// Which side of an object a connection belongs to, by its local port.
enum TContextKind : std::uint8_t {
    ckUnmapped = 0,  // an unknown-object port that no object holds
    ckInternal = 1,  // an object's internal port, or an unknown object's port
    ckExternal = 2,  // an external port: the communicator side
};

// The reason texts of the closing journal lines, indexed by state.
extern const char* const CloseReasons[13];

// Connections accepted since program start; the context's Number is the
// value after its increment. Never reset.
extern std::atomic<std::int32_t> ConnectionCounter;

// Bytes kept from a connection that has no object yet. A peer that sends
// more without forming an answer is closed as a wrong answer.
inline constexpr std::size_t MaxReceivedBytes = 64 * 1024;

// Inner frames of the identification exchange (each ends with its
// CRC-16/MODBUS, low byte first).
std::string IdentRequestFrame();
// The six bytes of Password (code page 1251) in the open-channel frame.
std::string OpenChannelFrame(const std::string& Password);
std::string CloseChannelFrame();
std::string AccessDeniedAnswer();
std::string ChannelClosedAnswer();

// The per-connection state of the server: which side of which object the
// connection serves, the identification exchange with a communicator on an
// external port, and the connection's state, whose every change sends or
// closes what the state asks for and is reported through OnStateChange.
//
// Threads and locks. Created and destroyed in the connection's thread. The
// state, the object and Open change only with the registry lock held
// (SetState and SetObject take it themselves); Received and the bytes sent are
// guarded by the context's own lock, which comes after the registry lock.
// Nothing here waits for a peer: service packets are posted to the
// connection without waiting, and a close is a shutdown.
//
// The 100 ms identification tick runs on the shared ticker thread
// (TContextTicker) with the registry lock held. A tick that has to create an
// unknown object (which adds a node to the console's tree) runs again, whole,
// in the main thread; the ticker holds no lock while it waits. A linked
// connection is not ticked at all (its tick would only refresh its idle
// clock): it is ticked again once it loses its object or stops being open.
class TContextInfo final : public TLinkContext {
public:
    // Create: Number, kind from the local port, the idle clock, entry in
    // ContextList, and the tick started. The connection's read time-out
    // becomes the current ReadTimeOut. OnStateChange reports every change
    // of state, in the thread that made it, with the registry lock held: it
    // must not wait for the main thread.
    TContextInfo(TcpConnectionPtr Connection, std::function<void(TContextInfo&)> OnStateChange = {});
    // Destroy: no state change from here on, the link released, the tick
    // ended (waits for a tick that runs), out of ContextList.
    ~TContextInfo();
    TContextInfo(const TContextInfo&) = delete;
    TContextInfo& operator=(const TContextInfo&) = delete;

    // TLinkContext.
    void SetState(TContextState NewState) override;
    TTreeNodeData* GetObject() const override;
    // Touch, then NodeData := Object.
    void SetObject(TTreeNodeData* Object) override;

    // Appends bytes that arrived while the context has no object. Past
    // MaxReceivedBytes the context takes cxBadIdent instead.
    void AppendReceived(std::string_view Data);

    // The close-channel packet for the context's object: OpenChannelFrame
    // with the object's password, then CloseChannelFrame; empty without an
    // object.
    std::string BuildCloseChannel() const;

    const TcpConnectionPtr& IdContext() const { return connection_; }
    std::int32_t Number() const { return number_; }
    TContextKind Kind() const { return kind_; }
    bool Mapped() const { return mapped_; }
    TContextState State() const { return state_.load(); }
    bool Open() const { return open_.load(); }
    bool Destroying() const { return destroying_.load(); }
    std::string Id() const;
    std::string Received() const;
    // Milliseconds since the idle clock was last refreshed, rounded.
    std::int64_t IdleTime() const;
    // ssRunning while the tick runs; ssStopped once it has failed or ended.
    TServiceState TimerState() const;

private:
    friend class TContextTicker;
    using Clock = std::chrono::steady_clock;

    enum class TickResult { Continue, Park, StopTimer, NeedsMainThread };
    // The tick's work; with MayCreate False it stops short of creating an
    // unknown object and asks to be run again in the main thread.
    TickResult RunTick(bool MayCreate);
    TickResult ProcessIdentAnswer(const std::string& Record, bool MayCreate);
    // Result: attached, not attached, or the main thread is needed.
    enum class AttachResult { Attached, NotAttached, NeedsMainThread };
    AttachResult AttachUnknown(bool MayCreate);
    void Attach(TTreeNodeData* Object, const std::string& NewId);
    // Counts the exchange as the object's external traffic, then ResetIdent.
    void CountExchange(TTreeNodeData* Object);
    void SendIdentRequest();
    void SendOpenChannel();
    void ResetIdent();
    void Touch();
    // Whether the tick has anything to do: not while a linked connection is
    // open. Registry lock held.
    bool NeedsTicks() const;

    const TcpConnectionPtr connection_;
    const std::function<void(TContextInfo&)> on_state_change_;
    const std::int32_t number_;
    TContextKind kind_ = ckInternal;
    bool mapped_ = true;
    std::int32_t read_timeout_ = 0;

    // Registry lock.
    TTreeNodeData* node_data_ = nullptr;
    std::atomic<TContextState> state_{cxNone};
    std::atomic<bool> open_{true};
    std::atomic<bool> destroying_{false};
    std::string id_;
    std::atomic<Clock::rep> last_activity_{0};

    // The context's own lock.
    mutable std::mutex mutex_;
    std::string received_;
    std::int32_t bytes_sent_ = 0;

    TContextTicker* const ticker_;
};

// The project's ReadTimeOut in milliseconds: how long an unidentified
// connection has to finish its identification. The project file sets it
// when it loads; a new connection reads it. Any thread.
inline constexpr std::int32_t DefaultReadTimeOut = 12000;
std::int32_t ReadTimeOut();
void SetReadTimeOut(std::int32_t Milliseconds);

}  // namespace orvalis
