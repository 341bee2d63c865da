/*
 * Exercises TCustomModBusDevice over a scripted serial port: what Query sends, how often it
 * repeats, when it logs in and what it reports. The port's responder turns a written frame into
 * the pieces of an answer; without one the line stays silent. The bool from Query and the code
 * from Error() are separate results and can disagree, so most tests look at both. OnFrame collects
 * the log lines under a mutex, and the counters in Retries, which limit the repeats, must be back
 * at zero after a query.
 */
#include "server/engine/modbus_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "server/engine/checksum_helpers.h"
#include "server/engine/text_helpers.h"
#include "tests/support/scripted_serial_port.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Makes sure the detector finds the kind that was added, since a short body can by chance also fit
// another one and would then test something else.
std::string Frame(const std::string& body, TCheckSumType kind) {
    std::string frame = AppendCheckSum(body, kind);
    EXPECT_EQ(FindCheckSumType(frame), kind) << "test frame of kind " << int(kind) << " is ambiguous";
    return frame;
}

// A service packet: STX, two address bytes, the covered bytes with their
// kind-2 checksum, ETX.
std::string ServicePacket(const std::string& covered) {
    // The literal is split because a hex escape takes as many hex digits as follow, so \x02AB
    // would be read as one character code. The checksum covers neither the STX nor the two address
    // bytes.
    std::string frame = "\x02" "AB" + AppendCheckSum(covered, csCRC16XModemOr8080) + "\x03";
    EXPECT_EQ(FindCheckSumType(frame), csCRC16XModemOr8080);
    return frame;
}

// Request of kind 1 to address 5 and the short answers to it.
const std::string kBody("\x05\x08\x00", 3);
// Address, status and a two-byte checksum make four bytes by default, the length some tests pass
// to Query. The braces build the string from two characters, so a status of 00 is kept.
std::string ShortAnswer(std::uint8_t status, TCheckSumType kind = csCRC16Modbus, std::uint8_t address = 5) {
    return Frame(std::string{static_cast<char>(address), static_cast<char>(status)}, kind);
}
bool IsLogin(const std::string& frame) { return frame.size() > 1 && frame[1] == '\x01'; }

struct FrameLine {
    TDeviceEventKind kind;
    std::string text;
};

class ModBusDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto port = std::make_unique<test::ScriptedSerialPort>();
        port_ = port.get();
        device_ = std::make_unique<TCustomModBusDevice>(std::move(port));
        device_->SetPassword("123456");
        device_->SetActive(true);
        device_->Info().SetParam(5, 40);  // first-byte wait
        device_->Info().SetParam(6, 10);  // gap
        Record();
    }

    // Records every frame line of the device.
    void Record() {
        device_->OnFrame = [this](std::int32_t, TDeviceEventKind kind, std::int32_t length, const char* data) {
            std::lock_guard lock(mutex_);
            // Copied by length because a line can hold a NUL, as the waiting lines do.
            lines_.push_back({kind, std::string(data, static_cast<std::size_t>(length))});
        };
    }

    void Respond(test::ScriptedSerialPort::Responder responder) { port_->SetResponder(std::move(responder)); }

    std::vector<std::string> Sent() const { return port_->Written(); }

    int Lines(TDeviceEventKind kind, const std::string& text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.kind == kind && l.text == text;
        return n;
    }
    std::vector<FrameLine> AllLines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // A counter left above zero would cost the next query some of its repeats.
    void ExpectCountersBackAtZero() {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(device_->Retries.GetItem(i)->Count, 0) << "counter " << i;
    }
    static std::string Message(TProtocolResult code) { return Cp1251ToUtf8(GetProtocolMessage(code)); }

    test::ScriptedSerialPort* port_ = nullptr;
    std::unique_ptr<TCustomModBusDevice> device_;
    mutable std::mutex mutex_;
    std::vector<FrameLine> lines_;
};

