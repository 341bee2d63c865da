// CSD data calls: a modem controller on a fake modem, the engine running
// without a window, clients on real loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include "server/engine/context_info.h"
#include "server/engine/modem_controller.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/server_controller.h"
#include "tests/support/communicator_simulator.h"
#include "tests/support/engine_host.h"
#include "tests/support/fake_modem.h"
#include "tests/support/loopback.h"
#include "tests/support/relay_gate.h"
#include "tests/support/test_main_thread.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using test::EngineHost;
using test::FakeModem;
using test::LoopbackClient;
using test::WaitFor;

constexpr std::uint32_t kCom = 21;
// The port reads a call's data a byte at a time, so a stream of some hundred
// kilobytes from the meter goes at the pace of the CPU share the machine
// gives the modem's thread: seconds when quiet, tens of them beside a load.
constexpr test::Millis kStream{60000};
const std::string kOpened = "Открыто CSD соединение с объектом \"";
const std::string kClosed = "Закрыто CSD соединение с объектом \"";

std::string Opened(const std::string& name) { return kOpened + name + "\" по внешнему порту COM21"; }
std::string Closed(const std::string& name) { return kClosed + name + "\" по порту COM21"; }

class ModemCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto ports = test::FindFreePorts(3);
        internal_ = ports[0];
        external_ = ports[1];
        unknown_ = ports[2];
        object_ = host_.AddObject("Котельная", "0000000123", internal_);
        host_.Run([&] {
            object_->PhoneBook.SetPhone1("8-800");
            object_->PhoneBook.SetPhone2("1234");
        });
        host_.SetExternalPorts({external_});
        host_.SetUnknownPorts({unknown_});
        host_.Run([&] {
            controller_ = CreateService<TModemController>();
            controller_->Device().Info().SetParam(0, kCom);
            controller_->Device().Info().SetParam(5, 0);
            controller_->SetListening(true);
        });
        ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
    }

    void TearDown() override {
        host_.Run([&] { controller_.reset(); });
    }

    // Dials from the main thread as the console does, its message loop kept
    // going by the pump.
    TModemAnswer Dial(const std::string& command) {
        TModemAnswer answer = maPending;
        host_.Run([&] { answer = controller_->ExecCommand(command, [&] { host_.Main().ProcessCalls(); }); });
        return answer;
    }

    // Starts the server, puts a data call through to the object and
    // connects its client.
    std::unique_ptr<LoopbackClient> CallWithClient() {
        EXPECT_TRUE(host_.Start());
        Choose(object_);
        EXPECT_EQ(Dial("ATD1234"), maOk);
        EXPECT_TRUE(host_.WaitJournal(Opened("Котельная")));
        auto client = std::make_unique<LoopbackClient>(internal_);
        EXPECT_TRUE(WaitFor([&] { return HasClient(object_); }));
        return client;
    }

    // Ends the line of stray bytes the modem took as a command (a client's
    // bytes after the call's end). The modem stays silent meanwhile: its
    // ERROR, late on a loaded machine, would be the answer to the next
    // command.
    void EndStrayLine() {
        modem_.SetSilent(true);
        controller_->Device().Send("\r");
        EXPECT_TRUE(WaitFor([&] {
            const std::size_t taken = modem_.Taken();
            const std::string received = modem_.Received();
            return !received.empty() && received.back() == '\r' && taken == received.size();
        }));
        modem_.SetSilent(false);
    }

    void Choose(TTreeNodeData* object) {
        host_.Run([&] { controller_->SetObject(object); });
    }

    TTreeNodeData* ModemLinkOf(TTreeNodeData* object) {
        return object && object->Links.Modem == &controller_->Device() ? object : nullptr;
    }
    bool Attached(TTreeNodeData* object) {
        std::lock_guard lock(RegistryLock());
        return object->Links.Modem == &controller_->Device();
    }
    bool HasClient(TTreeNodeData* object) {
        std::lock_guard lock(RegistryLock());
        return object->Links.Internal != nullptr;
    }

    EngineHost host_;
    FakeModem modem_{kCom};
    int internal_ = 0, external_ = 0, unknown_ = 0;
    TTreeNodeData* object_ = nullptr;
    std::unique_ptr<TModemController> controller_;
};

