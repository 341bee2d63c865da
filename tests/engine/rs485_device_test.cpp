#include "server/engine/rs485_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/serial_termios.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudo_terminal.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ErrorOf;
using test::WaitFor;

// Records the kinds of a device's events.
class EventLog {
public:
    explicit EventLog(TRS485& device) {
        device.OnEvent = [this](TDeviceEventKind kind, TRS485&) {
            std::lock_guard lock(mutex_);
            kinds_.push_back(kind);
        };
    }
    int Count(TDeviceEventKind kind) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto k : kinds_) n += k == kind;
        return n;
    }
    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return kinds_.size();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        kinds_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TDeviceEventKind> kinds_;
};

class RS485DeviceTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kCom = 31;

    void SetUp() override {
        Devices = new TDeviceList;
        ComPortResolver::Instance().Map(kCom, pty_.SlavePath());
        device_ = std::make_unique<TRS485>();
        device_->Info().SetParam(0, kCom);
    }
    void TearDown() override {
        device_.reset();
        delete Devices;
        Devices = nullptr;
        ComPortResolver::Instance().Unmap(kCom);
    }

    test::PseudoTerminal pty_;
    std::unique_ptr<TRS485> device_;
};

bool WaitForCount(const std::atomic<int>& count, int at_least) {
    auto deadline = Clock::now() + 30s;
    while (count < at_least) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(RS485DeviceTest, APortInUseOrMissingIsReportedWithItsNumber) {
    device_->SetActive(true);
    ASSERT_TRUE(device_->GetActive());

    TRS485 second;
    EventLog log(second);
    second.Info().SetParam(0, kCom);
    EXPECT_EQ(ErrorOf([&] { second.SetActive(true); }), "Порт COM31 занят или не существует");
    EXPECT_EQ(second.Error(), prPortUnavailable);
    EXPECT_EQ(log.Count(dekError), 1);
    EXPECT_FALSE(second.GetActive());

    ComPortResolver::Instance().Map(7, "/nonexistent/tty");
    second.Info().SetParam(0, 7);
    EXPECT_EQ(ErrorOf([&] { second.SetActive(true); }), "Порт COM7 занят или не существует");
    EXPECT_EQ(second.Error(), -3);
    ComPortResolver::Instance().Unmap(7);

    device_->SetActive(false);
    second.Info().SetParam(0, kCom);
    second.SetActive(true);
    EXPECT_TRUE(second.GetActive());
}

TEST_F(RS485DeviceTest, ANewPortNumberTakesEffectAtTheNextOpening) {
    test::PseudoTerminal other;
    ComPortResolver::Instance().Map(5, other.SlavePath());
    device_->SetActive(true);
    device_->Info().SetParam(0, 5);
    ASSERT_TRUE(device_->Send("a"));
    EXPECT_EQ(pty_.ReadCount(1, 10s), "a");
    device_->SetActive(true);  // reopens: now COM5
    ASSERT_TRUE(device_->Send("b"));
    EXPECT_EQ(other.ReadCount(1, 10s), "b");
    device_->SetActive(false);
    ComPortResolver::Instance().Unmap(5);
}

TEST_F(RS485DeviceTest, ChangedSettingsReachAnOpenPortAtOnce) {
    device_->SetActive(true);
    std::uint32_t rate = 0;
    ASSERT_TRUE(GetTerminalBaudRate(pty_.SlaveFd(), rate));
    EXPECT_EQ(rate, 9600u);
    device_->Info().SetParam(1, 19200);
    ASSERT_TRUE(GetTerminalBaudRate(pty_.SlaveFd(), rate));
    EXPECT_EQ(rate, 19200u);
    device_->Info().SetParam(4, 2);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty_.SlaveFd(), &t), 0);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST_F(RS485DeviceTest, SendReportsEmptyDataAndAClosedPort) {
    EventLog log(*device_);
    EXPECT_FALSE(device_->Send("x"));
    EXPECT_EQ(device_->Error(), prPortUnavailable);
    device_->SetActive(true);
    ASSERT_TRUE(device_->Send("first"));
    EXPECT_EQ(device_->Error(), 0);
    log.Clear();
    EXPECT_FALSE(device_->Send(""));
    EXPECT_EQ(device_->Error(), prZeroLengthData);
    EXPECT_EQ(log.Count(dekError), 1);
    EXPECT_EQ(log.Size(), 1u);
    EXPECT_EQ(device_->LastSent(), "first");
    EXPECT_EQ(pty_.ReadCount(6, 2s), "first");  // nothing more was written
    ASSERT_TRUE(device_->SendLine("AT"));
    EXPECT_EQ(device_->LastSent(), "AT\r\n");
}

