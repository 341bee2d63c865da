#include "tests/support/test_main_thread.h"

#include <exception>
#include <utility>

namespace orvalis::test {

TestMainThread::TestMainThread() : main_id_(std::this_thread::get_id()) {}

TestMainThread::~TestMainThread() { SetAcceptsCalls(false); }

bool TestMainThread::IsCurrent() const { return std::this_thread::get_id() == main_id_; }

bool TestMainThread::AcceptsCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepts_;
}

bool TestMainThread::Call(std::function<void()> call) {
    if (IsCurrent()) {
        call();
        return true;
    }
    auto request = std::make_shared<Request>();
    request->call = std::move(call);
    request->waits = true;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!accepts_) return false;
        queue_.push_back(request);
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(request->mutex);
    request->finished_cv.wait(lock, [&] { return request->finished; });
    if (request->failure) std::rethrow_exception(request->failure);
    return request->ran;
}

void TestMainThread::Finish(std::shared_ptr<Request> request, bool ran, std::exception_ptr failure) {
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

bool TestMainThread::Post(std::function<void()> call) {
    auto request = std::make_shared<Request>();
    request->call = std::move(call);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!accepts_) return false;
        queue_.push_back(std::move(request));
    }
    changed_.notify_all();
    return true;
}

void TestMainThread::RunRequest(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Request> request = std::move(queue_.front());
    queue_.pop_front();
    ++calls_run_;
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
        std::rethrow_exception(failure);  // a posted call: raised in the main thread
    }
    lock.lock();
}

void TestMainThread::RunCallsUntil(const std::function<bool()>& done) {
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

bool TestMainThread::RunCallsFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (done()) return true;
        if (!queue_.empty()) {
            RunRequest(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

std::size_t TestMainThread::ProcessCalls() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t pending = queue_.size();
    std::size_t ran = 0;
    while (ran < pending && !queue_.empty()) {
        RunRequest(lock);
        ++ran;
    }
    return ran;
}

void TestMainThread::Wake() {
    { std::lock_guard<std::mutex> guard(mutex_); }
    changed_.notify_all();
}

void TestMainThread::SetAcceptsCalls(bool accepts) {
    std::deque<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        accepts_ = accepts;
        if (!accepts) dropped.swap(queue_);
    }
    for (auto& request : dropped) {
        if (request->waits) Finish(std::move(request), false, nullptr);
    }
    changed_.notify_all();
}

std::size_t TestMainThread::Pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}

std::size_t TestMainThread::CallsRun() const { return calls_run_.load(); }

ScopedTestMainThread::ScopedTestMainThread() : main_(std::make_shared<TestMainThread>()) {
    MainThread::Install(main_);
}

ScopedTestMainThread::~ScopedTestMainThread() {
    MainThread::Install(nullptr);
    main_->SetAcceptsCalls(false);
}

}  // namespace orvalis::test