TEST_F(ModemCallTest, ACallToTheChosenObjectRelaysBothWaysAndIsCounted) {
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(host_.WaitJournal(Opened("Котельная")));
    EXPECT_TRUE(Attached(object_));
    EXPECT_TRUE(controller_->SessionLock());
    EXPECT_FALSE(controller_->Device().LogEnabled);  // call data stays out of the frame log
    EXPECT_EQ(object_->Id(), "0000000123");          // the object keeps its identifier

    LoopbackClient client(internal_);
    ASSERT_TRUE(WaitFor([&] { return HasClient(object_); }));

    const std::string fromMeter = std::string("\x00\x11\x13\r\n\xFF meter", 12);
    modem_.SendData(fromMeter);
    EXPECT_EQ(client.ReadExactly(fromMeter.size()), fromMeter);

    const std::string fromClient = std::string("\x13\x11\x00\r\nclient", 11);
    ASSERT_TRUE(client.Send(fromClient));
    EXPECT_TRUE(modem_.WaitForData(fromClient));

    EXPECT_TRUE(WaitFor([&] {
        return object_->Traffic.ExtRx() == fromMeter.size() && object_->Traffic.IntTx() == fromMeter.size() &&
               object_->Traffic.IntRx() == fromClient.size() && object_->Traffic.ExtTx() == fromClient.size();
    }));

    modem_.DropCarrier();
    ASSERT_TRUE(host_.WaitJournal(Closed("Котельная")));
    EXPECT_TRUE(WaitFor([&] { return !Attached(object_) && !controller_->SessionLock(); }));
    EXPECT_TRUE(controller_->Device().LogEnabled);
    EXPECT_EQ(controller_->NodeData(), object_);
}

TEST_F(ModemCallTest, ALineThatStopsTakingBytesHoldsUpOnlyItsOwnCall) {
    // The client sends while the modem's line is not read: the relay waits
    // on the serial port, and the rest of the server goes on meanwhile.
    const int other_port = test::FindFreePort();
    host_.AddObject("Насосная", "0000000777", other_port);
    std::unique_ptr<LoopbackClient> client = CallWithClient();
    ASSERT_FALSE(HasFailure());

    modem_.SetReading(false);
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::string chunk(64 * 1024, 'm');
        while (flooding && client->Send(chunk)) sent += chunk.size();
    });
    ASSERT_TRUE(WaitFor([&] {
        std::size_t before = sent.load();
        std::this_thread::sleep_for(200ms);
        return sent.load() > 0 && sent.load() == before;
    }));

    test::CommunicatorSimulator sim(external_);
    const bool identified = sim.Identify(777) && host_.WaitJournalContaining("Идентифицирован объект \"Насосная\"") != "";
    flooding = false;
    modem_.SetReading(true);  // the line drains, and with it the flood
    flood.join();
    EXPECT_TRUE(identified);
}

TEST_F(ModemCallTest, NoByteOfAReplacedClientReachesTheModemAfterItsSuccessors) {
    // The older client's relay has chosen the modem when a newer client takes
    // its place and sends: the line carries no byte of the older one after
    // the newer one's.
    std::unique_ptr<LoopbackClient> older = CallWithClient();
    ASSERT_FALSE(HasFailure());
    const TcpConnection* older_connection = nullptr;
    {
        std::lock_guard lock(RegistryLock());
        older_connection = static_cast<const TContextInfo*>(object_->Links.Internal)->IdContext().get();
    }
    test::RelayGate gate;
    gate.Arm(older_connection, false);
    ASSERT_TRUE(older->Send(std::string(100, 'o')));
    ASSERT_TRUE(gate.WaitHeld());
    LoopbackClient newer(internal_);
    EXPECT_TRUE(older->WaitClosed());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(RegistryLock());
        return object_->Links.PendingInternal != nullptr;
    }));
    ASSERT_TRUE(newer.Send(std::string(100, 'n')));
    ASSERT_TRUE(modem_.WaitForData(std::string(100, 'n')));
    gate.Open();
    // The older connection's thread has ended once only the newer is left.
    EXPECT_TRUE(WaitFor([&] { return ServerController->Server().ThreadCount() == 1; }));
    std::this_thread::sleep_for(200ms);
    const std::string data = modem_.Data();
    EXPECT_EQ(data.find('o', data.find('n')), std::string::npos) << "bytes of the older client after the newer's";
}

