/*
 * Calls from other threads become shared requests in one queue, which the constructing thread
 * drains, either as a batch or until a condition holds. The queue mutex guards the queue and the
 * accepting flag, while a mutex in each request guards its outcome, on which a waiting caller
 * blocks. Stopping acceptance empties the queue and releases its waiting callers with their calls
 * unrun.
 */
#include "platform/main_thread_queue.h"

#include <utility>

namespace orvalis {

// One per call. A waiting caller owns the last reference, so the record, the
// call with what it holds and any failure are freed in the caller's thread
// before its Call returns.
struct MainThreadQueue::Request {
    std::function<void()> call;
    bool waits = false;
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    bool ran = false;
    std::exception_ptr failure;
};

MainThreadQueue::MainThreadQueue(bool accepts) : main_id_(std::this_thread::get_id()), accepts_(accepts) {}

MainThreadQueue::~MainThreadQueue() { SetAcceptsCalls(false); }

bool MainThreadQueue::IsCurrent() const { return std::this_thread::get_id() == main_id_; }

bool MainThreadQueue::AcceptsCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepts_;
}

bool MainThreadQueue::Enqueue(std::shared_ptr<Request> request) {
    {
        // Tested and queued under one lock: a stop cannot come in between
        // and leave the request queued with nobody to run or release it.
        std::lock_guard<std::mutex> guard(mutex_);
        if (!accepts_) return false;
        queue_.push_back(std::move(request));
    }
    changed_.notify_all();
    CallQueued();
    return true;
}

bool MainThreadQueue::Call(std::function<void()> call) {
    // Queuing here would wait for the very thread that has to run the call. This path tests no
    // accepting flag and does not count in calls_run_.
    if (IsCurrent()) {
        call();
        return true;
    }
    auto request = std::make_shared<Request>();
    request->call = std::move(call);
    request->waits = true;
    if (!Enqueue(request)) return false;
    std::unique_lock<std::mutex> lock(request->mutex);
    // The predicate also covers a request finished before this wait begins, whose notification has
    // already passed.
    request->finished_cv.wait(lock, [&] { return request->finished; });
    if (request->failure) std::rethrow_exception(request->failure);
    return request->ran;
}

bool MainThreadQueue::Post(std::function<void()> call) {
    auto request = std::make_shared<Request>();
    request->call = std::move(call);
    return Enqueue(std::move(request));
}

void MainThreadQueue::Finish(std::shared_ptr<Request> request, bool ran, std::exception_ptr failure) {
    // The guard needs the mutex after `request` is reset, hence the plain pointer. The caller's
    // own reference keeps the record alive, since its wait cannot return until the guard lets go.
    Request* record = request.get();
    std::lock_guard<std::mutex> guard(record->mutex);
    record->ran = ran;
    record->failure = std::move(failure);
    record->finished = true;
    // Let go before the caller can see `finished`; the record is not touched
    // after the lock is released.
    request.reset();
    record->finished_cv.notify_all();
}

void MainThreadQueue::RunRequest(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Request> request = std::move(queue_.front());
    queue_.pop_front();
    ++calls_run_;
    // The call may itself post, wake or run the queue, all of which take this lock.
    lock.unlock();
    std::exception_ptr failure;
    try {
        request->call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (request->waits) {
        Finish(std::move(request), true, std::move(failure));
    } else if (failure) {
        PostedCallFailed(std::move(failure));
    }
    lock.lock();
}

std::size_t MainThreadQueue::RunQueuedCalls() {
    std::unique_lock<std::mutex> lock(mutex_);
    // With two calls queued, the first posting a third, two run and the third stays. The queue is
    // still tested for empty, as a call may drain or drop the rest.
    const std::size_t pending = queue_.size();
    std::size_t ran = 0;
    while (ran < pending && !queue_.empty()) {
        RunRequest(lock);
        ++ran;
    }
    return ran;
}

bool MainThreadQueue::RunCalls(const std::function<bool()>& done,
                               const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (done()) return true;
        if (!queue_.empty()) {
            RunRequest(lock);
            continue;
        }
        if (deadline == nullptr) {
            changed_.wait(lock);
            continue;
        }
        // Reached only with an empty queue, so calls already waiting run even past the deadline.
        if (std::chrono::steady_clock::now() >= *deadline) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void MainThreadQueue::RunCallsUntil(const std::function<bool()>& done) { RunCalls(done, nullptr); }

bool MainThreadQueue::RunCallsUntil(const std::function<bool()>& done,
                                    std::chrono::steady_clock::time_point deadline) {
    return RunCalls(done, &deadline);
}

// Taking the lock for a moment lets a runner that has just found `done` false reach its wait
// first; otherwise the notification could fall between the two and be lost.
void MainThreadQueue::Wake() {
    { std::lock_guard<std::mutex> guard(mutex_); }
    changed_.notify_all();
}

void MainThreadQueue::SetAcceptsCalls(bool accepts) {
    std::deque<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        accepts_ = accepts;
        if (!accepts) dropped.swap(queue_);
    }
    // Works on the swapped-out queue, so no request's mutex is taken under the queue lock.
    for (auto& request : dropped) {
        if (request->waits) Finish(std::move(request), false, nullptr);
    }
    changed_.notify_all();
}

std::size_t MainThreadQueue::Pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}

std::size_t MainThreadQueue::CallsRun() const { return calls_run_.load(); }

}  // namespace orvalis