TEST_F(RS485DeviceTest, EveryByteValuePassesBothWays) {
    device_->SetActive(true);
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    bytes += std::string("\x11\x13\r\n\0", 5);
    ASSERT_TRUE(device_->Send(bytes));
    EXPECT_EQ(pty_.ReadCount(bytes.size(), 10s), bytes);

    device_->Info().SetParam(5, 5000);
    device_->Info().SetParam(6, 1000);
    pty_.Write(bytes);
    ASSERT_TRUE(device_->ReadAnswer(static_cast<std::int32_t>(bytes.size())));
    EXPECT_EQ(device_->Answer(), bytes);
}

TEST_F(RS485DeviceTest, ReadAnswerKeepsToTheExpectedCount) {
    device_->SetActive(true);
    device_->Info().SetParam(5, 3000);
    EventLog log(*device_);

    pty_.Write("abc");
    EXPECT_FALSE(device_->ReadAnswer(5));
    EXPECT_EQ(device_->Answer(), "abc");
    EXPECT_EQ(log.Count(dekByte), 3);
    EXPECT_EQ(log.Count(dekReceived), 1);

    pty_.Write("wxyz");
    EXPECT_TRUE(device_->ReadAnswer(2));
    EXPECT_EQ(device_->Answer(), "wx");
    EXPECT_TRUE(device_->ReadAnswer(2));
    EXPECT_EQ(device_->Answer(), "yz");

    log.Clear();
    EXPECT_FALSE(device_->ReadAnswer(0));
    EXPECT_EQ(device_->Answer(), "yz");
    EXPECT_EQ(log.Size(), 0u);
}

TEST_F(RS485DeviceTest, ReadingUntilSilenceWhenNothingComes) {
    device_->SetActive(true);
    device_->Info().SetParam(5, 150);
    EventLog log(*device_);
    auto start = Clock::now();
    EXPECT_TRUE(device_->ReadAnswer(-1));
    EXPECT_GE(Clock::now() - start, 150ms);  // the first-byte wait was served
    EXPECT_EQ(device_->Answer(), "");
    EXPECT_GE(log.Count(dekWaiting), 1);
    EXPECT_EQ(log.Count(dekReceived), 1);
    EXPECT_EQ(log.Count(dekByte), 0);
    // The stored first-byte wait is unchanged by the read.
    EXPECT_EQ(device_->Info().GetParam(5), 150u);
}

TEST_F(RS485DeviceTest, AGapEndsTheAnswer) {
    device_->SetActive(true);
    device_->Info().SetParam(5, 5000);
    device_->Info().SetParam(6, 30);
    pty_.Write("ab");
    auto later = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(400ms);
        pty_.Write("cd");
    });
    EXPECT_TRUE(device_->ReadAnswer(-1));
    EXPECT_EQ(device_->Answer(), "ab");
    later.get();
    EXPECT_TRUE(device_->ReadAnswer(-1));
    EXPECT_EQ(device_->Answer(), "cd");
}

TEST_F(RS485DeviceTest, WaitByteWithNoTimeMakesOneAttempt) {
    device_->SetActive(true);
    std::uint8_t b = 0;
    EXPECT_TRUE(device_->Aborted());  // every opening purges, which is an abort
    EXPECT_FALSE(device_->WaitByte(5000, b));
    device_->Info().SetParam(5, 0);
    EXPECT_TRUE(device_->ReadAnswer(-1));  // clears the stop request
    EXPECT_FALSE(device_->Aborted());
    EventLog log(*device_);
    EXPECT_FALSE(device_->WaitByte(0, b));
    EXPECT_EQ(log.Count(dekWaiting), 1);
    pty_.Write("q");
    ASSERT_TRUE(device_->WaitByte(5000, b));
    EXPECT_EQ(b, 'q');
}

// A device whose thread comes late to every wait: each second reading of
// the clock finds the wait's time long over.
class LateDevice : public TRS485 {
protected:
    std::chrono::steady_clock::time_point Now() const override {
        return Clock::now() + (readings_++ % 2 == 1 ? std::chrono::hours(1) : std::chrono::hours(0));
    }

private:
    mutable std::atomic<std::uint64_t> readings_{0};
};