TEST(RecurseClass, CountersOfAChain) {
    // Three links in all: item 0 is the object itself, items 1 and 2 follow through Next, and an
    // index outside 0 to 2 gives null.
    TRecurseClass chain(3);
    EXPECT_NE(chain.GetItem(2), nullptr);
    EXPECT_EQ(chain.GetItem(2)->Next, nullptr);
    EXPECT_EQ(chain.GetItem(1)->Next.get(), chain.GetItem(2));
    EXPECT_EQ(chain.GetItem(0), &chain);
    EXPECT_EQ(chain.GetItem(3), nullptr);
    EXPECT_EQ(chain.GetItem(-1), nullptr);
    EXPECT_EQ(TRecurseClass(0).Next, nullptr);

    TRecurseClass c;
    c.Leave();
    EXPECT_EQ(c.Count, 0);
    // With Max 2 the first two calls of Enter raise Count to 1 and 2; the third raises it to 3 and
    // is refused, so a refused Enter needs its Leave as well. One Leave brings Count back to 2,
    // where CanEnter is true: it accepts a count equal to Max.
    c.Max = 2;
    EXPECT_TRUE(c.Enter());
    EXPECT_TRUE(c.Enter());
    EXPECT_FALSE(c.Enter());
    EXPECT_EQ(c.Count, 3);  // rises also when refused
    c.Leave();
    EXPECT_TRUE(c.CanEnter());
}

TEST_F(ModBusDeviceTest, ADeviceStartsWithTheDefaultsOfItsKind) {
    TCustomModBusDevice fresh(std::make_unique<test::ScriptedSerialPort>());
    EXPECT_EQ(fresh.Password(), "582613");
    EXPECT_EQ(fresh.Mode, 0);
    EXPECT_TRUE(fresh.AutoLogin);
    EXPECT_TRUE(fresh.AutoRetry);
    EXPECT_TRUE(fresh.LogEnabled);
    EXPECT_FALSE(fresh.LogActive());
    // These limits explain the numbers of sends in the tests below: a limit of 2 means three sends
    // in all, a limit of 4 means five.
    EXPECT_EQ(fresh.Retries.GetItem(0)->Max, 2);
    EXPECT_EQ(fresh.Retries.GetItem(1)->Max, 4);
    EXPECT_EQ(fresh.Retries.GetItem(2)->Max, 2);
}

TEST_F(ModBusDeviceTest, NoAnswerIsAskedThreeTimesInAll) {
    const std::string request = Frame(kBody, csCRC16Modbus);
    EXPECT_FALSE(device_->Query(request, 4));
    EXPECT_EQ(Sent(), std::vector<std::string>(3, request));
    EXPECT_EQ(device_->Error(), prNoAnswer);
    EXPECT_EQ(Lines(dekError, Message(prNoAnswer)), 3);  // one per level
    ExpectCountersBackAtZero();
}

// A request to address FE goes out once, with no repeats, and silence is still reported as
// prNoAnswer.
TEST_F(ModBusDeviceTest, ABroadcastIsNeverRepeated) {
    const std::string request = Frame(std::string("\xFE\x08\x00", 3), csCRC16Modbus);
    device_->Query(request, -1);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(device_->Error(), prNoAnswer);
}

TEST_F(ModBusDeviceTest, AnAnswerOfAnotherKindIsRepeatedTwice) {
    const std::string request = Frame(kBody, csCRC16Modbus);
    // Valid in itself, but with another checksum kind than the request. Bytes do arrive in each
    // exchange, so Query returns true while Error() tells of the failure; a caller must look at
    // both.
    const std::string wrong = Frame(std::string("\x05\x00\x10\x20", 4), csXor8);
    Respond([&](const std::string&) { return std::vector<std::string>{wrong}; });
    EXPECT_TRUE(device_->Query(request, -1));  // the exchange itself went through
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(device_->Error(), prBadCheckSum);
    ExpectCountersBackAtZero();
}

TEST_F(ModBusDeviceTest, StatusSixIsRepeatedUntilTheCounterRunsOut) {
    const std::string request = Frame(kBody, csCRC16Modbus);
    Respond([&](const std::string&) { return std::vector<std::string>{ShortAnswer(0x06)}; });
    EXPECT_FALSE(device_->Query(request, -1));
    // The first send and four repeats, twice the repeats that silence gets.
    EXPECT_EQ(Sent(), std::vector<std::string>(5, request));
    EXPECT_EQ(device_->Error(), prRetryLater);
    ExpectCountersBackAtZero();

    // Answered at last: the repetition's result stands.
    int calls = 0;
    Respond([&](const std::string&) { return std::vector<std::string>{ShortAnswer(++calls < 3 ? 0x06 : 0x00)}; });
    EXPECT_TRUE(device_->Query(request, 4));
    EXPECT_EQ(device_->Error(), prOk);
}

