/*
 * Plays a communicator against a running server and checks how the engine identifies it. The
 * simulator waits for the identification request and answers with packets from the test support
 * coder; the tests then follow the outcome in the journal, the object registry and the sockets. A
 * good answer leads to an object and to relaying through its port, while a refusal leads to an
 * open-channel request. Wrong, missing or unplaceable answers lead to a closing line with its own
 * reason. Engine and simulator have separate coders, so the first test compares the two.
 */
#include <gtest/gtest.h>

#include <thread>

#include "server/engine/context_info.h"
#include "server/engine/packet_string.h"
#include "tests/support/object_model.h"
#include "tests/engine/server_fixture.h"

namespace orvalis::test {
namespace {

// The simulator's own coder agrees with the published bytes and with the
// engine's packet, so each can check the other.
TEST(CommunicatorCoding, MatchesThePublishedFramesAndTheEnginesPacket) {
    auto hex = [](std::initializer_list<unsigned> bytes) {
        std::string s;
        for (unsigned b : bytes) s.push_back(static_cast<char>(b));
        return s;
    };
    EXPECT_EQ(packet::IdentRequestFrame(), hex({0xFD, 0x08, 0x1F, 0x0D, 0x00, 0x7E, 0xE2}));
    EXPECT_EQ(packet::CloseChannelFrame(), hex({0xFD, 0x03, 0x2E, 0x12, 0x03, 0x00, 0xF8, 0x2B}));
    EXPECT_EQ(packet::AccessDeniedAnswer(), hex({0xFD, 0x03, 0x01, 0x21}));
    EXPECT_EQ(packet::ChannelClosedAnswer(), hex({0xFD, 0x05, 0x81, 0x23}));
    // The record FD 03 01 21 travels as FD 83 81 A1: between the opening 02 and the closing 03
    // each byte here has its high bit set, so neither mark occurs inside.
    EXPECT_EQ(packet::BuildAnswer({packet::AccessDeniedAnswer()}),
              hex({0x02, 0xAA, 0xAA, 0x86, 0x81, 0x86, 0x80, 0x80, 0xFD, 0x83, 0x81, 0xA1, 0x88, 0xE4, 0xAB, 0x03}));

    EXPECT_EQ(IdentRequestFrame(), packet::IdentRequestFrame());
    EXPECT_EQ(CloseChannelFrame(), packet::CloseChannelFrame());
    EXPECT_EQ(OpenChannelFrame("123456"), packet::OpenChannelFrame("123456"));
    TPacketString request("582613");
    request.Add(IdentRequestFrame());
    EXPECT_EQ(request.Build(), packet::BuildRequest({packet::IdentRequestFrame()}));
    // The traffic test below relies on this size when it adds 39 to the bytes sent to the
    // communicator.
    EXPECT_EQ(request.Build().size(), 39u);
    TPacketString answer("582613");
    ASSERT_TRUE(answer.Parse(packet::BuildAnswer({packet::IdentAnswer(1234567890)}), false));
    ASSERT_EQ(answer.Records.size(), 1u);
    EXPECT_EQ(answer.Records[0].substr(0, 11), packet::IdentAnswer(1234567890).substr(0, 11));
}

class Identification : public ServerFixture {};

TEST_F(Identification, KnownObjectIsLinkedAndRelaysAMebibyteEachWayExactly) {
    TTreeNodeData* pump = host.AddObject("Насос 1", "1234567890", internal[0]);
    ASSERT_TRUE(host.Start());

    CommunicatorSimulator sim(external);
    ASSERT_TRUE(sim.ExpectIdentRequest());
    int number = WaitOpening();
    EXPECT_TRUE(host.WaitJournal(OpeningLine(number)));
    const std::string answer = packet::BuildAnswer({packet::IdentAnswer(1234567890)});
    // Split across two reads, with stray bytes before the packet.
    ASSERT_TRUE(sim.Send("\x7f\x7f" + answer.substr(0, 9)));
    // Gives the server time to read the first piece alone; sent back to back, the two pieces could
    // arrive in one read.
    std::this_thread::sleep_for(Millis(150));
    ASSERT_TRUE(sim.Send(answer.substr(9)));
    ASSERT_TRUE(host.WaitJournal(IdentifiedLine("Насос 1", number)));

    LoopbackClient client(internal[0]);
    ASSERT_TRUE(WaitLinked(pump, true));
    int client_number = EngineHost::NumberIn(host.WaitJournalContaining("по внутреннему порту"));
    EXPECT_EQ(host.CountJournal(InternalLine(client_number, "Насос 1", internal[0])), 1u);

    const std::size_t size = 1 << 20;
    const std::string up = PatternBytes(size, 1);    // client -> communicator
    const std::string down = PatternBytes(size, 2);  // communicator -> client
    // Both writers have their own threads because nobody reads yet: a mebibyte written from this
    // thread could fill the socket buffers and block before the reads below start.
    std::thread client_writer([&] { EXPECT_TRUE(client.Send(up)); });
    std::thread sim_writer([&] { EXPECT_TRUE(sim.Send(down)); });
    std::string at_sim = sim.socket().ReadExactly(size);
    std::string at_client = client.ReadExactly(size);
    // Joined before the first ASSERT below, because a failed ASSERT returns from the test and
    // destroying a joinable std::thread ends the program.
    client_writer.join();
    sim_writer.join();
    ASSERT_EQ(at_sim.size(), size);
    ASSERT_EQ(at_client.size(), size);
    EXPECT_TRUE(at_sim == up);
    EXPECT_TRUE(at_client == down);

    // Every byte moved is counted, the identification exchange included. A
    // relayed chunk is counted once its write has ended, which may be just
    // after its last byte has reached the peer.
    const std::uint32_t exchange_in = static_cast<std::uint32_t>(2 + answer.size());
    // The external side moves more than the internal one: ExtTx also holds the 39-byte
    // identification request, 1048576 + 39 = 1048615, and ExtRx holds the answer with its two
    // stray bytes.
    EXPECT_TRUE(WaitFor([&] {
        return pump->Traffic.IntTx() == size && pump->Traffic.ExtRx() == size + exchange_in &&
               pump->Traffic.IntRx() == size && pump->Traffic.ExtTx() == size + 39;
    }));
    EXPECT_EQ(pump->Traffic.IntRx(), size);
    EXPECT_EQ(pump->Traffic.IntTx(), size);
    EXPECT_EQ(pump->Traffic.ExtTx(), size + 39);
    EXPECT_EQ(pump->Traffic.ExtRx(), size + exchange_in);
}

// Both kinds of first refusal must lead to the same open-channel request. The two rounds run
// against one server, so the second also shows that the first unknown object gave its port back.
TEST_F(Identification, OpenChannelRequestCarriesEachPasswordOnceThenAttachesAnUnknownObject) {
    host.SetUnknownPorts(unknown_ports);
    host.AddObject("А", "0000000001", internal[0], "111111");
    host.AddObject("Б", "0000000002", internal[1], "222222");
    host.AddObject("В", "0000000003", internal[2], "111111");
    ASSERT_TRUE(host.Start());
    // Three objects but two password frames: the first and third share a password, and the frames
    // keep the order in which the passwords first occur, with the identification request last.
    const std::string expected_request = packet::BuildRequest(
        {packet::OpenChannelFrame("111111"), packet::OpenChannelFrame("222222"), packet::IdentRequestFrame()});

    struct Case {
        const char* what;
        bool channel_closed;  // else the access-level status
    };
    int round = 0;
    for (Case c : {Case{"channel closed", true}, Case{"access level", false}}) {
        SCOPED_TRACE(c.what);
        ++round;
        CommunicatorSimulator sim(external);
        ASSERT_TRUE(sim.ExpectIdentRequest());
        int number = WaitOpening(static_cast<std::size_t>(round));
        ASSERT_TRUE(c.channel_closed ? sim.AnswerChannelClosed() : sim.AnswerAccessDenied());
        auto request = sim.ReadPacket();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(*request, expected_request);
        EXPECT_TRUE(host.WaitJournal("Канал связи закрыт с коммуникатором GSM R-4.27. Открываем канал связи № " +
                                     std::to_string(number) + " по внешнему порту " + std::to_string(external) + "."));

        // Still refused after every password: an unknown object on the first
        // free unknown-object port.
        ASSERT_TRUE(sim.AnswerAccessDenied());
        // The number in the name goes on rising while the port is reused: round 2 expects №2,
        // again on unknown_ports[0].
        const std::string unknown_name = "Неизвестный объект №" + std::to_string(round);
        ASSERT_TRUE(host.WaitJournal("Произведено подключение неизвестного коммуникатора " + Quoted(unknown_name) +
                                     " по соединению № " + std::to_string(number) + "."));
        TTreeNodeData* unknown = nullptr;
        // The pointer is read right after Run, so Run must have finished the lookup when it
        // returns.
        host.Run([&] { unknown = ObjectRegistry->FindByPort(unknown_ports[0]); });
        ASSERT_NE(unknown, nullptr);
        EXPECT_TRUE(unknown->Unknown());
        // No identifier came from this communicator, so the engine gives the object this one.
        EXPECT_EQ(unknown->Id(), "4200000000");

        LoopbackClient client(unknown_ports[0]);
        ASSERT_TRUE(WaitLinked(unknown, true));
        ASSERT_TRUE(client.Send("to meter"));
        EXPECT_EQ(sim.socket().ReadExactly(8), "to meter");
        ASSERT_TRUE(sim.Send("from meter"));
        EXPECT_EQ(client.ReadExactly(10), "from meter");

        // Gone within about a second of its last link.
        client.Close();
        sim.socket().Close();
        // Both ends are closed first, since a remaining link would keep the object. The next round
        // needs the port free again, and unknown must not be used past this point.
        EXPECT_TRUE(WaitFor([&] {
            bool gone = false;
            host.Run([&] { gone = ObjectRegistry->FindByPort(unknown_ports[0]) == nullptr; });
            return gone;
        }, Millis(5000)));
    }
}

// With an empty registry there is no password to try, yet the request is still sent with its last
// frame.
TEST_F(Identification, WithNoObjectTheOpenChannelRequestHoldsOnlyTheIdentificationFrame) {
    host.SetUnknownPorts(unknown_ports);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    ASSERT_TRUE(sim.ExpectIdentRequest());
    ASSERT_TRUE(sim.AnswerChannelClosed());
    auto request = sim.ReadPacket();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, packet::BuildRequest({packet::IdentRequestFrame()}));
}

TEST_F(Identification, UnknownIdentifierBecomesAnUnknownObjectWithThatIdentifier) {
    host.SetUnknownPorts(unknown_ports);
    host.AddObject("Известный", "0000000001", internal[0]);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    ASSERT_TRUE(sim.Identify(987654321));
    int number = WaitOpening();
    EXPECT_TRUE(host.WaitJournal("Произведено подключение неизвестного коммуникатора \"Неизвестный объект №1\" по "
                                 "соединению № " +
                                 std::to_string(number) + "."));
    TTreeNodeData* unknown = nullptr;
    host.Run([&] { unknown = ObjectRegistry->FindByPort(unknown_ports[0]); });
    ASSERT_NE(unknown, nullptr);
    // The identifier is padded to ten digits: 987654321 becomes 0987654321.
    EXPECT_EQ(unknown->Id(), "0987654321");
}

// Failures of identification with one registered object in place, so a refusal cannot be put down
// to an empty table.
class IdentificationFailure : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        object = host.AddObject("Объект", "1234567890", internal[0]);
    }
    TTreeNodeData* object = nullptr;
};

