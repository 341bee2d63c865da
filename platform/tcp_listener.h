#pragma once

// TCP listening component: bindings on IPv4 ports of every local address, one
// thread per accepted connection with connect / execute / disconnect handlers,
// and the list of live connections.
//
// Each connection thread blocks in recv() on its socket alone (a close wakes
// it with a signal), so an idle connection costs no CPU and one descriptor,
// and a byte that arrives is handed to the execute handler at once. A
// connection that streams (reads come in large) gets a pipe while the stream
// lasts, through which its bytes may move to another connection without
// being copied (see TcpForwarding). A connection's descriptors are closed
// when its thread ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalis {

class TcpListener;
class TcpConnection;

// Moves a stream's bytes from one connection to another inside the kernel
// (through a pipe), for bytes nobody needs to see. Implemented by the
// listener's owner; both calls run in the source connection's thread.
class TcpForwarding {
public:
    virtual ~TcpForwarding() = default;
    // Where the bytes that have just arrived on `source` may go unseen, or
    // null: they then go to the execute handler like any others.
    virtual std::shared_ptr<TcpConnection> ForwardTarget(TcpConnection& source) = 0;
    // `bytes` of `source` have reached the target (also when the move
    // failed part way, before the failure ends the source).
    virtual void Forwarded(TcpConnection& source, std::size_t bytes) = 0;
};

// One accepted connection. Owned through std::shared_ptr: a thread that holds a
// reference may write to it or close it after the connection has ended (the
// write then fails), and the descriptor is released with the last reference.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
public:
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    // Port on which the connection was accepted. Any thread.
    int LocalPort() const { return local_port_; }
    // Where the connection stands in the order of every accept of the
    // process (from 1; a connection accepted later has a larger number),
    // whatever order the connection threads run in. Any thread.
    std::uint64_t AcceptOrder() const { return accept_order_; }

    // False once either side has closed or the connection failed. Any thread.
    bool Connected() const;
    // True once this side has closed it (Close, or the end of its thread).
    // Bytes it received before only its peer closed are still its peer's to
    // relay. Any thread.
    bool Closed() const { return closed_.load(std::memory_order_acquire); }

    // Input buffer: bytes received and not taken yet. Only the connection's
    // own thread (inside a handler) may use these three.
    bool InputEmpty() const { return input_size_ == 0; }
    // Every buffered byte as one byte string; the buffer is left empty.
    std::string TakeInput();
    // The buffered bytes without copying; valid until ClearInput or the
    // handler returns.
    std::string_view InputView() const { return {input_.get(), input_size_}; }
    void ClearInput();

    // Writes every byte, waiting while the peer does not take them. Takes the
    // connection's write lock for the whole write, so writes of several
    // threads never interleave. Throws Error when the connection is closed or
    // fails before everything is written. Any thread; hold no lock that a
    // stalled peer must not block.
    void Write(std::string_view bytes);
    // The same for bytes relayed on behalf of `source`, from the source's own
    // thread: a close of `source` abandons what is not written yet (Error),
    // so a closed session never holds this connection nor reaches it later;
    // the close is checked under the write lock before every step, so once
    // a write of another source has followed the close, none of `source`'s
    // bytes follows it.
    void Write(std::string_view bytes, const TcpConnection& source);
    // The same, with `sent` the count of bytes that went, also when it ends
    // with Error.
    void Write(std::string_view bytes, const TcpConnection& source, std::size_t& sent);

    // Moves `size` bytes from the pipe `pipe_fd` to this connection, as
    // Write(bytes, source) does with bytes in memory (the same lock, order,
    // waits and abandonment); `moved` counts what went. Throws Error.
    void Forward(int pipe_fd, std::size_t size, const TcpConnection& source, std::size_t& moved);

    // The same with `sent` the count of bytes that went, also when it ends
    // with Error.
    void Write(std::string_view bytes, std::size_t& sent);

    // Writes without ever waiting: what the socket does not take at once (or
    // what finds another write in progress) is kept and sent, in order, before
    // any later Write (by the writer in progress, or by a short-lived helper
    // thread while the peer does not read). For short service packets sent
    // while a lock is held. Any thread; does nothing once closed.
    void Post(std::string_view bytes);

    // Closes the connection: the peer gets what was written, then the end of
    // the stream (never a reset while it reads); the connection's thread is
    // woken and ends the connection, reading and dropping what the peer
    // still sends for a short while before the socket is closed. Never waits
    // behind a stalled write (that write fails at once); returns when no
    // write is in progress any more. Idempotent. Any thread.
    void Close();

    // Opaque per-connection slot for the owner of the handlers. Any thread.
    void* Data() const { return data_.load(std::memory_order_acquire); }
    void SetData(void* data) { data_.store(data, std::memory_order_release); }

    // What became of the last bytes once the socket has closed: `dropped`
    // bytes that were read from the peer and no handler saw (they came while
    // the connection ended), and `undelivered` bytes that were written and
    // the peer never took (a reset: the peer's, or the close's once the
    // peer took nothing for a while). Set by the disconnect handler; runs
    // once, in the connection's thread, and is let go of afterwards.
    using ClosedHandler = std::function<void(std::size_t dropped, std::size_t undelivered)>;
    void SetOnClosed(ClosedHandler handler) { on_closed_ = std::move(handler); }