// Under load a thread may reach its first read after its wait's time: a
// byte that is there already is still taken, not left for the next read.
TEST_F(RS485DeviceTest, AWaitThatComesLateStillTakesTheByteThatIsThere) {
    device_.reset();
    device_ = std::make_unique<LateDevice>();
    device_->Info().SetParam(0, kCom);
    device_->SetActive(true);
    for (std::uint32_t limit : {0u, 150u}) {
        SCOPED_TRACE(limit);
        pty_.Write("q");
        ASSERT_TRUE(device_->ReadAnswer(-1));  // clears the stop request of the opening
        EXPECT_EQ(device_->Answer(), "q");
        pty_.Write("r");
        std::uint8_t b = 0;
        ASSERT_TRUE(WaitFor([&] { return device_->Port().WaitReadable(0); }));
        EXPECT_TRUE(device_->WaitByte(limit, b));
        EXPECT_EQ(b, 'r');
    }
}

// A write that the line does not take holds the device one slice at a
// time: a read, another write with a limit of its own, a change of the
// settings and an abort of reads all get their turn meanwhile, and the
// write ends when its caller gives it up.
TEST_F(RS485DeviceTest, AWriteThatCannotDrainHoldsTheDeviceOneSliceAtATime) {
    device_->SetActive(true);
    device_->Info().SetParam(5, 0);
    const std::string big(4 << 20, 'x');
    std::atomic<bool> giveUp{false};
    TWaitBound untilGivenUp;
    untilGivenUp.Abandon = [&] { return giveUp.load(); };
    auto writer = std::async(std::launch::async, [&] { return device_->Send(big, untilGivenUp); });
    // Whatever happens below, closing the port ends every write and read.
    struct Close {
        TRS485& device;
        ~Close() { device.SetActive(false); }
    } close{*device_};
    ASSERT_EQ(writer.wait_for(300ms), std::future_status::timeout);

    // Another operation waits for the device a slice or two (50 ms each).
    // A device held for longer holds every round up, so the typical round
    // is held to that; a single round may meet a loaded machine's
    // scheduling, and is held only to well under what a longer hold gives.
    static_assert(WriteSlice == 50ms);
    constexpr auto kHeld = 150ms;
    constexpr auto kHeldOnce = 400ms;
    constexpr int kRounds = 5;
    struct Case {
        const char* name;
        std::function<bool()> run;  // true when it did what it should
        std::chrono::milliseconds own;  // how long it takes by itself
    };
    const Case cases[] = {
        {"a read", [&] { return device_->ReadAnswer(-1) && device_->Answer().empty(); }, 0ms},
        {"a write with a limit",
         [&] {
             TWaitBound bound;
             bound.Deadline = Clock::now() + 500ms;
             return !device_->SendLine("AT", bound);
         },
         500ms},
        {"a change of the settings",
         [&] {
             device_->Info().SetParam(6, 40);
             return device_->Info().GetParam(6) == 40u;
         },
         0ms},
        {"an abort of reads", [&] { return device_->AbortRead(); }, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Clock::duration> waits;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            auto other = std::async(std::launch::async, c.run);
            if (other.wait_for(10s) != std::future_status::ready) {
                device_->SetActive(false);  // ends it, so that the test can end
                FAIL() << "held up by the write";
            }
            const auto took = Clock::now() - start;
            EXPECT_TRUE(other.get());
            EXPECT_GE(took, c.own);
            waits.push_back(took - c.own);
            EXPECT_LE(took - c.own, kHeldOnce)
                << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(took - c.own).count() << " ms";
            EXPECT_EQ(writer.wait_for(0ms), std::future_status::timeout);  // still writing
        }
        std::sort(waits.begin(), waits.end());
        EXPECT_LE(waits[kRounds / 2], kHeld)
            << "typically waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waits[kRounds / 2]).count()
            << " ms";
    }
    giveUp = true;
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(writer.get());
    EXPECT_EQ(device_->Error(), 0);  // a short write leaves no code
}