TEST_F(IdentificationFailure, SilentPeerIsClosedAfterReadTimeOut) {
    // Shortens the wait before Start. The setting is not tied to this host, so the default is put
    // back at the end.
    SetReadTimeOut(400);
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    ASSERT_TRUE(sim.ExpectIdentRequest());
    int number = WaitOpening();
    EXPECT_TRUE(sim.socket().WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(number, "", false, cxTimeout)));
    SetReadTimeOut(DefaultReadTimeOut);
}

TEST_F(IdentificationFailure, WrongAnswersCloseWithTheWrongAnswerReason) {
    ASSERT_TRUE(host.Start());
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Both records carry the identifier of the registered object, so the refusal must come from
    // their number and not from an unknown identifier.
    const std::string two_records =
        packet::BuildAnswer({packet::IdentAnswer(1234567890), packet::IdentAnswer(1234567890)});
    const std::string short_record = packet::BuildAnswer({std::string("\xFD\x01\x02\x03\x04\x05", 6)});
    std::string checksum_wrong = packet::BuildAnswer({packet::IdentAnswer(1234567890)});
    // Changes the byte just before the closing ETX and leaves the ETX itself, so the packet still
    // ends normally and fails by its checksum; an AB there would become AA.
    checksum_wrong[checksum_wrong.size() - 2] ^= 0x01;
    const Case cases[] = {
        {"checksum wrong", checksum_wrong},
        {"two records", two_records},
        {"record of another length", short_record},
        {"no ETX within the bound", std::string(MaxReceivedBytes + 100, '\x55')},
    };
    std::size_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommunicatorSimulator sim(external);
        ASSERT_TRUE(sim.ExpectIdentRequest());
        int number = WaitOpening(++round);
        ASSERT_TRUE(sim.Send(c.bytes));
        EXPECT_TRUE(sim.socket().WaitClosed());
        EXPECT_TRUE(host.WaitJournal(ClosedLine(number, "", false, cxBadIdent)));
    }
    // Two of the cases carried this object's identifier, so a more tolerant parser would have
    // linked it.
    EXPECT_EQ(LinksOf(object).external, nullptr);
}