TEST_F(ModBusDeviceTest, StatusSixWithoutRetryKeepsTheExchangesResult) {
    device_->AutoRetry = false;
    Respond([&](const std::string&) { return std::vector<std::string>{ShortAnswer(0x06)}; });
    // With repeats off, status 06 shows neither in the return value nor in Error().
    EXPECT_TRUE(device_->Query(Frame(kBody, csCRC16Modbus), 4));
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(device_->Error(), prOk);
}

TEST_F(ModBusDeviceTest, AClosedChannelLogsInWithThePasswordAndAsksAgain) {
    const std::string request = Frame(kBody, csCRC16Modbus);
    const std::string login = Frame(std::string("\x05\x01", 2) + "123456", csCRC16Modbus);
    int requests = 0;
    Respond([&](const std::string& frame) {
        if (IsLogin(frame)) return std::vector<std::string>{ShortAnswer(0x00)};
        // The first request is told 0x15: the low nibble 5 is the closed channel, the high nibble
        // 1 asks for a wait. The request after the login gets 00.
        return std::vector<std::string>{ShortAnswer(++requests == 1 ? 0x15 : 0x00)};
    });
    auto start = Clock::now();
    EXPECT_TRUE(device_->Query(request, -1));
    EXPECT_GE(Clock::now() - start, 992ms);  // the high nibble 1 asks for a wait
    EXPECT_EQ(Sent(), (std::vector<std::string>{request, login, request}));
    EXPECT_EQ(device_->Error(), prOk);
    EXPECT_EQ(Lines(dekError, Message(prChannelClosed)), 1);
    ExpectCountersBackAtZero();
}

TEST_F(ModBusDeviceTest, ADeviceThatKeepsRefusingGetsOneLogin) {
    for (std::uint8_t status : {0x03, 0x05}) {
        auto port = std::make_unique<test::ScriptedSerialPort>();
        auto* p = port.get();
        TCustomModBusDevice device(std::move(port));
        device.SetPassword("123456");
        device.SetActive(true);
        device.Info().SetParam(5, 40);
        p->SetResponder([&](const std::string& frame) {
            // The login itself is accepted, yet the request stays refused, so the limit of one
            // login is what ends the exchange.
            return std::vector<std::string>{ShortAnswer(IsLogin(frame) ? 0x00 : status)};
        });
        const std::string request = Frame(kBody, csCRC16Modbus);
        EXPECT_FALSE(device.Query(request, -1));
        auto sent = p->Written();
        ASSERT_EQ(sent.size(), 3u) << int(status);
        EXPECT_EQ(sent[0], request);
        EXPECT_TRUE(IsLogin(sent[1]));
        EXPECT_EQ(sent[2], request);
        EXPECT_EQ(device.Error(), status);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(device.Retries.GetItem(i)->Count, 0);
    }
}

TEST_F(ModBusDeviceTest, LongPasswordDevicesWidenThePasswordAndMayEcho) {
    device_->Mode = 1;
    const std::string request = Frame(kBody, csCRC16Modbus);
    // Six characters and ten zero bytes fill a field of 16, so the login is 20 bytes long with
    // address, command and checksum.
    const std::string login = Frame(std::string("\x05\x01", 2) + "123456" + std::string(10, '\0'), csCRC16Modbus);
    int requests = 0;
    Respond([&](const std::string& frame) {
        // A short answer may be one byte longer in this mode.
        if (IsLogin(frame)) return std::vector<std::string>{Frame(std::string("\x05\x00\x00", 3), csCRC16Modbus)};
        return std::vector<std::string>{ShortAnswer(++requests == 1 ? 0x05 : 0x00)};
    });
    EXPECT_TRUE(device_->Query(request, -1));
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[1], login);
    EXPECT_EQ(device_->Error(), prOk);

    // An answer equal to a short request is the device's echo: success.
    const std::string shortRequest = ShortAnswer(0x07);
    Respond([&](const std::string& frame) { return std::vector<std::string>{frame}; });
    EXPECT_TRUE(device_->Query(shortRequest, -1));
    EXPECT_EQ(device_->Error(), prOk);
}

