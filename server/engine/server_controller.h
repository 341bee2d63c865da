#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_listener.h"
#include "server/engine/event.h"
#include "server/engine/thread_service.h"

namespace orvalis {

class TContextInfo;
class TCustomModBusDevice;
class TTreeNodeData;
class TLinkContext;

// The kind of an operator close.
enum TCloseLinkKind : std::uint8_t {
    clkInternal = 0,        // close the client connection on the internal port
    clkExternalServer = 1,  // close the communicator connection from the server
    clkExternalClient = 2,  // ask the communicator to close its channel
};

// Journal texts written by the server controller.
inline constexpr const char* EmptyExternalPortsMessage = "$Ошибка! список внешних портов пуст";
inline constexpr const char* NoListenPortsMessage = "$Не задан ни один порт для прослушивания";
inline constexpr const char* StartFailedMessage =
    "$Не удалось запустить сервер. Возможно, что заданные внутренние или внешние порты уже заняты "
    "другими приложениями";
inline constexpr const char* StopFailedMessage = "$Возникла критическая ошибка при завершении работы сервера";
// A listen or an accept failed for lack of descriptors (once per burst).
inline constexpr const char* DescriptorShortageFormat =
    "$Не хватает файловых дескрипторов: порт %d не принимает соединения. Увеличьте предел открытых файлов";
inline constexpr const char* SupervisorErrorMessage =
    "$Произошла внутренняя ошибка. Остановлена служба мониторинга (supervisor). Требуется перезагрузка "
    "программы";

// The listen backlog: a burst of communicators connecting at once must not
// find the queue full (a dropped handshake costs the peer a second or more).
inline constexpr int ListenBacklog = 1024;

// How the relay hands a client's bytes to the modem that carries the
// object's data call: false, sending nothing, when the device's port is not
// open, and false with the rest unsent once Abandoned says so (the client
// closed or replaced, the call ended); raises Error when the send fails.
// Sent is how many bytes went to the modem, however the send ended.
// Runs in the client's connection thread without the registry lock (a line
// that does not drain holds up that client only), between BeginModemRelay
// and EndModemRelay of the device. Abandoned takes the registry lock and is
// called without the device's. The modem unit installs it; without one a
// modem link is passed over.
// Source is the client's connection: the relay sends nothing once it is
// closed (replaced), checked under the device's lock before every slice of
// the write, so no byte of a replaced client follows one of its successor
// (it raises Error then).
using TModemRelay = bool (*)(TCustomModBusDevice* Device, std::string_view Data, const TcpConnection& Source,
                             const std::function<bool()>& Abandoned, std::size_t& Sent);
void SetModemRelay(TModemRelay Relay);
// For tests: runs in a relaying connection's thread between the look-up of
// the other side and the write (Spliced: bytes that move through a pipe), so
// a test can let another connection overtake it. Null (the default) in the
// program.
using TRelayHook = void (*)(const TcpConnection& Source, bool Spliced);
void SetRelayHook(TRelayHook Hook);
// For tests: runs in a connection's thread as its connect handler begins,
// so a test can let a connection accepted later be linked first. Null (the
// default) in the program.
using TConnectHook = void (*)(const TcpConnection& Connection);
void SetConnectHook(TConnectHook Hook);
// A relay to Device begins (registry lock held, Device linked) or has ended.
void BeginModemRelay(const TCustomModBusDevice* Device);
void EndModemRelay(const TCustomModBusDevice* Device);
// Waits until no relay sends to Device. The owner of a device calls it after
// unlinking the device and closing its port (which ends a send that waits)
// and before freeing it.
void WaitModemRelays(const TCustomModBusDevice* Device);

// The server: a service thread that owns the listening component. Starting
// binds every port the project names and listens; each accepted connection
// gets a context (connect handler), has its bytes relayed between an
// object's client and its communicator and counted (execute handler), and
// gets its final state when it ends (disconnect handler). Stopping closes
// every connection. The controller also keeps the journal queue through
// which the engine hands lines to the console, and carries out the
// operator's close of a link. Its own timer (Timer) is the supervisor timer
// that drives the console's table refresh.
//
// Create with CreateService<TServerController>().
class TServerController : public TThreadService {
public:
    ~TServerController() override;

    // The listening component (bindings and live connections).
    TcpListener& Server() { return server_; }

    // Queues a journal line and asks the main thread to run OnLog, without
    // waiting for it. Any thread, any lock held.
    void Log(std::string Text);
    // Takes the line at the front of the journal queue; false when empty.
    bool TakeLogLine(std::string& Line);
    std::size_t LogCount() const;
    // Run in the main thread after lines have been queued (one run may
    // follow several lines): the console drains the queue there.
    TNotifyEvent OnLog;

    // The OnStateChange handler of every context: the journal line of the
    // new state.
    void ContextStateChange(TContextInfo& Context);

    // The listening component's handlers, in the connection's thread.
    void ServerConnect(TcpConnection& Connection);
    void ServerExecute(TcpConnection& Connection);
    void ServerDisconnect(TcpConnection& Connection);
    // A stream's bytes skip the execute handler when nobody needs to see
    // them: the connection they go to unchanged (an unmonitored object's
    // other side, no modem between), else null. Counted afterwards.
    TcpConnectionPtr ServerForwardTarget(TcpConnection& Connection);
    void ServerForwarded(TcpConnection& Connection, std::size_t Bytes);

    // The operator's close of one link of Object. Main thread.
    void CloseLink(TCloseLinkKind Kind, TTreeNodeData* Object);

    // The supervisor timer's OnError handler. Main thread.
    void SupervisorError();

    // A binding for Port; with First the earlier bindings are dropped and
    // Port becomes the default port; a port bound already is not added again.
    void AddBinding(std::int32_t Port, bool First);

    // True when Link is given and its connection is connected. Registry
    // lock held.
    static bool IsContextConnected(const TLinkContext* Link);

protected:
    TServerController();

    void DoStarting() override;
    void DoStopping() override;

private:
    struct LogNotice;
    struct Forwarding : TcpForwarding {
        TServerController* owner;
        explicit Forwarding(TServerController* Owner) : owner(Owner) {}
        TcpConnectionPtr ForwardTarget(TcpConnection& Source) override { return owner->ServerForwardTarget(Source); }
        void Forwarded(TcpConnection& Source, std::size_t Bytes) override { owner->ServerForwarded(Source, Bytes); }
    };

    // Whether Context's bytes still belong to a session of Object, and the
    // connection on the other side of it, when connected. Registry lock held.
    static bool Referred(const TContextInfo* Context, const TTreeNodeData* Object);
    static TcpConnectionPtr OtherSide(const TContextInfo* Context, const TTreeNodeData* Object);

    Forwarding forwarding_{this};
    TcpListener server_;
    std::shared_ptr<LogNotice> log_notice_;
    mutable std::mutex log_mutex_;
    std::deque<std::string> log_queue_;
    // A run of OnLog is queued and has not begun: further lines need no
    // further run.
    std::atomic<bool> log_notice_pending_{false};
    // The stop has begun closing connections; registry lock.
    bool closing_ = false;
};

// The server of the program; created and freed by the engine's start and
// exit (engine_objects.h).
extern TServerController* ServerController;

}  // namespace orvalis