// A line that never falls silent must not keep the device: each read until
// silence takes at most QueueSize bytes, and the rest comes with the next.
TEST_F(RS485DeviceTest, AContinuousStreamIsReadInBoundedPieces) {
    device_->QueueSize = 64;
    device_->SetActive(true);
    device_->Info().SetParam(5, 5000);
    device_->Info().SetParam(6, 1000);
    std::atomic<bool> stop{false};
    auto feeder = std::async(std::launch::async, [&] {
        while (!stop) {
            pty_.Write(std::string(32, 'x'));
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(device_->ReadAnswer(-1));
        EXPECT_EQ(device_->Answer().size(), 64u);
    }
    stop = true;
    feeder.get();
}

TEST_F(RS485DeviceTest, ClosingFromAnotherThreadEndsARunningRead) {
    device_->SetActive(true);
    device_->Info().SetParam(5, 60000);
    auto reader = std::async(std::launch::async, [&] { return device_->ReadAnswer(-1); });
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    device_->SetActive(false);
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    reader.get();
    EXPECT_FALSE(device_->GetActive());
    EXPECT_EQ(device_->Answer(), "");
}

// A thread that reads back to back holds the device nearly all the time; a
// closing must still get it.
TEST_F(RS485DeviceTest, AClosingIsNotStarvedByAThreadThatReadsOverAndOver) {
    device_->SetActive(true);
    device_->Info().SetParam(5, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    auto reader = std::async(std::launch::async, [&] {
        while (!stop) {
            device_->ReadAnswer(-1);
            ++reads;
        }
    });
    ASSERT_TRUE(WaitForCount(reads, 50));
    auto closer = std::async(std::launch::async, [&] { device_->SetActive(false); });
    EXPECT_EQ(closer.wait_for(30s), std::future_status::ready);
    stop = true;
    reader.get();
    closer.get();
    EXPECT_FALSE(device_->GetActive());
}

TEST_F(RS485DeviceTest, ClosingEndsAWriteThatCannotDrain) {
    device_->SetActive(true);
    const std::string big(4 << 20, 'x');
    auto writer = std::async(std::launch::async, [&] { return device_->Send(big); });
    EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
    device_->SetActive(false);
    ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(writer.get());
    EXPECT_EQ(device_->Error(), 0);  // a short write leaves no code
}

TEST_F(RS485DeviceTest, DestroyingEndsAWriteThatCannotDrain) {
    device_->SetActive(true);
    const std::string big(4 << 20, 'x');
    TRS485* device = device_.get();
    auto writer = std::async(std::launch::async, [device, &big] { return device->Send(big); });
    EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
    // The destructor waits for the lock that the blocked write holds.
    auto destroyer = std::async(std::launch::async, [&] { device_.reset(); });
    ASSERT_EQ(destroyer.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
}

TEST_F(RS485DeviceTest, ReadingTheTextFormReopensAnOpenPort) {
    device_->SetActive(true);
    pty_.Write("stale");
    ASSERT_TRUE(device_->Port().WaitReadable(10000));
    const std::string text = device_->Info().AsText();
    device_->Info().SetAsText(text);  // unchanged, yet closed and reopened
    EXPECT_TRUE(device_->GetActive());
    device_->Info().SetParam(5, 100);
    EXPECT_TRUE(device_->ReadAnswer(-1));
    EXPECT_EQ(device_->Answer(), "");  // the reopening purged the input

    EXPECT_FALSE(ErrorOf([&] { device_->Info().SetAsText("31,19200,1,x,0,0,30,0,0"); }).empty());
    EXPECT_FALSE(device_->GetActive());
    EXPECT_EQ(device_->Info().GetParam(1), 19200u);
    EXPECT_EQ(device_->Info().GetParam(2), 1u);
}

TEST(RS485Devices, PositionsAreKeptForLife) {
    CreateDeviceRegistry();
    auto a = std::make_unique<TRS485>();
    auto b = std::make_unique<TRS485>();
    EXPECT_EQ(a->DeviceIndex(), 0);
    EXPECT_EQ(b->DeviceIndex(), 1);
    EXPECT_TRUE(DeviceExists(0));
    EXPECT_EQ(GetDevice(1), b.get());
    a.reset();
    EXPECT_FALSE(DeviceExists(0));
    EXPECT_EQ(GetDevice(0), nullptr);
    EXPECT_EQ(GetDevice(1), b.get());
    auto c = std::make_unique<TRS485>();
    EXPECT_EQ(c->DeviceIndex(), 2);
    EXPECT_EQ(GetDevice(-1), nullptr);
    EXPECT_EQ(GetDevice(3), nullptr);

    // Deleting an entry frees its device; the registry frees what is left.
    Devices->Delete(2);
    c.release();
    EXPECT_FALSE(DeviceExists(2));
    b.release();
    FreeDeviceRegistry();  // frees b, which was still registered
    EXPECT_EQ(Devices, nullptr);
    EXPECT_FALSE(DeviceExists(1));

    TRS485 unregistered;
    EXPECT_EQ(unregistered.DeviceIndex(), -1);
}

}  // namespace
}  // namespace orvalis