TEST_F(ModBusDeviceTest, AFullAnswerIsTheCallersToRead) {
    const std::string request = Frame(kBody, csCRC16Modbus);
    // Seven bytes with the checksum, longer than a short answer, so the 08 in second place is not
    // taken for a status.
    const std::string full = Frame(std::string("\x05\x08\x11\x22\x33", 5), csCRC16Modbus);
    Respond([&](const std::string&) { return std::vector<std::string>{full}; });
    EXPECT_TRUE(device_->Query(request, -1));
    EXPECT_EQ(device_->Answer(), full);
    EXPECT_EQ(device_->Error(), prOk);
    EXPECT_EQ(Sent().size(), 1u);

    // Another status ends the exchange with that code.
    Respond([&](const std::string&) { return std::vector<std::string>{ShortAnswer(0x02)}; });
    EXPECT_FALSE(device_->Query(request, -1));
    EXPECT_EQ(device_->Error(), prMeterInternalError);
}

TEST_F(ModBusDeviceTest, AnAnswerInBurstsIsJoinedForTheServicePacketKind) {
    const std::string request = ServicePacket("\x31\x32\x33\x34");
    const std::string answer = ServicePacket("\x10\x20\x30\x40\x50\x60\x70");
    Respond([&](const std::string&) {
        // The first piece ends right after the STX and the address. Query is given no expected
        // length, so the device has to go on joining pieces until the frame is whole.
        return std::vector<std::string>{answer.substr(0, 3), answer.substr(3, 4), answer.substr(7)};
    });
    EXPECT_TRUE(device_->Query(request, -1));
    EXPECT_EQ(device_->Answer(), answer);
    EXPECT_EQ(device_->Error(), prOk);
    EXPECT_EQ(Sent().size(), 1u);

    // A frame that never completes: bad checksum once the line is silent.
    Respond([&](const std::string&) { return std::vector<std::string>{answer.substr(0, 3), answer.substr(3, 2)}; });
    // Five bytes did arrive, so the result is a bad checksum and not a missing answer.
    device_->Query(request, -1);
    EXPECT_EQ(device_->Error(), prBadCheckSum);
}

TEST_F(ModBusDeviceTest, SumKindsRepeatMissingAnswersButForgiveBadOnes) {
    const std::string request = Frame(std::string("\x07\x31\x32\x33", 4), csSum8);
    EXPECT_FALSE(device_->Query(request, 3));
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(device_->Error(), prNoAnswer);

    lines_.clear();
    Respond([&](const std::string&) { return std::vector<std::string>{std::string("\x01\x02\x04\x08", 4)}; });
    ASSERT_EQ(FindCheckSumType(std::string("\x01\x02\x04\x08", 4)), csNone);
    // The bad frame leaves its trace in the log alone: the return value and Error() both say
    // success.
    EXPECT_TRUE(device_->Query(request, -1));
    EXPECT_EQ(device_->Error(), prOk);
    EXPECT_EQ(Lines(dekError, Message(prBadCheckSum)), 1);
}

TEST_F(ModBusDeviceTest, TheFrameLogOfAMeterDevice) {
    // Log lines carry the wall time with milliseconds; a clock that stands still makes the
    // expected text exact. It is declared before scoped and so outlives it.
    struct FixedClock : WallClock {
        time_point t;
        time_point Now() const override { return t; }
    } clock;
    clock.t = std::chrono::system_clock::now();
    ScopedWallClock scoped(clock);
    const std::string stamp = TimeToStrMs(clock.t);
    const std::string request = Frame(kBody, csCRC16Modbus);
    const std::string answer = ShortAnswer(0x00);
    Respond([&](const std::string&) { return std::vector<std::string>{answer}; });
    ASSERT_TRUE(device_->Query(request, -1));
    EXPECT_EQ(Lines(dekSent, stamp + "\tTX\t" + BytesToHex(request)), 1);
    // Byte lines show the answer received so far: first one byte, at the end all four.
    EXPECT_EQ(Lines(dekByte, BytesToHex(answer.substr(0, 1))), 1);
    EXPECT_EQ(Lines(dekByte, BytesToHex(answer)), 1);
    EXPECT_EQ(Lines(dekReceived, stamp + "\tRX\t" + BytesToHex(answer)), 1);
    EXPECT_GE(Lines(dekWaiting, std::string(1, '\0')), 1);
    EXPECT_EQ(device_->FirstByteTime, std::chrono::system_clock::time_point{});

    Respond(nullptr);
    lines_.clear();
    device_->AutoRetry = false;
    device_->Query(request, -1);
    EXPECT_EQ(Lines(dekReceived, stamp + "\tRX\t"), 1);  // an answer that never came
}

