/*
 * Runs service threads through their life cycle and checks the order of states they report, how
 * often each hook runs, and what a failure does. The services do their work in threads of their
 * own but hand their events to the main thread, which here is the test's thread, so a test must
 * keep that thread pumping to see anything happen. Probe classes count hook calls and can delay or
 * fail them, while the fixture records states and errors. Most waits are on a condition rather
 * than a fixed time, and atomics carry whatever a hook and the test body share across threads.
 */
#include "server/engine/thread_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/test_main_thread.h"

namespace orvalis {

void PrintTo(TServiceState state, std::ostream* out) {
    // Indexed by the enum's own value, so the names must stand in the order of TServiceState. A
    // value past ssStopped prints "?" instead of reading beyond the array.
    static const char* const names[] = {"ssStarting", "ssRunning", "ssStopping", "ssStopped"};
    *out << (state <= ssStopped ? names[state] : "?");
}

namespace {

using namespace std::chrono_literals;
using States = std::vector<TServiceState>;
using Clock = std::chrono::steady_clock;

// Makes the next `count` calls of a hook fail.
void FailIfAsked(std::atomic<int>& count) {
    // Each failure uses up one unit before it throws: with count 2 the first two calls throw and
    // the third passes.
    if (count.load() > 0) {
        --count;
        throw Error("сбой");
    }
}

class ProbeService : public TCustomThreadService {
public:
    // Atomic because the hooks change these in the service's thread while the test reads or sets
    // them in its own.
    std::atomic<int> startings{0}, works{0}, stoppings{0};
    std::atomic<int> fail_starting{0}, fail_work{0}, fail_stopping{0};
    // Extra steps, set before the service is started.
    std::function<void()> while_starting, while_stopping;

protected:
    // The call is counted first, so a failed attempt counts too. The extra step comes before the
    // failure, and the base hook runs last, so it is skipped when this one throws.
    void DoStarting() override {
        ++startings;
        if (while_starting) while_starting();
        FailIfAsked(fail_starting);
        TCustomThreadService::DoStarting();
    }
    // Unlike the other two hooks, this one leaves the base out and only counts its passes.
    void DoWork() override {
        ++works;
        FailIfAsked(fail_work);
    }
    void DoStopping() override {
        ++stoppings;
        if (while_stopping) while_stopping();
        FailIfAsked(fail_stopping);
        TCustomThreadService::DoStopping();
    }
};

class CountingTimer : public TThreadTimer {
public:
    std::atomic<int> passes{0};

protected:
    // Counts every pass of the timer's loop, before the base class handles it, so a pass that
    // brings no tick would show up as well.
    void DoWork() override {
        ++passes;
        TThreadTimer::DoWork();
    }
};

class OwnerService : public TThreadService {};

class ThreadServiceTest : public ::testing::Test {
protected:
    // Records the states and errors that a service reports (in the main
    // thread, which is the test's own).
    void Track(TCustomThreadService& service) {
        // Captures the service object itself, not the test's smart pointer, so the handler still
        // works while that pointer is being reset. It notes the state at the moment the event
        // runs.
        service.OnStateChange = [this, &service] { states.push_back(service.State()); };
        service.OnError = [this] { ++errors; };
    }

    // Runs the calls that services hand over until `done` holds. Events arrive only while this
    // thread runs such calls, so a plain sleep in a test would leave `states` and `errors`
    // unchanged.
    bool PumpUntil(const std::function<bool()>& done) { return main->RunCallsFor(done); }