// A client whose bytes the modem's line does not take holds its relay in a
// write to the modem. A command meanwhile can be broken off (the window's
// pump going all the while); replacing the client (the newer one is linked
// alone and hears the meter), the operator's close, the server's stop and
// the call's end each release the relay at once, as on the TCP path.
TEST_F(ModemCallTest, AClientStuckInAWriteToTheModemIsReleased) {
    struct Case {
        const char* name;
        std::function<void(LoopbackClient& client)> act;
    };
    const Case cases[] = {
        {"a newer client",
         [&](LoopbackClient& client) {
             const TLinkContext* older = nullptr;
             {
                 std::lock_guard lock(RegistryLock());
                 older = object_->Links.Internal;
             }
             LoopbackClient newer(internal_);
             EXPECT_TRUE(client.WaitClosed());
             EXPECT_TRUE(WaitFor([&] {
                 std::lock_guard lock(RegistryLock());
                 return object_->Links.Internal != nullptr && object_->Links.Internal != older &&
                        object_->Links.PendingInternal == nullptr;
             }));
             modem_.SendData("meter");
             EXPECT_EQ(newer.ReadExactly(5), "meter");
         }},
        {"the operator's close",
         [&](LoopbackClient& client) {
             host_.Run([&] { ServerController->CloseLink(clkInternal, object_); });
             EXPECT_TRUE(client.WaitClosed());
             EXPECT_TRUE(WaitFor([&] { return !HasClient(object_); }));
         }},
        {"the server's stop",
         [&](LoopbackClient& client) {
             EXPECT_TRUE(host_.Stop());
             EXPECT_TRUE(client.WaitClosed());
             EXPECT_FALSE(HasClient(object_));
         }},
        {"the call's end",
         [&](LoopbackClient&) {
             modem_.DropCarrier();
             EXPECT_TRUE(WaitFor([&] { return !Attached(object_); }));
             // The stuck bytes are given up, and the client's later ones are
             // counted as arrived only.
             EXPECT_TRUE(WaitFor([&] { return object_->Traffic.IntRx() > object_->Traffic.ExtTx(); }));
         }},
    };
    ASSERT_TRUE(host_.Start());
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (ServerController->State() != ssRunning) {
            ASSERT_TRUE(host_.Start());
        }
        Choose(object_);
        ASSERT_EQ(Dial("ATD1234"), maOk);
        ASSERT_TRUE(host_.WaitJournal(Opened("Котельная"), test::kWait, ++calls));
        LoopbackClient client(internal_);
        ASSERT_TRUE(WaitFor([&] { return HasClient(object_); }));

        modem_.SetReading(false);
        std::atomic<std::size_t> sent{0};
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            const std::string chunk(64 * 1024, 'm');
            while (flooding && client.Send(chunk)) sent += chunk.size();
        });
        EXPECT_TRUE(WaitFor([&] {
            std::size_t before = sent.load();
            std::this_thread::sleep_for(200ms);
            return sent.load() > 0 && sent.load() == before;
        }));

        int pumped = 0;
        TModemAnswer answer = maOk;
        host_.Run([&] {
            answer = controller_->ExecCommand("ATH0", [&] {
                host_.Main().ProcessCalls();
                if (++pumped == 20) controller_->SetCommandRunning(false);
            });
        });
        EXPECT_EQ(answer, maPending);

        c.act(client);
        flooding = false;
        // The line drains, and with it whatever is still on its way.
        modem_.SetReading(true);
        flood.join();
        EXPECT_TRUE(WaitFor([&] {
            const std::size_t before = modem_.Received().size();
            std::this_thread::sleep_for(200ms);
            return modem_.Received().size() == before;
        }));
        modem_.DropCarrier();
        ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff && !controller_->SessionLock(); }));
        EndStrayLine();
    }
}

