#pragma once

// TCP listening component: bindings on IPv4 ports of every local address, one
// thread per accepted connection with connect / execute / disconnect handlers,
// and the list of live connections.
//
// Each connection thread blocks in poll() on its socket and its own wake-up
// descriptor, so an idle connection costs no CPU and a byte that arrives is
// handed to the execute handler at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalis {

class TcpListener;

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

    // False once either side has closed or the connection failed. Any thread.
    bool Connected() const;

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

    // Writes without ever waiting: what the socket does not take at once (or
    // what finds another write in progress) is kept and sent, in order, by the
    // connection's own thread before any later Write. For short service
    // packets sent while a lock is held. Any thread; does nothing once closed.
    void Post(std::string_view bytes);

    // Closes the connection: shutdown() of both directions and a wake-up of the
    // connection's thread, which then ends the connection. Never waits behind a
    // stalled write (that write fails at once); returns when no write is in
    // progress any more. Idempotent. Any thread.
    void Close();

    // Opaque per-connection slot for the owner of the handlers. Any thread.
    void* Data() const { return data_.load(std::memory_order_acquire); }
    void SetData(void* data) { data_.store(data, std::memory_order_release); }

    // Read time-out in milliseconds; kept for the handlers, reads never block.
    int ReadTimeOut() const { return read_timeout_.load(std::memory_order_relaxed); }
    void SetReadTimeOut(int ms) { read_timeout_.store(ms, std::memory_order_relaxed); }

private:
    friend class TcpListener;
    TcpConnection(int fd, int local_port);

    void Wake();
    // With `wait`, sends the whole range; without, what the socket takes now
    // (the count sent). Throws on a broken or closed connection. Write lock
    // held.
    std::size_t SendLocked(const char* data, std::size_t size, bool wait);
    void SendAllLocked(const char* data, std::size_t size);
    std::size_t SendSomeLocked(const char* data, std::size_t size);
    // Sends queued service bytes without waiting; true when none is left.
    // Write lock held.
    bool FlushOutboxNoWait();
    void FlushOutboxLocked();
    bool OutboxEmpty();
    void MarkBroken();

    const int fd_;
    const int wake_fd_;
    const int local_port_;
    std::atomic<bool> closed_{false};  // closed by us (Close or the end of the loop)
    std::atomic<bool> broken_{false};  // the peer closed or the socket failed
    std::atomic<void*> data_{nullptr};
    std::atomic<int> read_timeout_{0};

    // Input buffer, connection thread only. Raw storage: pages are touched
    // only as bytes arrive, so an idle connection holds no buffer memory.
    std::unique_ptr<char[]> input_;
    std::size_t input_size_ = 0;
    std::size_t input_capacity_ = 0;
    std::size_t next_read_size_ = 16 * 1024;  // grows while a stream fills it
    // Makes room for `more` bytes after the buffered ones.
    void ReserveInput(std::size_t more);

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
    // Connection threads not joined yet (live or ending).
    std::size_t ThreadCount() const;

private:
    struct Worker {
        TcpConnectionPtr connection;
        pthread_t thread{};
        bool started = false;
        bool finished = false;
    };

    void Activate();
    void Deactivate();
    void AcceptLoop();
    void Accept(int listen_fd);
    struct ThreadStart {
        TcpListener* listener;
        Worker* worker;
    };
    void RunConnection(Worker* worker);
    static void* ConnectionThread(void* argument);
    void ReapFinished(bool all);

    Handler on_connect_;
    Handler on_execute_;
    Handler on_disconnect_;

    std::vector<int> bindings_;
    int default_port_ = 0;
    int backlog_ = 15;
    std::atomic<bool> active_{false};

    std::vector<int> listen_fds_;
    int accept_wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex list_mutex_;  // live list
    std::vector<TcpConnectionPtr> live_;

    mutable std::mutex workers_mutex_;
    std::condition_variable workers_cv_;
    std::list<Worker> workers_;
};

}  // namespace orvalis