    // Services are locals of the test bodies, so they are destroyed before the fixture and still
    // have a main thread to run their last events.
    test::ScopedTestMainThread main;
    States states;
    int errors = 0;
};

TEST_F(ThreadServiceTest, NeverStartedServiceRunsNoHookAndEnds) {
    auto service = CreateService<ProbeService>();
    Track(*service);
    EXPECT_EQ(service->State(), ssStopped);
    EXPECT_TRUE(ServiceThreads().Contains(service.get()));

    service->Terminate();
    service->WaitFor();
    EXPECT_TRUE(service->Finished());
    EXPECT_EQ(service->startings + service->works + service->stoppings, 0);
    EXPECT_TRUE(states.empty());

    // Kept only to be compared after the object is gone; it must not be dereferenced then.
    const TCustomThreadService* address = service.get();
    service.reset();
    EXPECT_FALSE(ServiceThreads().Contains(address));
}

TEST_F(ThreadServiceTest, StartStopAndStopOnStopped) {
    auto service = CreateService<ProbeService>();
    Track(*service);

    // Stopping a service that is already stopped still goes through the whole stop, with both
    // events and one DoStopping. That call is why the count at the end is 2.
    service->Stop();
    ASSERT_TRUE(PumpUntil([&] { return states.size() >= 2; }));
    EXPECT_EQ(states, (States{ssStopping, ssStopped}));
    EXPECT_EQ(service->stoppings, 1);

    states.clear();
    service->Start();
    // The state is stored before its event is reported, so the state alone could be seen before
    // `states` has caught up. Waiting for both avoids that race.
    ASSERT_TRUE(PumpUntil([&] { return service->State() == ssRunning && states.size() >= 2; }));
    service->Start();  // running: nothing
    ASSERT_TRUE(PumpUntil([&] { return service->works >= 1; }));
    service->Stop();
    ASSERT_TRUE(PumpUntil([&] { return service->State() == ssStopped && states.size() >= 4; }));
    EXPECT_EQ(states, (States{ssStarting, ssRunning, ssStopping, ssStopped}));
    EXPECT_EQ(service->startings, 1);
    EXPECT_EQ(service->stoppings, 2);
    EXPECT_EQ(errors, 0);
}

TEST_F(ThreadServiceTest, HookFailureGoesToStoppingAndThreadSurvives) {
    struct Case {
        const char* name;
        std::atomic<int> ProbeService::*fail;
        States states;
    };
    // A start that fails never reports ssRunning, which is why the first case expects three states
    // and the second four.
    const Case cases[] = {
        {"DoStarting", &ProbeService::fail_starting, {ssStarting, ssStopping, ssStopped}},
        {"DoWork", &ProbeService::fail_work, {ssStarting, ssRunning, ssStopping, ssStopped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        errors = 0;
        auto service = CreateService<ProbeService>();
        Track(*service);
        ((*service).*c.fail) = 1;
        service->Start();
        ASSERT_TRUE(PumpUntil([&] { return states.size() >= c.states.size(); }));
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(service->stoppings, 1);

        // The same thread starts again and runs.
        service->Start();
        // The single failure was used up by the first start, so this one gets through.
        ASSERT_TRUE(PumpUntil([&] { return service->State() == ssRunning; }));
        EXPECT_FALSE(service->Finished());
    }
}

TEST_F(ThreadServiceTest, FailingEventInMainThreadFailsThePass) {
    // A failure raised by a handler that a hook runs in the main thread comes
    // back to the service's thread like a failure of the hook itself.
    auto service = CreateService<ProbeService>();
    // A plain bool is enough, as the handler runs in the main thread. It is cleared before the
    // throw so that only the first ssRunning fails.
    bool fail_running = true;
    service->OnStateChange = [&] {
        states.push_back(service->State());
        if (service->State() == ssRunning && fail_running) {
            fail_running = false;
            throw Error("сбой обработчика");
        }
    };
    service->OnError = [&] { ++errors; };
    service->Start();
    ASSERT_TRUE(PumpUntil([&] { return service->State() == ssStopped && states.size() >= 4; }));
    EXPECT_EQ(states, (States{ssStarting, ssRunning, ssStopping, ssStopped}));
    EXPECT_EQ(errors, 1);
}

TEST_F(ThreadServiceTest, FailingDoStoppingIsRetriedUntilItCompletes) {
    auto service = CreateService<ProbeService>();
    Track(*service);
    // Calls one and two of DoStopping throw and the third completes: two errors, three stoppings.
    service->fail_stopping = 2;
    service->Start();
    ASSERT_TRUE(PumpUntil([&] { return service->State() == ssRunning; }));
    service->Stop();
    // Looks only at the last state, leaving open how often ssStopping is reported during the
    // retries.
    ASSERT_TRUE(PumpUntil([&] { return !states.empty() && states.back() == ssStopped; }));
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(service->stoppings, 3);
    EXPECT_EQ(states.back(), ssStopped);
}

TEST_F(ThreadServiceTest, StateEventFailureReachesTheMainThreadCaller) {
    auto service = CreateService<ProbeService>();
    bool fail = true;
    service->OnStateChange = [&] {
        // The flag is cleared in the same step that reads it, so only the first event throws and
        // the start can go on afterwards.
        if (std::exchange(fail, false)) throw Error("отказ");
    };
    // Start is called in the main thread, so the handler runs inside the call and its exception
    // comes out here, not in the service's thread.
    EXPECT_THROW(service->Start(), Error);
    EXPECT_NE(service->State(), ssStopped);  // the new state was stored first
    ASSERT_TRUE(PumpUntil([&] { return service->State() == ssRunning; }));
}

TEST_F(ThreadServiceTest, TerminatingRunningServiceRunsDoStopping) {
    auto service = CreateService<ProbeService>();
    Track(*service);
    service->Start();
    ASSERT_TRUE(PumpUntil([&] { return service->State() == ssRunning; }));

    service.reset();  // terminate and wait, in the main thread
    EXPECT_EQ(states, (States{ssStarting, ssRunning, ssStopping, ssStopped}));
}

TEST_F(ThreadServiceTest, TerminationWhileStartingFinishesTheStartFirst) {
    auto service = CreateService<ProbeService>();
    Track(*service);
    std::atomic<bool> in_start{false}, release{false};
    service->while_starting = [&] {
        in_start = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    service->Start();
    // Makes sure the hook is already running and held, so that Terminate arrives in the middle of
    // the start. Releasing the hook earlier would make the order a matter of luck.
    ASSERT_TRUE(PumpUntil([&] { return in_start.load(); }));
    service->Terminate();
    release = true;
    // The wait itself runs the handed calls, so all four states are recorded without pumping.
    service->WaitFor();
    EXPECT_EQ(states, (States{ssStarting, ssRunning, ssStopping, ssStopped}));
    EXPECT_EQ(service->stoppings, 1);
}

TEST_F(ThreadServiceTest, StopDuringDoStartingPrevails) {
    auto service = CreateService<ProbeService>();
    Track(*service);
    std::atomic<bool> in_start{false}, release{false};
    service->while_starting = [&] {
        in_start = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    service->Start();
    ASSERT_TRUE(PumpUntil([&] { return in_start.load(); }));
    // Differs from Terminate at the same moment: the pending stop wins, ssRunning is never
    // reported and DoWork does not run.
    service->Stop();
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return states.size() >= 3; }));
    EXPECT_EQ(states, (States{ssStarting, ssStopping, ssStopped}));
    EXPECT_EQ(service->works, 0);
}

TEST_F(ThreadServiceTest, WaitingMainThreadKeepsRunningHandedCalls) {
    // The chain of the server's stop: the main thread waits for the outer
    // service, whose stopping waits (outside the main thread) for the inner
    // one, which is waiting for the main thread to run one of its calls.
    auto inner = CreateService<ProbeService>();
    auto outer = CreateService<ProbeService>();
    std::atomic<bool> inner_in_call{false};
    int calls_in_main = 0;
    inner->while_stopping = [&] {
        inner_in_call = true;
        MainThread::Installed()->Call([&] { ++calls_in_main; });
    };
    outer->while_stopping = [&] {
        inner->Stop();  // from the outer thread: its event waits for the main thread
        while (!inner_in_call) std::this_thread::sleep_for(1ms);
        inner->Terminate();
        inner->WaitFor();
    };
    // The inner service is never started, so its Stop gives two events. With the call made from
    // its stopping hook that makes 3, all counted in the main thread.
    inner->OnStateChange = [&] { ++calls_in_main; };
    outer->Start();
    ASSERT_TRUE(PumpUntil([&] { return outer->State() == ssRunning; }));

    outer.reset();  // a deadlock here would hang the test
    EXPECT_TRUE(inner->Finished());
    EXPECT_EQ(inner->stoppings, 1);
    EXPECT_EQ(calls_in_main, 3);  // stopping, the call, stopped
}

TEST_F(ThreadServiceTest, EventsAreSkippedWhileMainThreadRefusesCalls) {
    main->SetAcceptsCalls(false);
    auto timer = CreateService<TThreadTimer>();
    Track(*timer);
    int ticks = 0;
    timer->OnTimer = [&] { ++ticks; };
    timer->SetInterval(5);
    std::thread([&] { timer->Start(); }).join();  // from another thread: not waited for
    const auto first = timer->LastTick();
    // `first` is read after Start has returned, so a later LastTick shows that the timer goes on
    // ticking although its handler is never run.
    ASSERT_TRUE(PumpUntil([&] { return timer->LastTick() > first + 20ms; }));
    EXPECT_EQ(timer->State(), ssRunning);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(states.empty());
}

TEST_F(ThreadServiceTest, TimerPeriodRunsFromTheEndOfItsHandler) {
    auto timer = CreateService<TThreadTimer>();
    std::vector<Clock::time_point> starts, ends;
    timer->OnTimer = [&] {
        starts.push_back(Clock::now());
        std::this_thread::sleep_for(60ms);  // longer than the gap: no catch-up
        ends.push_back(Clock::now());
    };
    timer->SetInterval(40);
    const auto started = Clock::now();
    timer->Start();
    ASSERT_TRUE(PumpUntil([&] { return ends.size() >= 4; }));
    timer->Stop();
    ASSERT_TRUE(PumpUntil([&] { return timer->State() == ssStopped; }));

    // The first tick comes a full interval after the start, not at once.
    EXPECT_GE(starts[0] - started, 40ms);
    // Measured from the end of one handler to the start of the next. Were the 40 ms counted from
    // the handler's start, a 60 ms handler would leave no gap.
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - ends[i - 1], 40ms);
    EXPECT_GE(timer->LastDuration(), 60);
}

TEST_F(ThreadServiceTest, TimerWithoutHandlerKeepsTicking) {
    auto timer = CreateService<TThreadTimer>();
    // The slow handler serves as a marker: a duration of 40 or more means it ran, and a later drop
    // below 40 means a tick passed without it.
    timer->OnTimer = [] { std::this_thread::sleep_for(40ms); };
    timer->SetInterval(0);
    timer->Start();
    ASSERT_TRUE(PumpUntil([&] { return timer->LastDuration() >= 40; }));

    // Without a handler, LastTick and LastDuration still follow each tick.
    timer->OnTimer = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return timer->LastDuration() < 40; }));
    auto seen = timer->LastTick();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PumpUntil([&] { return timer->LastTick() > seen; }));
        seen = timer->LastTick();
    }
}

