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
    std::future<bool> result = request->result.get_future();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!accepts_) return false;
        queue_.push_back(request);
    }
    changed_.notify_all();
    return result.get();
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
    lock.lock();
    if (request->waits) {
        if (failure) {
            request->result.set_exception(failure);
        } else {
            request->result.set_value(true);
        }
    } else if (failure) {
        lock.unlock();
        std::rethrow_exception(failure);
    }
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
        if (request->waits) request->result.set_value(false);
    }
    changed_.notify_all();
}

std::size_t TestMainThread::CallsRun() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_run_;
}

ScopedTestMainThread::ScopedTestMainThread() : main_(std::make_shared<TestMainThread>()) {
    MainThread::Install(main_);
}

ScopedTestMainThread::~ScopedTestMainThread() {
    MainThread::Install(nullptr);
    main_->SetAcceptsCalls(false);
}

}  // namespace orvalis::test
