#include "server/console/qt_main_thread.h"

#include <QMetaObject>
#include <QtGlobal>

#include <exception>
#include <utility>

namespace orvalis {

QtMainThread::QtMainThread()
    : main_id_(std::this_thread::get_id()), receiver_(std::make_unique<QObject>()) {}

QtMainThread::~QtMainThread() { SetAcceptsCalls(false); }

bool QtMainThread::IsCurrent() const { return std::this_thread::get_id() == main_id_; }

bool QtMainThread::AcceptsCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepts_;
}

void QtMainThread::Enqueue(std::shared_ptr<Request> request) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(request));
        if (!drain_posted_) drain_posted_ = post = true;
    }
    changed_.notify_all();
    if (post) {
        // A queued invocation never blocks the poster; the receiver lives in
        // the main thread, so Drain runs there.
        QMetaObject::invokeMethod(receiver_.get(), [this] { Drain(); }, Qt::QueuedConnection);
    }
}

bool QtMainThread::Call(std::function<void()> call) {
    if (IsCurrent()) {
        call();
        return true;
    }
    auto request = std::make_shared<Request>();
    request->call = std::move(call);
    request->waits = true;
    std::future<bool> result = request->result.get_future();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!accepts_) return false;
    }
    Enqueue(std::move(request));
    return result.get();
}

bool QtMainThread::Post(std::function<void()> call) {
    auto request = std::make_shared<Request>();
    request->call = std::move(call);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!accepts_) return false;
    }
    Enqueue(std::move(request));
    return true;
}

void QtMainThread::RunRequest(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Request> request = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
        request->call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (request->waits) {
        if (failure)
            request->result.set_exception(failure);
        else
            request->result.set_value(true);
    } else if (failure) {
        // A posted call has nobody to report to; it must not take the event
        // loop down with it.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            qWarning("orvalis: a call handed to the main thread failed: %s", e.what());
        } catch (...) {
            qWarning("orvalis: a call handed to the main thread failed");
        }
    }
    lock.lock();
}

void QtMainThread::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    drain_posted_ = false;
    // Only the calls queued now: a call that queues another does not keep
    // the event loop from its other work.
    std::size_t pending = queue_.size();
    for (std::size_t i = 0; i < pending && !queue_.empty(); ++i) RunRequest(lock);
}

void QtMainThread::RunCallsUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (done()) return;
        if (!queue_.empty()) {
            RunRequest(lock);
            continue;
        }
        changed_.wait(lock);
    }
}

void QtMainThread::Wake() {
    { std::lock_guard<std::mutex> guard(mutex_); }
    changed_.notify_all();
}

void QtMainThread::SetAcceptsCalls(bool accepts) {
    std::deque<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        accepts_ = accepts;
        if (!accepts) dropped.swap(queue_);
    }
    for (auto& request : dropped)
        if (request->waits) request->result.set_value(false);
    changed_.notify_all();
}

}  // namespace orvalis