private:
    friend class TcpListener;
    TcpConnection(int fd, int local_port, std::uint64_t accept_order);

    // Shuts the socket down (both directions), which wakes its blocking read:
    // for a connection whose peer has gone.
    void ShutDown();
    // Shuts the writing side down and wakes the connection's thread from a
    // blocking read (a close).
    void EndWriting();
    // The connection's thread, which EndWriting wakes (present) or not any
    // more. Called by that thread.
    void SetReader(bool present);
    // What bounds a lingering close: the listener's linger bound, and once
    // `hurry` is set (the listener stops) `stop_deadline`, a steady-clock
    // count.
    struct LingerLimits {
        std::chrono::milliseconds bound;
        const std::atomic<bool>* hurry = nullptr;
        const std::atomic<std::int64_t>* stop_deadline = nullptr;
        bool Hurried() const { return hurry != nullptr && hurry->load(std::memory_order_acquire); }
    };
    // Reads and drops what the peer still sends until it closes its side
    // and has taken everything written; once hurried, only until the peer
    // has taken everything written. Gives up once the peer has taken
    // nothing for the linger time, and at the latest at the linger bound
    // (or at the stop's deadline, once hurried). The connection's thread,
    // before the socket closes.
    void Linger(const LingerLimits& limits);
    // Bytes written that the peer has not acknowledged, the end of the
    // stream not counted. fd_ open.
    std::size_t Unacknowledged() const;
    // Of these, the bytes sent and not acknowledged yet, and those not sent
    // yet (the end of the stream counted while it waits). fd_ open.
    std::size_t InFlight() const;
    std::size_t NotSent() const;
    // For a peer cut off: sends nothing more and gives the bytes on their
    // way the time their acknowledgement takes, then returns what is
    // still unacknowledged. fd_ open.
    std::size_t SettledUnacknowledged(const LingerLimits& limits);
    // With `wait`, sends the whole range; without, what the socket takes now
    // (the count sent). A wait ends with Error once `source` (when given) is
    // closed. Throws on a broken or closed connection. Write lock held.
    std::size_t SendLocked(const char* data, std::size_t size, bool wait, const TcpConnection* source = nullptr,
                           std::size_t* progress = nullptr);
    // The loop behind SendLocked and Forward: `step(done)` hands the socket
    // more of the `size` bytes (what it took, or -1 with errno).
    template <typename Step>
    std::size_t TransferLocked(std::size_t size, bool wait, const TcpConnection* source, std::size_t* progress,
                               Step step);
    // Takes the write lock, sends queued service bytes first, runs `body`
    // (a transfer) and then what a Post left meanwhile.
    template <typename Body>
    void WriteThrough(const TcpConnection* source, Body body);
    void WriteLocked(std::string_view bytes, const TcpConnection* source);
    // Sends queued service bytes without waiting; true when none is left.
    // Write lock held.
    bool FlushOutboxNoWait();
    // Waits until this socket takes bytes again, this connection is closed
    // or `source` (when given) is closed. Write lock held.
    void WaitWritable(const TcpConnection* source, bool& source_hung_up);
    // Bytes the socket takes now without its sender waiting. Write lock held.
    std::size_t SendRoom() const;
    // Sends them all, waiting (abandoned like a relayed write). Write lock held.
    void FlushOutboxLocked(const TcpConnection* source);
    bool OutboxEmpty();
    // Sends what Post left once the write lock is free; call without it.
    void PumpOutbox();
    void StartFlusher();
    void MarkBroken();
    // The end of the connection's thread: closed, lingering (see Linger),
    // and the descriptor given back once no write uses it; a peer that
    // still holds back written bytes then gets a reset, and they count as
    // undelivered_.
    void Release(const LingerLimits& limits);

    int fd_;  // -1 once released; changes under fd_mutex_ and the write lock
    const int local_port_;
    const std::uint64_t accept_order_;
    std::mutex fd_mutex_;  // shutdown() and the wake against the release of fd_
    pthread_t reader_{};   // the connection's thread while has_reader_
    bool has_reader_ = false;
    std::atomic<bool> flusher_running_{false};
    std::atomic<bool> closed_{false};  // closed by us (Close or the end of the loop)
    std::atomic<bool> broken_{false};  // the peer closed or the socket failed
    // A shutdown queued the end of the stream, which SIOCOUTQ counts as a
    // byte until the peer acknowledges it.
    std::atomic<bool> fin_queued_{false};
    // Connection thread only: see ClosedHandler.
    std::size_t dropped_ = 0;
    std::size_t undelivered_ = 0;
    ClosedHandler on_closed_;
    std::atomic<void*> data_{nullptr};

    // Input buffer, connection thread only. Raw storage: pages are touched
    // only as bytes arrive, so an idle connection holds no buffer memory.
    std::unique_ptr<char[]> input_;
    std::size_t input_size_ = 0;
    std::size_t input_capacity_ = 0;
    std::size_t next_read_size_ = 16 * 1024;  // grows while a stream fills it
    // Makes room for `more` bytes after the buffered ones.
    void ReserveInput(std::size_t more);

    // A stream goes through a pipe of its own, made when the stream begins
    // (a large read) and given back when it ends: a small read, a pause, or
    // anything a plain read must look at. Connection thread only.
    int pipe_[2] = {-1, -1};
    bool Streaming() const { return pipe_[0] >= 0; }
    bool StartStreaming();
    void StopStreaming();
    // How long a blocking read waits for bytes (0: without end); a close's
    // brief wait stays in force.
    void SetReadWait(int ms);
    // Takes `size` bytes out of the pipe into the input buffer.
    bool PipeToInput(std::size_t size);

    std::mutex write_mutex_;   // the write lock
    std::mutex outbox_mutex_;  // guards outbox_ only; never held while waiting
    std::string outbox_;
};