// A client's write to the modem counts what reached the modem however it
// ends, as a write to a peer does; what did not go counts as bytes from the
// client that found no way out. The modem's side is the judge: the bytes
// of the client it really received.
TEST_F(ModemCallTest, AWriteToTheModemCountsWhatReachedItHoweverItEnds) {
    struct Case {
        const char* name;
        bool slowLine;     // the line takes bytes now and then, else none
        bool clientStays;  // the server still reads the client afterwards
        // Ends the write, or lets it run; true when every byte is to go.
        std::function<bool(std::unique_ptr<LoopbackClient>& client)> act;
    };
    std::unique_ptr<LoopbackClient> newer;
    std::thread sender;
    const Case cases[] = {
        {"done", false, true, [&](std::unique_ptr<LoopbackClient>&) { return true; }},
        {"a newer client", false, false,
         [&](std::unique_ptr<LoopbackClient>& client) {
             newer = std::make_unique<LoopbackClient>(internal_);
             EXPECT_TRUE(client->WaitClosed());
             return false;
         }},
        {"the operator's close", false, false,
         [&](std::unique_ptr<LoopbackClient>& client) {
             host_.Run([&] { ServerController->CloseLink(clkInternal, object_); });
             EXPECT_TRUE(client->WaitClosed());
             return false;
         }},
        {"the client's close", false, true,
         [&](std::unique_ptr<LoopbackClient>& client) {
             // What the client sent before its close is still its own. Its
             // sender leaves the socket before it closes: a closed number
             // may be handed to the next descriptor opened.
             ::shutdown(client->fd(), SHUT_WR);
             sender.join();
             client->Close();
             return true;
         }},
        {"the call's end", false, true,
         [&](std::unique_ptr<LoopbackClient>&) {
             modem_.DropCarrier();
             EXPECT_TRUE(WaitFor([&] { return !Attached(object_); }));
             return false;
         }},
        {"a newer client on a slowly draining line", true, false,
         [&](std::unique_ptr<LoopbackClient>& client) {
             newer = std::make_unique<LoopbackClient>(internal_);
             EXPECT_TRUE(client->WaitClosed());
             return false;
         }},
    };
    const std::string payload(256 * 1024, 'm');
    const auto clientBytes = [&] {
        const std::string received = modem_.Received();
        return static_cast<std::uint64_t>(std::count(received.begin(), received.end(), 'm'));
    };
    modem_.SetEcho(false);
    ASSERT_TRUE(host_.Start());
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(object_);
        ASSERT_EQ(Dial("ATD1234"), maOk);
        ASSERT_TRUE(host_.WaitJournal(Opened("Котельная"), test::kWait, ++calls));
        auto client = std::make_unique<LoopbackClient>(internal_);
        ASSERT_TRUE(WaitFor([&] { return HasClient(object_); }));
        const std::uint64_t extTx = object_->Traffic.ExtTx();
        const std::uint64_t intRx = object_->Traffic.IntRx();
        const std::uint64_t reached = clientBytes();

        // A slow line takes 4 KiB now and then, and no more than half the
        // payload before the write is ended (what the port still holds
        // comes on top): however the threads are scheduled, it cannot
        // drain the whole write first.
        const std::size_t lineCap = modem_.Taken() + payload.size() / 2;
        modem_.SetTakeLimit(modem_.Taken());
        modem_.SetReading(c.slowLine);
        std::atomic<bool> draining{c.slowLine};
        std::thread slowLine([&] {
            while (draining) {
                modem_.SetTakeLimit(std::min(lineCap, modem_.Taken() + 4096));
                std::this_thread::sleep_for(50ms);
            }
        });
        sender = std::thread([&, fd = client->fd()] {
            std::string_view rest = payload;
            while (!rest.empty()) {
                const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        // The relay is in the middle of its write to the modem.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(WaitFor(
            [&] {
                if (c.slowLine) return clientBytes() - reached > 64 * 1024;
                const std::uint64_t before = object_->Traffic.IntRx();
                std::this_thread::sleep_for(200ms);
                return object_->Traffic.IntRx() == before;
            },
            kStream));
        const bool whole = c.act(client);
        draining = false;
        slowLine.join();
        modem_.SetTakeLimit(FakeModem::kNoTakeLimit);
        modem_.SetReading(true);
        if (sender.joinable()) sender.join();
        // The line drains, and with it whatever the port still held.
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::uint64_t before = clientBytes();
                std::this_thread::sleep_for(200ms);
                return modem_.LineIdle() && clientBytes() == before && (!whole || before - reached == payload.size());
            },
            kStream));
        const std::uint64_t went = clientBytes() - reached;
        EXPECT_TRUE(WaitFor([&] { return object_->Traffic.ExtTx() - extTx == went; }, kStream))
            << "counted " << object_->Traffic.ExtTx() - extTx << " of " << went << " that reached the modem";
        EXPECT_GT(went, 0u);
        if (!whole) {
            EXPECT_LT(went, payload.size());
        }
        // Every byte taken from the client is counted once: the server goes
        // on taking a client that is still there.
        EXPECT_GE(object_->Traffic.IntRx() - intRx, went);
        if (c.clientStays) {
            EXPECT_TRUE(WaitFor([&] { return object_->Traffic.IntRx() - intRx == payload.size(); }, kStream));
        }
        client.reset();
        newer.reset();
        modem_.DropCarrier();
        ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff && !controller_->SessionLock(); }));
        ASSERT_TRUE(WaitFor([&] { return !HasClient(object_); }));
        EndStrayLine();
    }
}