TEST_F(ThreadServiceTest, FailingTimerHandlerStopsTheTimer) {
    auto timer = CreateService<TThreadTimer>();
    Track(*timer);
    int ticks = 0;
    timer->OnTimer = [&] {
        ++ticks;
        throw Error("сбой обновления");
    };
    timer->SetInterval(1);
    timer->Start();
    ASSERT_TRUE(PumpUntil([&] { return states.size() >= 4; }));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(states, (States{ssStarting, ssRunning, ssStopping, ssStopped}));

    // `ticks` goes on from 1, so reaching 3 takes two ticks after the restart.
    timer->OnTimer = [&] { ++ticks; };
    timer->Start();
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
}

TEST_F(ThreadServiceTest, IdleServicesMakeNoPasses) {
    // Without polling, a running timer makes a pass only when it is due, and
    // a stopped or plain running service none at all.
    auto timer = CreateService<CountingTimer>();
    auto service = CreateService<ProbeService>();
    // A minute is far longer than the test's sleep, so the one pass seen is the one made on
    // starting.
    timer->SetInterval(60000);
    timer->Start();
    service->Start();
    ASSERT_TRUE(PumpUntil([&] { return timer->passes >= 1 && service->works >= 1; }));
    std::this_thread::sleep_for(300ms);
    // Runs whatever was handed over during the sleep before the counts are read.
    main->ProcessCalls();
    EXPECT_EQ(timer->passes, 1);
    EXPECT_EQ(service->works, 1);

    timer->SetInterval(1);  // takes effect at once
    ASSERT_TRUE(PumpUntil([&] { return timer->passes >= 3; }));
}