TEST_F(ModBusDeviceTest, TheFrameLogOfAModemShowsTheBytesAsTheyAre) {
    device_->Mode = 4;
    Respond([&](const std::string&) { return std::vector<std::string>{"\r\nOK\r\n"}; });
    ASSERT_TRUE(device_->SendLine("AT"));
    ASSERT_TRUE(device_->ReadAnswer(-1));
    // SendLine adds the CR LF, and in this mode the line has no time, direction mark or hex.
    EXPECT_EQ(Lines(dekSent, "AT\r\n"), 1);
    EXPECT_EQ(Lines(dekReceived, "\r\nOK\r\n"), 1);
    // Byte lines stay in hex even for a modem: this is the one after the third byte, CR, LF and O,
    // with a space after each byte.
    EXPECT_EQ(Lines(dekByte, "0D 0A 4F "), 1);
    EXPECT_GE(Lines(dekWaiting, std::string(1, '\0')), 1);

    // A modem's Query does no status handling.
    lines_.clear();
    Respond([&](const std::string&) { return std::vector<std::string>{ShortAnswer(0x15)}; });
    EXPECT_TRUE(device_->Query(Frame(kBody, csCRC16Modbus), -1));
    // The port's record still holds the AT line, so two frames mean one send of the query.
    EXPECT_EQ(Sent().size(), 2u);  // no login, no repetition
    EXPECT_EQ(device_->Error(), prOk);
}

TEST_F(ModBusDeviceTest, NoFrameLineWithoutLogOrHandler) {
    Respond([&](const std::string&) { return std::vector<std::string>{"x"}; });
    device_->LogEnabled = false;
    device_->Send("abc");
    device_->ReadAnswer(-1);
    device_->Send("");
    EXPECT_TRUE(AllLines().empty());
    // Without a handler nothing is logged, and nothing is kept back for a
    // handler set later: it sees only what comes after it.
    device_->LogEnabled = true;
    device_->OnFrame = nullptr;
    EXPECT_FALSE(device_->LogActive());
    EXPECT_TRUE(device_->Send("abc"));
    EXPECT_EQ(Sent().back(), "abc");
    Record();
    EXPECT_TRUE(device_->LogActive());
    device_->Send("def");
    const std::vector<FrameLine> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, dekSent);
    EXPECT_NE(lines[0].text.find(BytesToHex("def")), std::string::npos) << lines[0].text;
}

TEST_F(ModBusDeviceTest, FrameLinesCarryTheDevicesIndex) {
    // Devices built while the list exists take their places in order. The fixture's device was
    // built before it, so first has index 0 and second has index 1.
    Devices = new TDeviceList;
    {
        auto port = std::make_unique<test::ScriptedSerialPort>();
        TCustomModBusDevice first(std::make_unique<test::ScriptedSerialPort>());
        TCustomModBusDevice second(std::move(port));
        second.SetActive(true);
        second.Mode = 4;
        std::vector<std::int32_t> indexes;
        second.OnFrame = [&](std::int32_t index, TDeviceEventKind, std::int32_t, const char*) {
            indexes.push_back(index);
        };
        second.Send("x");
        ASSERT_EQ(indexes.size(), 1u);
        EXPECT_EQ(indexes[0], 1);
        EXPECT_EQ(GetDevice(1), &second);
    }
    // The inner block has destroyed both devices while the list still existed; the null then keeps
    // later tests from reaching a deleted list.
    delete Devices;
    Devices = nullptr;
}

}  // namespace
}  // namespace orvalis