// A client that resets while the meter streams to it is counted only what
// reached its machine, not what the reset threw away; every byte of the
// meter counts as arrived, whether or not it found its way to the client.
TEST_F(ModemCallTest, AClientResetDuringTheMetersStreamIsCountedOnlyWhatReachedIt) {
    std::unique_ptr<LoopbackClient> client = CallWithClient();
    ASSERT_FALSE(HasFailure());
    const std::uint64_t extRx = object_->Traffic.ExtRx();
    const std::uint64_t intTx = object_->Traffic.IntTx();

    // The meter sends for a while to the client, which reads nothing.
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> sending{true};
    std::thread meter([&] {
        const std::string chunk(64 * 1024, 'x');
        while (sending) {
            modem_.SendData(chunk);
            sent += chunk.size();
        }
    });
    // The client's machine takes no more, and the server holds bytes for it
    // beyond that, counted as sent.
    int handed = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            int before = -1;
            if (::ioctl(client->fd(), FIONREAD, &before) != 0) return false;
            std::this_thread::sleep_for(200ms);
            if (::ioctl(client->fd(), FIONREAD, &handed) != 0 || handed != before || handed <= 0) return false;
            return object_->Traffic.IntTx() - intTx > static_cast<std::uint64_t>(handed) + 256 * 1024;
        },
        kStream))
        << "counted " << object_->Traffic.IntTx() - intTx << ", " << handed << " reached the client";
    client->Reset();
    // The write fails, and the line is read again.
    sending = false;
    meter.join();
    EXPECT_TRUE(WaitFor([&] { return object_->Traffic.ExtRx() - extRx == sent.load(); }, kStream))
        << "counted " << object_->Traffic.ExtRx() - extRx << " of " << sent.load() << " from the meter";
    // Once the client's connection has ended.
    EXPECT_TRUE(
        WaitFor([&] { return object_->Traffic.IntTx() - intTx <= static_cast<std::uint64_t>(handed); }, kStream))
        << "counted " << object_->Traffic.IntTx() - intTx << ", " << handed << " reached the client";
    EXPECT_GT(object_->Traffic.IntTx() - intTx, 0u);
}

// The modem lowers its carrier and then reports NO CARRIER while the
// controller waits for input (a quiet moment after the call's data): the
// report is read in a pass that finds the carrier off, so it is no data of
// the call and never reaches the client nor its traffic.
TEST_F(ModemCallTest, TheModemsReportAfterAHangUpOnAQuietLineIsNoDataOfTheCall) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<LoopbackClient> client = CallWithClient();
        ASSERT_FALSE(HasFailure());
        modem_.SendData("meter");
        ASSERT_EQ(client->ReadExactly(5), "meter");
        std::this_thread::sleep_for(200ms);  // the controller waits for input again
        modem_.DropCarrier(true);
        ASSERT_TRUE(host_.WaitJournal(Closed("Котельная"), test::kWait, static_cast<std::size_t>(round) + 1));
        EXPECT_TRUE(client->StaysQuiet(300ms));
        EXPECT_EQ(object_->Traffic.ExtRx(), 5u * (static_cast<std::uint32_t>(round) + 1));
        client.reset();
        ASSERT_TRUE(WaitFor([&] { return !HasClient(object_) && !controller_->SessionLock(); }));
    }
}