TEST_F(ThreadServiceTest, ThreadServiceOwnsAStoppedTimer) {
    auto owner = CreateService<OwnerService>();
    ASSERT_NE(owner->Timer, nullptr);
    EXPECT_EQ(owner->Timer->State(), ssStopped);
    int ticks = 0;
    owner->Timer->OnTimer = [&] { ++ticks; };
    owner->Timer->SetInterval(1);
    owner->Timer->Start();
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));

    // The end of the owner's loop tells the timer to end as well.
    owner->Terminate();
    owner->WaitFor();
    // The owner's WaitFor covers only its own thread; the timer ends separately and needs its own
    // wait.
    ASSERT_TRUE(PumpUntil([&] { return owner->Timer->Finished(); }));
    EXPECT_EQ(owner->Timer->State(), ssStopped);
}

TEST_F(ThreadServiceTest, TerminateAllServicesReturnsAtOnce) {
    auto slow = CreateService<ProbeService>();
    auto quick = CreateService<ProbeService>();
    std::atomic<bool> release{false};
    slow->while_stopping = [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    slow->Start();
    quick->Start();
    ASSERT_TRUE(PumpUntil([&] { return slow->State() == ssRunning && quick->State() == ssRunning; }));

    TerminateAllServices();
    EXPECT_TRUE(slow->Terminated());
    // `slow` is still held in its stopping hook here, so `quick` can finish only if neither the
    // call nor the services wait for one another.
    ASSERT_TRUE(PumpUntil([&] { return quick->Finished(); }));
    EXPECT_FALSE(slow->Finished());
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return slow->Finished(); }));
    EXPECT_EQ(slow->stoppings, 1);
}

}  // namespace
}  // namespace orvalis
