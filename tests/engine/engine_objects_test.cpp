/*
 * Checks the life of the engine's global objects, from the state CreateEngineObjects gives them to
 * the null pointers after FreeEngineObjects, and then what a running server does at shutdown and
 * restart. The first test reads the globals directly; the others go through ServerFixture and
 * judge the server by its journal lines, its sockets and its connection numbers.
 */
#include "server/engine/engine_objects.h"

#include <gtest/gtest.h>

#include <mutex>

#include "server/engine/context_info.h"
#include "server/engine/context_ticker.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/server_controller.h"
#include "tests/engine/server_fixture.h"
#include "tests/support/test_main_thread.h"

namespace orvalis::test {
namespace {

TEST(EngineObjects, StartStateAndRelease) {
    ScopedTestMainThread main_thread;
    // Baseline for the last check: service threads that already exist do not matter, as long as
    // the count comes back to the same value.
    const std::size_t services_before = ServiceThreads().Count();
    CreateEngineObjects();
    ASSERT_NE(ServerController, nullptr);
    EXPECT_EQ(ServerController->State(), ssStopped);
    EXPECT_FALSE(ServerController->Server().Active());
    EXPECT_EQ(ServerController->Timer->Interval(), 100u);
    EXPECT_TRUE(WaitFor([] { return ServerController->Timer->State() == ssRunning; }));
    EXPECT_EQ(ServerController->LogCount(), 0u);
    {
        std::lock_guard<std::mutex> ports(PortListLock());
        // The span 717 to 49151 holds 48435 numbers, so with 48361 entries at least 74 of them are
        // absent from the list.
        EXPECT_EQ(FreePorts->Count(), 48361);
        EXPECT_EQ(FreePorts->GetItem(0), 717);
        EXPECT_EQ(FreePorts->GetItem(FreePorts->Count() - 1), 49151);
        EXPECT_EQ(ExternalPorts->Count(), 0);
        EXPECT_EQ(UnknownObjectsPortList->Count(), 0);
    }
    EXPECT_EQ(ObjectRegistry->Count(), 0);
    EXPECT_TRUE(ObjectRegistry->OwnsObjects());
    EXPECT_EQ(ContextList->Count(), 0u);
    EXPECT_EQ(ModemList->Count(), 0u);

    FreeEngineObjects();
    EXPECT_EQ(ServerController, nullptr);
    EXPECT_EQ(ObjectRegistry, nullptr);
    EXPECT_EQ(ContextList, nullptr);
    EXPECT_EQ(ModemList, nullptr);
    EXPECT_EQ(ContextTicker, nullptr);
    EXPECT_EQ(FreePorts, nullptr);
    EXPECT_EQ(ExternalPorts, nullptr);
    EXPECT_EQ(UnknownObjectsPortList, nullptr);
    // The controller and its supervisor timer have left the registry of
    // service threads.
    EXPECT_EQ(ServiceThreads().Count(), services_before);
}

class EngineLifetime : public ServerFixture {};

// Covers three kinds of connection at once: an identified communicator, a client on the object's
// internal port, and an external peer still unidentified, whose closing line therefore has an
// empty object name.
TEST_F(EngineLifetime, ExitWithARunningServerClosesEveryConnectionAsTheOperators) {
    host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    int communicator = IdentifiedCommunicator(sim, 1234567890, "Насос", 1);
    LoopbackClient client(internal[0]);
    std::string line = host.WaitJournalContaining("по внутреннему порту");
    int client_number = EngineHost::NumberIn(line);
    LoopbackClient unidentified(external);
    // The simulator's was the first external opening, so this peer's is the second; the internal
    // client is not counted.
    int waiting = WaitOpening(2);

    host.Shutdown();
    // Counted without waiting, so the closing lines must be in the journal by the time Shutdown
    // returns.
    EXPECT_EQ(host.CountJournal(ClosedLine(communicator, "Насос", false, cxOperatorClosed)), 1u);
    EXPECT_EQ(host.CountJournal(ClosedLine(client_number, "Насос", true, cxOperatorClosed)), 1u);
    EXPECT_EQ(host.CountJournal(ClosedLine(waiting, "", false, cxOperatorClosed)), 1u);
    EXPECT_TRUE(sim.socket().WaitClosed());
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(unidentified.WaitClosed());
}

TEST_F(EngineLifetime, ConnectionNumbersKeepGrowingAcrossRestarts) {
    host.AddObject("Насос", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());
    { LoopbackClient first(external); }
    int first = WaitOpening(1);
    ASSERT_TRUE(host.Stop());
    ASSERT_TRUE(host.Start());
    { LoopbackClient second(external); }
    int second = WaitOpening(2);
    // A restart must not reset the counter: if the first connection got number 5, the one after
    // the restart gets 6.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(ConnectionCounter.load(), second);
}

}  // namespace
}  // namespace orvalis::test