TEST_F(ModemCallTest, DigitsInOnePieceOfANumberChooseTheObject) {
    struct Case {
        const char* phone2;
        bool chosen;
    };
    const Case cases[] = {{"12-34", false}, {"+7 (812) 5551234 доб. 2", true}, {"1234", true}};
    ASSERT_TRUE(host_.Start());
    std::size_t chosenCalls = 0;
    for (const Case& c : cases) {
        host_.Run([&] { object_->PhoneBook.SetPhone2(c.phone2); });
        Choose(object_);
        ASSERT_EQ(Dial("ATD1234"), maOk) << c.phone2;
        TTreeNodeData* callee = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(RegistryLock());
            callee = controller_->NodeData();
            return callee && callee->Links.Modem != nullptr;
        })) << c.phone2;
        if (c.chosen) {
            EXPECT_EQ(callee, object_) << c.phone2;
            EXPECT_TRUE(host_.WaitJournal(Opened("Котельная"), test::kWait, ++chosenCalls));
        } else {
            EXPECT_NE(callee, object_);
            EXPECT_TRUE(callee->Unknown());
            EXPECT_EQ(callee->Id(), NoIdentifier);
            EXPECT_EQ(callee->Port(), unknown_);
            EXPECT_TRUE(host_.WaitJournal(Opened("Неизвестный объект №1")));
            EXPECT_EQ(object_->Links.Modem, nullptr);
        }
        modem_.DropCarrier();
        ASSERT_TRUE(WaitFor([&] { return !controller_->SessionLock() && controller_->Carrier() == crOff; }));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(RegistryLock());
            return callee->Links.Modem == nullptr;
        }));
    }
    EXPECT_TRUE(host_.WaitJournal(Closed("Котельная"), test::kWait, 2));
    EXPECT_EQ(host_.CountJournal(Closed("Неизвестный объект №1")), 1u);
    EXPECT_EQ(host_.CountJournal(Closed("Котельная")), 2u);
}

TEST_F(ModemCallTest, AnIncomingCallWithoutDiallingGoesToANewUnknownObject) {
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    modem_.RaiseCarrier();  // the remote side called; nothing was dialled
    ASSERT_TRUE(host_.WaitJournal(Opened("Неизвестный объект №1")));
    TTreeNodeData* unknown = controller_->NodeData();
    ASSERT_NE(unknown, nullptr);
    EXPECT_NE(unknown, object_);
    EXPECT_EQ(unknown->Id(), NoIdentifier);
    EXPECT_TRUE(Attached(unknown));

    // Its client is on the unknown-object port.
    LoopbackClient client(unknown_);
    ASSERT_TRUE(WaitFor([&] { return HasClient(unknown); }));
    modem_.SendData("abc");
    EXPECT_EQ(client.ReadExactly(3), "abc");
    ASSERT_TRUE(client.Send("xyz"));
    EXPECT_TRUE(modem_.WaitForData("xyz"));

    // The console's choice of another object is ignored during the call, a
    // removal is not.
    Choose(object_);
    EXPECT_EQ(controller_->NodeData(), unknown);

    modem_.DropCarrier();
    ASSERT_TRUE(host_.WaitJournal(Closed("Неизвестный объект №1")));
    client.Close();
    // Without links the unknown object goes, and the modem lets go of it.
    EXPECT_TRUE(WaitFor([&] { return controller_->NodeData() == nullptr; }));
}

TEST_F(ModemCallTest, BytesWithoutAClientAreCountedAsArrivedOnly) {
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(host_.WaitJournal(Opened("Котельная")));
    host_.Run([&] { object_->SetMonitored(true); });
    modem_.SendData("\x01\x02");
    EXPECT_TRUE(WaitFor([&] { return object_->Traffic.ExtRx() == 2; }));
    EXPECT_EQ(object_->Traffic.IntTx(), 0u);
    EXPECT_TRUE(host_.WaitJournal("<01 02 "));
}

