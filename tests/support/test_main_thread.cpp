/*
 * Ties a test main thread's installation to a scope and turns relative waits into deadlines.
 */
#include "tests/support/test_main_thread.h"

namespace orvalis::test {

TestMainThread::TestMainThread() : MainThreadQueue(true) {}

TestMainThread::~TestMainThread() { SetAcceptsCalls(false); }

bool TestMainThread::RunCallsFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    return RunCallsUntil(done, std::chrono::steady_clock::now() + timeout);
}

ScopedTestMainThread::ScopedTestMainThread() : main_(std::make_shared<TestMainThread>()) {
    MainThread::Install(main_);
}

ScopedTestMainThread::~ScopedTestMainThread() {
    MainThread::Install(nullptr);
    // Another holder of the shared pointer may delay the destructor, so calls are refused from
    // here on.
    main_->SetAcceptsCalls(false);
}

}  // namespace orvalis::test