using TcpConnectionPtr = std::shared_ptr<TcpConnection>;

// The listening component. Handlers and bindings are set while inactive.
// SetActive is called from one thread at a time (not from a handler).
class TcpListener {
public:
    using Handler = std::function<void(TcpConnection&)>;

    TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    // Deactivates first.
    ~TcpListener();

    // Run in the connection's thread: connect once after the accept; execute
    // after bytes have arrived (and may stay in the buffer); disconnect once
    // at the end, after the connection has left the live list. A connect or
    // execute handler that throws ends the connection; the disconnect handler
    // runs in every case, and what it throws is dropped (the thread ends next).
    void SetOnConnect(Handler handler) { on_connect_ = std::move(handler); }
    void SetOnExecute(Handler handler) { on_execute_ = std::move(handler); }
    void SetOnDisconnect(Handler handler) { on_disconnect_ = std::move(handler); }
    // While a connection streams (its reads come in large), its bytes are
    // offered to `forwarding` first. Null: every byte goes to the execute
    // handler. Set while inactive; must outlive the listener's activity.
    void SetForwarding(TcpForwarding* forwarding) { forwarding_ = forwarding; }

    // Bindings: ports to listen on, each on every local IPv4 address.
    void ClearBindings();
    void AddBinding(int port);
    bool HasBinding(int port) const;
    std::vector<int> Bindings() const;
    int DefaultPort() const { return default_port_; }
    void SetDefaultPort(int port) { default_port_ = port; }
    int ListenBacklog() const { return backlog_; }
    void SetListenBacklog(int backlog) { backlog_ = backlog; }

    bool Active() const { return active_.load(std::memory_order_acquire); }
    // True: listens on every binding with SO_REUSEADDR; throws Error (and
    // listens on none) when a port cannot be bound. False: stops accepting,
    // closes every live connection and waits until every connection thread
    // has ended (their disconnect handlers included).
    void SetActive(bool active);

    // Walks the live connections with their list locked. A connection enters
    // the list when it is accepted (before its connect handler runs) and
    // leaves it before its disconnect handler runs. The callback must not
    // wait for a connection thread.
    void ForEachConnection(const std::function<void(const TcpConnectionPtr&)>& fn) const;
    std::size_t ConnectionCount() const;
    // Connection threads that have not ended yet (live or ending).
    std::size_t ThreadCount() const;