TEST_F(IdentificationFailure, UnknownIdentifierWithoutFreePortWritesNothingToThePeer) {
    host.SetUnknownPorts({});
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    ASSERT_TRUE(sim.Identify(55555));
    int number = WaitOpening();
    // The refusal is just a journal line here: the checks below find the socket still open and no
    // byte written to it.
    EXPECT_TRUE(host.WaitJournal(ClosedLine(number, "", false, cxUnknownId, true)));
    EXPECT_TRUE(sim.socket().StaysQuiet(Millis(400)));
    EXPECT_FALSE(sim.socket().PeerClosed());
    // The peer's own close ends it as the client's.
    sim.socket().Close();
    EXPECT_TRUE(host.WaitJournal(ClosedLine(number, "", false, cxClientClosed)));
}

// A group for unknown communicators too deep to be made gives no object:
// nothing is left in the registry, the connection is refused as one with no
// object in the identification table, and its time-out still closes it.
TEST_F(IdentificationFailure, UnknownObjectWhoseGroupCannotBeMadeLeavesNothingBehind) {
    host.SetUnknownPorts(unknown_ports);
    // One backslash and then 1001 times backslash and U, 2003 characters in all: a path of 1001
    // nested groups.
    std::string deep = "\\";
    for (int i = 0; i < 1001; ++i) deep += "\\U";
    host.Run([&] { host.Project().unknown_object_path = deep; });
    const std::int32_t counter = UnknownObjectCounter.load();
    // A destructor restores the time-out even when a failed ASSERT leaves the test early.
    struct TimeOutBack {
        ~TimeOutBack() { SetReadTimeOut(DefaultReadTimeOut); }
    } back;
    SetReadTimeOut(600);
    ASSERT_TRUE(host.Start());
    // The second round shows that the first used nothing up that a new attempt needs.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        CommunicatorSimulator sim(external);
        ASSERT_TRUE(sim.Identify(55555 + round));
        const int number = WaitOpening(round);
        EXPECT_TRUE(host.WaitJournal("Закрывается соединение № " + std::to_string(number) +
                                     "  по внешнему порту, по причине отсутствия объекта в таблице идентификации"));
        EXPECT_TRUE(sim.socket().WaitClosed());
        EXPECT_TRUE(host.WaitJournal("Закрыто соединение № " + std::to_string(number) +
                                     "  по внешнему порту, по причине окончания тайм-аута ожидания ответа на запрос"));
        int count = 0;
        host.Run([&] { count = ObjectRegistry->Count(); });
        EXPECT_EQ(count, 1);
    }
    EXPECT_EQ(UnknownObjectCounter.load(), counter);
}

