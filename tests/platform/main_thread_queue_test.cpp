#include "platform/main_thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/error.h"
#include "tests/support/test_main_thread.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The contract that engine threads rely on, kept by the queue that both the
// console's main thread and the tests' share.
TEST(MainThreadQueueTest, CallsPassFailuresBackAndAreReleasedWhenRefused) {
    test::ScopedTestMainThread main;
    std::string failure;
    bool ran = false;
    std::thread caller([&] {
        try {
            MainThread::Installed()->Call([&] {
                ran = main->IsCurrent();
                throw Error("ошибка в главном потоке");
            });
        } catch (const Error& e) {
            failure = e.what();
        }
    });
    ASSERT_TRUE(main->RunCallsFor([&] { return main->CallsRun() == 1; }));
    caller.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(failure, "ошибка в главном потоке");

    // Calls still queued when the main thread stops accepting are not run:
    // a waiting caller is released, a posted call dropped.
    bool posted_ran = false;
    ASSERT_TRUE(MainThread::Installed()->Post([&] { posted_ran = true; }));
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = MainThread::Installed()->Call([] {}) ? 1 : 0; });
    const auto deadline = Clock::now() + 20s;
    while (main->Pending() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(main->Pending(), 2u);
    main->SetAcceptsCalls(false);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(main->ProcessCalls(), 0u);
    EXPECT_FALSE(posted_ran);
    EXPECT_FALSE(MainThread::Installed()->Post([] {}));
}

TEST(MainThreadQueueTest, ARunOfTheQueueLeavesTheCallsQueuedMeanwhileForTheNext) {
    // A call that queues another does not keep an event loop from its other
    // work: each run takes only what was queued when it began.
    test::ScopedTestMainThread main;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        MainThread::Installed()->Post(again);
    };
    ASSERT_TRUE(MainThread::Installed()->Post(again));
    EXPECT_EQ(main->ProcessCalls(), 1u);
    EXPECT_EQ(main->ProcessCalls(), 1u);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(main->Pending(), 1u);
}

}  // namespace
}  // namespace orvalis
