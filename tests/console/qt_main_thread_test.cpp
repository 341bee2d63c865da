#include "server/console/qt_main_thread.h"
#include "server/engine/thread_service.h"

#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvalis;

class QtMainThreadTest : public QObject {
    Q_OBJECT
private slots:
    void callRunsInMainThreadAndPassesFailureBack();
    void postedCallsRunInOrderWithoutBlocking();
    void waitingForAThreadKeepsRunningItsCalls();
    void stoppingReleasesWaitingCallers();
    void callerOwnsWhatItsCallHolds();
    void timerTicksOnTheEventLoop();
};

void QtMainThreadTest::callRunsInMainThreadAndPassesFailureBack() {
    QtMainThread main;
    main.SetAcceptsCalls(true);
    std::atomic<bool> ranInMain{false};
    std::atomic<int> outcome{0};  // 1 ran, 2 failure came back
    std::thread worker([&] {
        main.Call([&] { ranInMain = main.IsCurrent(); });
        try {
            main.Call([] { throw std::runtime_error("отказ"); });
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) == "отказ") outcome = 2;
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(outcome.load(), 2, 20000);
    worker.join();
    QVERIFY(ranInMain.load());
    main.SetAcceptsCalls(false);
}

void QtMainThreadTest::postedCallsRunInOrderWithoutBlocking() {
    QtMainThread main;
    main.SetAcceptsCalls(true);
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) main.Post([&order, i] { order.push_back(i); });
        main.Post([] { throw std::runtime_error("a posted failure stays in the main thread"); });
    });
    worker.join();  // posting never waited for the main thread
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), std::size_t(100), 20000);
    for (int i = 0; i < 100; ++i) QCOMPARE(order[static_cast<std::size_t>(i)], i);
    QTest::qWait(10);
    main.SetAcceptsCalls(false);
}

void QtMainThreadTest::waitingForAThreadKeepsRunningItsCalls() {
    QtMainThread main;
    main.SetAcceptsCalls(true);
    std::atomic<bool> finished{false};
    int ran = 0;
    std::thread worker([&] {
        // Would deadlock if the main thread blocked while waiting for us.
        for (int i = 0; i < 5; ++i) main.Call([&] { ++ran; });
        finished = true;
        main.Wake();
    });
    main.RunCallsUntil([&] { return finished.load(); });
    worker.join();
    QCOMPARE(ran, 5);
    main.SetAcceptsCalls(false);
}

void QtMainThreadTest::stoppingReleasesWaitingCallers() {
    QtMainThread main;
    main.SetAcceptsCalls(true);
    std::atomic<int> result{-1};
    std::thread worker([&] { result = main.Call([] {}) ? 1 : 0; });
    // No event is processed here, so the call cannot run before we stop;
    // stopping must release the caller whether or not it was queued yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    main.SetAcceptsCalls(false);
    worker.join();
    QCOMPARE(result.load(), 0);
    QVERIFY(!main.AcceptsCalls());
    QVERIFY(!main.Post([] {}));
    std::thread late([&] { result = main.Call([] {}) ? 1 : 0; });
    late.join();
    QCOMPARE(result.load(), 0);
}

void QtMainThreadTest::callerOwnsWhatItsCallHolds() {
    // When Call returns, the main thread is done with the call: what the call
    // holds has been released, in the caller's thread.
    struct Held {
        explicit Held(std::atomic<std::thread::id>& where) : releasedIn(where) {}
        ~Held() { releasedIn.store(std::this_thread::get_id()); }
        std::atomic<std::thread::id>& releasedIn;
    };
    QtMainThread main;
    main.SetAcceptsCalls(true);
    std::atomic<std::thread::id> releasedIn{};
    std::atomic<int> outcome{0};  // 1 released in the caller before Call returned, 2 not
    std::thread worker([&] {
        main.Call([held = std::make_shared<Held>(releasedIn)] {});
        outcome = releasedIn.load() == std::this_thread::get_id() ? 1 : 2;
    });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.load() != 0, 20000);
    worker.join();
    QCOMPARE(outcome.load(), 1);
    main.SetAcceptsCalls(false);
}

void QtMainThreadTest::timerTicksOnTheEventLoop() {
    auto main = std::make_shared<QtMainThread>();
    main->SetAcceptsCalls(true);
    MainThread::Install(main);
    // Put back however the test ends: a failed check returns from here.
    const auto uninstall = qScopeGuard([main] {
        MainThread::Install(nullptr);
        main->SetAcceptsCalls(false);
    });
    {
        auto timer = CreateService<TThreadTimer>();
        std::atomic<int> ticks{0};
        std::atomic<bool> inMain{true};
        timer->OnTimer = [&] {
            ++ticks;
            if (!main->IsCurrent()) inMain = false;
        };
        timer->SetInterval(10);
        timer->Start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= 3, 20000);
        QVERIFY(inMain.load());
        timer->Terminate();
        // Destroying waits for the thread while the main thread keeps
        // running the calls that thread hands over.
    }
}

QTEST_MAIN(QtMainThreadTest)
#include "qt_main_thread_test.moc"