// No unknown-object ports are set in this test, so once the channel stays refused there is nowhere
// to attach the communicator and the connection is closed.
TEST_F(IdentificationFailure, AccessLevelToTheEndWithoutFreePortIsRefused) {
    ASSERT_TRUE(host.Start());
    CommunicatorSimulator sim(external);
    ASSERT_TRUE(sim.ExpectIdentRequest());
    int number = WaitOpening();
    ASSERT_TRUE(sim.AnswerAccessDenied());
    ASSERT_TRUE(sim.ReadPacket().has_value());
    // One status per frame of the request; the last one counts.
    ASSERT_TRUE(sim.AnswerFrames({packet::ChannelClosedAnswer(), packet::AccessDeniedAnswer()}));
    EXPECT_TRUE(sim.socket().WaitClosed());
    EXPECT_TRUE(host.WaitJournal(ClosedLine(number, "", false, cxAccessDenied)));
}

TEST_F(IdentificationFailure, PortsWithoutObjectAreClosedWithTheirReasons) {
    host.SetUnknownPorts(unknown_ports);
    TTreeNodeData* leaving = host.AddObject("Уходящий", "0000000007", internal[1]);
    ASSERT_TRUE(host.Start());
    // Its port stays bound until the next start.
    host.RemoveObject(leaving);

    // Listened on for unknown objects, but none is attached, so no object belongs to this port.
    LoopbackClient unmapped(unknown_ports[0]);
    EXPECT_TRUE(unmapped.WaitClosed());
    // The connection number is not known beforehand: the line is found by its reason, the number
    // is read from it, and the whole line is then rebuilt for comparison.
    std::string line = host.WaitJournalContaining(CloseReason(cxUnmappedPort));
    EXPECT_EQ(line, ClosedLine(EngineHost::NumberIn(line), "", false, cxUnmappedPort));

    // An internal port whose object has gone is closed as by the server, a different reason from
    // that of a port without any object mapped to it.
    LoopbackClient orphan(internal[1]);
    EXPECT_TRUE(orphan.WaitClosed());
    line = host.WaitJournalContaining(CloseReason(cxServerClosed));
    EXPECT_EQ(line, ClosedLine(EngineHost::NumberIn(line), "", true, cxServerClosed));
}

}  // namespace
}  // namespace orvalis::test