TEST_F(ModemCallTest, NoFreeUnknownPortLeavesTheCallUnattached) {
    host_.SetUnknownPorts({});
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    ASSERT_EQ(Dial("ATD999"), maOk);
    ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOn; }));
    modem_.SendData("dropped");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host_.CountJournalContaining(kOpened), 0u);
    EXPECT_EQ(object_->Links.Modem, nullptr);
    EXPECT_EQ(object_->Traffic.ExtRx(), 0u);

    // A call from outside, with no command holding the session, lets the
    // choice go.
    modem_.DropCarrier();
    ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
    modem_.RaiseCarrier();
    EXPECT_TRUE(WaitFor([&] { return controller_->NodeData() == nullptr; }));
    EXPECT_EQ(host_.CountJournalContaining(kClosed), 0u);
}

TEST_F(ModemCallTest, ACallWhileTheServerIsStoppedIsNotAttached) {
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOn; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(object_->Links.Modem, nullptr);
    modem_.DropCarrier();
    ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host_.CountJournalContaining(kOpened), 0u);
    EXPECT_EQ(host_.CountJournalContaining(kClosed), 0u);
}

TEST_F(ModemCallTest, AnInactiveChosenObjectGetsNoCall) {
    ASSERT_TRUE(host_.Start());
    host_.Run([&] { object_->SetActive(false); });
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(host_.WaitJournal(Opened("Неизвестный объект №1")));
    EXPECT_EQ(object_->Links.Modem, nullptr);
    EXPECT_EQ(object_->Id(), "0000000123");
}

TEST_F(ModemCallTest, HangingUpDuringACallEndsItAndFreesTheSession) {
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(host_.WaitJournal(Opened("Котельная")));
    ASSERT_TRUE(controller_->SessionLock());
    EXPECT_EQ(Dial("ath0"), maOk);
    EXPECT_TRUE(modem_.WaitForCommand("+++"));
    EXPECT_TRUE(modem_.WaitForCommand("ATH0"));
    ASSERT_TRUE(host_.WaitJournal(Closed("Котельная")));
    // The end of the call cleared the session; the command did not set it back.
    EXPECT_TRUE(WaitFor([&] { return !controller_->SessionLock(); }));
    EXPECT_FALSE(Attached(object_));
}

TEST_F(ModemCallTest, StoppingTheServerDropsTheModemLinkButKeepsTheSession) {
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(host_.WaitJournal(Opened("Котельная")));
    ASSERT_TRUE(host_.Stop());
    EXPECT_FALSE(Attached(object_));
    EXPECT_TRUE(controller_->SessionLock());
    modem_.DropCarrier();
    EXPECT_TRUE(WaitFor([&] { return !controller_->SessionLock(); }));
    EXPECT_EQ(host_.CountJournal(Closed("Котельная")), 0u);  // the link had gone already
}

TEST_F(ModemCallTest, RemovingTheCallsObjectFreesTheModemFromIt) {
    ASSERT_TRUE(host_.Start());
    Choose(object_);
    ASSERT_EQ(Dial("ATD1234"), maOk);
    ASSERT_TRUE(host_.WaitJournal(Opened("Котельная")));
    host_.RemoveObject(object_);
    EXPECT_EQ(controller_->NodeData(), nullptr);
    modem_.SendData("still there");  // read and dropped, nothing freed is touched
    modem_.DropCarrier();
    EXPECT_TRUE(WaitFor([&] { return !controller_->SessionLock(); }));
}

TEST_F(ModemCallTest, DestroyingTheControllerDuringACallLeavesNoLinkToItsDevice) {
    std::unique_ptr<LoopbackClient> client = CallWithClient();
    ASSERT_FALSE(HasFailure());
    host_.Run([&] { controller_.reset(); });
    EXPECT_EQ(object_->Links.Modem, nullptr);
    // The client's bytes now find no modem and are counted as arrived only.
    ASSERT_TRUE(client->Send("late"));
    EXPECT_TRUE(WaitFor([&] { return object_->Traffic.IntRx() == 4; }));
    host_.Run([&] {
        controller_ = CreateService<TModemController>();  // for TearDown
    });
}

}  // namespace
}  // namespace orvalis