    // How long a deactivation waits for the connection threads (5000 ms by
    // default); threads still running then end on their own, and the
    // destructor waits for them without limit. Threads whose close still
    // lingers, because their peer takes the last bytes, are waited for
    // longer, up to the linger bound from the deactivation's start.
    int TerminateWaitTime() const { return terminate_wait_ms_; }
    void SetTerminateWaitTime(int ms) { terminate_wait_ms_ = ms; }

    // Called when a listen or an accept fails for lack of descriptors, or
    // would take one of the highest descriptors, which are kept for the
    // program's own needs (connections and their pipes never take them):
    // once per burst (again only after an accept has succeeded), with the
    // port. Waiting connections are accepted once descriptors come back.
    // Runs in the thread that activates or accepts; must not wait for a
    // connection thread.
    void SetOnDescriptorShortage(std::function<void(int port)> handler) { on_shortage_ = std::move(handler); }

    // Raises the process's soft limit of open descriptors to its hard limit,
    // as servers do (a desktop session starts programs with 1024). Returns
    // the soft limit in force afterwards.
    static std::size_t RaiseDescriptorLimit();

    // The longest a close lingers while its peer still takes bytes (a peer
    // that takes nothing for two seconds is cut off earlier), and so the
    // longest a deactivation waits for such peers. DefaultLingerBound
    // unless set (while inactive).
    static constexpr std::chrono::seconds DefaultLingerBound{30};
    // For tests: runs in a connection's thread while its close cuts off a
    // peer that still holds back written bytes: kGivingUp once the close has
    // given up on the peer and holds back what is not sent yet, before it
    // settles its count; kCounted once it
    // has counted what the peer never acknowledged, before the reset goes,
    // as a thread held up there on a loaded machine would be. Null (the
    // default) in the program.
    enum class CutOffStage { kGivingUp, kCounted };
    static void SetCutOffHook(void (*hook)(CutOffStage stage));
    std::chrono::milliseconds LingerBound() const { return linger_bound_; }
    void SetLingerBound(std::chrono::milliseconds bound) { linger_bound_ = bound; }
    // The latest a deactivation may return, for an owner whose whole stop
    // has a bound counted from an earlier moment (a stop signal): peers that
    // still take bytes are cut off StopSettling before it, which leaves
    // their cut-offs the time to settle, and threads still running then end
    // on their own. The linger bound from the deactivation's start holds
    // too. A time point of the steady clock; any thread.
    static constexpr std::chrono::seconds StopSettling{1};
    void SetStopBy(std::chrono::steady_clock::time_point end) {
        stop_by_.store(end.time_since_epoch().count(), std::memory_order_release);
    }

private:
    void Activate();
    void Deactivate();
    void AcceptLoop();
    void Accept(int listen_fd);
    struct ThreadStart {
        TcpListener* listener;
        TcpConnectionPtr connection;
    };
    void RunConnection(const TcpConnectionPtr& connection);
    // One pass of a streaming connection: the bytes that arrive move to the
    // forwarding target, or into the input buffer. False ends the connection.
    bool StreamPass(TcpConnection& c, bool& peer_gone);
    static void* ConnectionThread(void* argument);
    void ThreadEnded();
    void ReportShortage(int port);

    Handler on_connect_;
    Handler on_execute_;
    Handler on_disconnect_;
    TcpForwarding* forwarding_ = nullptr;

    std::vector<int> bindings_;
    int default_port_ = 0;
    int backlog_ = 15;
    std::atomic<bool> active_{false};

    std::vector<int> listen_fds_;
    std::vector<int> listen_ports_;  // beside listen_fds_
    int accept_wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    // Until when (steady clock) a stop waits for peers that still take
    // bytes.
    std::atomic<std::int64_t> stop_deadline_{0};
    std::atomic<std::int64_t> stop_by_{0};  // 0: none (SetStopBy)
    std::thread acceptor_;

    mutable std::mutex list_mutex_;  // live list
    std::vector<TcpConnectionPtr> live_;

    std::function<void(int port)> on_shortage_;
    std::atomic<bool> short_of_descriptors_{false};
    int terminate_wait_ms_ = 5000;
    std::chrono::milliseconds linger_bound_{DefaultLingerBound};

    // Connection threads run detached; the count lets a deactivation and the
    // destructor wait for them.
    mutable std::mutex threads_mutex_;
    std::condition_variable threads_cv_;
    std::size_t threads_ = 0;
    std::size_t lingering_ = 0;  // threads in a lingering close
};

}  // namespace orvalis
