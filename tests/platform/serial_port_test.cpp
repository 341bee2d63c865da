/*
 * Drives the terminal-backed serial port against a pseudo-terminal: the port opens the slave side
 * while the test plays the device on the other side. The fixture maps a port number to the slave
 * path, opens the port and applies the default settings, so a fixture test starts on an open line
 * and sets its own time-outs before timed reads or writes. Blocking calls run in a second thread,
 * while the test's thread aborts or closes the port under them. Time bounds are tight below, where
 * a wait must not end early, and mostly loose above, where a loaded machine may be slow.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cpu_time.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/serial_dcb.h"
#include "tests/support/test_modem_lines.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPort = 7;

using test::DefaultDcb;

// Gives the 256 values 0x00 to 0xFF in order, with the zero byte first, so the result must be
// handled by its length and not as a C string.
std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mapping has to be in place before Open, which is given only the number. The same
        // lines object is shared with the resolver, so a test can change the carrier while the
        // port is open.
        resolver_.Map(kPort, pty_.SlavePath(), lines_);
        port_ = CreateTerminalSerialPort(resolver_);
        ASSERT_TRUE(port_->Open(kPort));
        ASSERT_TRUE(port_->SetState(DefaultDcb()));
    }

    // Makes a single Read call and cuts the buffer to what came, so the result may be shorter than
    // count. A read that times out with nothing still has to report success here, and shows up as
    // an empty string.
    std::string ReadAll(std::size_t count) {
        std::string out(count, '\0');
        std::size_t got = 0;
        EXPECT_TRUE(port_->Read(out.data(), count, got));
        out.resize(got);
        return out;
    }

    test::PseudoTerminal pty_;
    std::shared_ptr<test::TestModemLines> lines_ = std::make_shared<test::TestModemLines>();
    ComPortResolver resolver_;
    // Declared last and so destroyed first: the port goes before the resolver and the
    // pseudo-terminal it was opened through.
    std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialPortTest, APortIsOpenedExclusively) {
    // Both objects resolve the number to the same slave path, so the refusal has to come from the
    // device being held and not from a missing mapping.
    auto second = CreateTerminalSerialPort(resolver_);
    EXPECT_FALSE(second->Open(kPort));
    EXPECT_FALSE(port_->Open(kPort));  // already open
    port_->Close();
    EXPECT_FALSE(port_->IsOpen());
    // The closed port gives the device up at once, and the roles swap: now the first object is the
    // one refused.
    EXPECT_TRUE(second->Open(kPort));
    EXPECT_FALSE(port_->Open(kPort));
}

TEST(SerialPort, MissingDevicesAndNonTerminalsDoNotOpen) {
    ComPortResolver resolver;
    resolver.Map(3, "/nonexistent/ttyS99");
    // This path exists and can be opened, but it is not a terminal. Number 0 below was never
    // mapped at all.
    resolver.Map(4, "/dev/null");
    auto port = CreateTerminalSerialPort(resolver);
    EXPECT_FALSE(port->Open(3));
    EXPECT_FALSE(port->Open(4));
    EXPECT_FALSE(port->Open(0));
    EXPECT_FALSE(port->IsOpen());
    // Starts non-zero so that the check after the failed Read proves the count was set to 0, not
    // merely left alone.
    std::size_t n = 9;
    char b;
    EXPECT_FALSE(port->Read(&b, 1, n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(port->Write("x", 1, n));
    EXPECT_FALSE(port->Purge(kPurgeAll));
    EXPECT_FALSE(port->SetTimeouts(SerialTimeouts{}));
    std::uint32_t status;
    EXPECT_FALSE(port->ModemStatus(status));
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    SerialTimeouts t;
    // With these values a read of 263 bytes ends after 5 s in total or after a gap of 1 s,
    // whichever comes first.
    t.ReadTotalTimeoutConstant = 5000;
    t.ReadIntervalTimeout = 1000;
    ASSERT_TRUE(port_->SetTimeouts(t));
    // The literal is taken as a C string and ends at its \x00, giving six characters. The appended
    // one-byte string supplies the zero, so the total is 256 + 6 + 1 = 263 bytes. The extra bytes
    // repeat the CR, LF, XON and XOFF values a cooked terminal would translate or swallow.
    const std::string bytes = AllBytes() + "\r\n\n\r\x11\x13\x00" + std::string(1, '\0');

    std::size_t written = 0;
    ASSERT_TRUE(port_->Write(bytes.data(), bytes.size(), written));
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(pty_.ReadCount(bytes.size(), 10s), bytes);

    pty_.Write(bytes);
    std::string in;
    // One read may return only part of the bytes if the line pauses, so the loop asks for the
    // remainder each time until all have come or 10 s have passed.
    auto deadline = Clock::now() + 10s;
    while (in.size() < bytes.size() && Clock::now() < deadline) in += ReadAll(bytes.size() - in.size());
    EXPECT_EQ(in, bytes);
}

TEST_F(SerialPortTest, ReadWaitsForTheTotalTimeOutWhenNothingComes) {
    SerialTimeouts t;
    // The total is multiplier times bytes asked plus constant: 1 * 10 + 150 = 160 ms. The
    // multiplier counts the bytes requested, not those received.
    t.ReadTotalTimeoutMultiplier = 1;
    t.ReadTotalTimeoutConstant = 150;
    ASSERT_TRUE(port_->SetTimeouts(t));
    auto start = Clock::now();
    EXPECT_EQ(ReadAll(10), "");
    EXPECT_GE(Clock::now() - start, 160ms);  // 1 ms per byte asked + 150
}

TEST_F(SerialPortTest, AGapAfterTheLastByteEndsTheRead) {
    SerialTimeouts t;
    // The gap limit acts once bytes have come: after "abc" the line stays silent for 50 ms and the
    // read returns 3 of the 100 bytes asked, still as a success.
    t.ReadIntervalTimeout = 50;
    t.ReadTotalTimeoutConstant = 20000;
    ASSERT_TRUE(port_->SetTimeouts(t));
    pty_.Write("abc");
    auto start = Clock::now();
    EXPECT_EQ(ReadAll(100), "abc");
    EXPECT_LT(Clock::now() - start, 15s);  // ended by the gap, not the 20 s total
}

TEST_F(SerialPortTest, AReadEndsWhenTheCountHasComeAndLeavesTheRest) {
    SerialTimeouts t;
    // The interval time-out is left unset, so only the count or the 5 s total can end these reads.
    // The second read must find "cd" still waiting, which fails if the first one takes more from
    // the line than it hands over.
    t.ReadTotalTimeoutConstant = 5000;
    ASSERT_TRUE(port_->SetTimeouts(t));
    pty_.Write("abcd");
    EXPECT_EQ(ReadAll(2), "ab");
    EXPECT_EQ(ReadAll(2), "cd");
}

TEST_F(SerialPortTest, IntervalMaxWithoutTotalsReturnsAtOnce) {
    SerialTimeouts t;
    // The maximum interval together with zero totals is a special case: the read takes what is
    // already there and does not wait, even for a first byte.
    t.ReadIntervalTimeout = kMaxTimeout;
    ASSERT_TRUE(port_->SetTimeouts(t));
    EXPECT_EQ(ReadAll(10), "");
    pty_.Write("xy");
    std::string got;
    // Since such a read does not wait, it may run before the bytes have crossed the
    // pseudo-terminal. The loop polls until both are in.
    auto deadline = Clock::now() + 10s;
    while (got.size() < 2 && Clock::now() < deadline) got += ReadAll(10);
    EXPECT_EQ(got, "xy");
}

TEST_F(SerialPortTest, AnAbortFromAnotherThreadEndsARunningRead) {
    ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts{}));  // no bound at all
    auto reader = std::async(std::launch::async, [&] {
        char b[16];
        // Preset to 99 so that the 0 checked later must have been written by the aborted Read.
        std::size_t n = 99;
        bool ok = port_->Read(b, sizeof b, n);
        return std::make_pair(ok, n);
    });
    // Still waiting after 200 ms means the read has not returned by itself, so what ends it later
    // is the purge.
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(port_->Purge(kPurgeRxAbort | kPurgeRxClear));
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    auto [ok, n] = reader.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(n, 0u);

    // The next read is not disturbed by the abort before it.
    SerialTimeouts t;
    t.ReadTotalTimeoutConstant = 5000;
    ASSERT_TRUE(port_->SetTimeouts(t));
    pty_.Write("z");
    EXPECT_EQ(ReadAll(1), "z");
}

TEST_F(SerialPortTest, ClosingFromAnotherThreadEndsARunningRead) {
    ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts{}));
    auto reader = std::async(std::launch::async, [&] {
        char b;
        std::size_t n;
        return port_->Read(&b, 1, n);
    });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    // Close is called while the other thread is still inside Read on the same object. The read
    // must come back as failed instead of waiting on a line that is gone.
    port_->Close();
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(reader.get());
    EXPECT_FALSE(port_->IsOpen());
}

// A write that the other side does not take blocks like one held by flow
// control; an abort or the port's closing must still end it.
TEST_F(SerialPortTest, AWriteThatCannotDrainIsEndedByAnAbortAndByClose) {
    ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts{}));  // no write bound
    // 4 MiB is far more than a pseudo-terminal buffers while nobody reads the other side, so the
    // write is bound to stall partway.
    const std::string big(4 << 20, 'x');
    for (int round = 0; round < 2; ++round) {
        auto writer = std::async(std::launch::async, [&] {
            std::size_t n = 0;
            bool ok = port_->Write(big.data(), big.size(), n);
            return std::make_pair(ok, n);
        });
        EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
        // The abort has to come first because it leaves the port open for the second round. Close
        // ends the port's use, so it can only be the last round.
        if (round == 0) {
            ASSERT_TRUE(port_->Purge(kPurgeTxAbort | kPurgeTxClear));
        } else {
            port_->Close();
        }
        ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
        auto [ok, n] = writer.get();
        // An aborted or closed write reports failure, unlike one that runs into its time-out, yet
        // the count still tells how much went out before.
        EXPECT_FALSE(ok);
        EXPECT_LT(n, big.size());
        // Drain what the master got so the next round blocks afresh.
        while (!pty_.ReadSome(50ms).empty()) {
        }
    }
}

TEST_F(SerialPortTest, AWriteTimeOutReturnsWithWhatWasWritten) {
    SerialTimeouts t;
    t.WriteTotalTimeoutConstant = 200;
    ASSERT_TRUE(port_->SetTimeouts(t));
    const std::string big(4 << 20, 'x');
    std::size_t n = 0;
    // Running out of time is a success with a short count, so a caller must compare n with the
    // size and not rely on the result alone.
    EXPECT_TRUE(port_->Write(big.data(), big.size(), n));
    EXPECT_LT(n, big.size());
}

// A slice of a write: it ends at its own limit with what the line took,
// the port's write time-outs notwithstanding, and a limit of 0 still writes
// what the line takes at once.
TEST_F(SerialPortTest, AWriteSliceEndsAtItsLimitWithWhatWasWritten) {
    ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts{}));  // no write bound of the port's own
    const std::string big(4 << 20, 'x');
    // The upper bounds below come to 150 ms for limit 0 and 300 ms for limit 150.
    for (int limit : {0, 150}) {
        SCOPED_TRACE(limit);
        std::size_t n = 0;
        const auto start = Clock::now();
        EXPECT_TRUE(port_->WriteWithin(big.data(), big.size(), n, limit));
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(limit));
        // Within a slice or two (50 ms each) of its limit; the rest of the
        // margin is for a loaded machine.
        EXPECT_LE(took, std::chrono::milliseconds(limit + 150))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_GT(n, 0u);
        EXPECT_LT(n, big.size());
        // Empties the line before the next limit is tried. With its buffers still full, the next
        // slice could write nothing and the check for n > 0 would fail.
        while (!pty_.ReadSome(50ms).empty()) {
        }
    }
    // Nothing in the way: all of it.
    std::size_t n = 0;
    EXPECT_TRUE(port_->WriteWithin("abc", 3, n, 0));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pty_.ReadCount(3, 5s), "abc");
}

// A hung-up terminal polls readable for good and reads end-of-file: every
// wait on it must sleep out its time, costing no more processor time than
// the same wait on a silent line, and an abort must still end it.
TEST_F(SerialPortTest, AHungUpLineIsWaitedOnNotPolled) {
    struct Wait {
        const char* name;
        std::function<void()> run;
    };
    // Each entry lasts at least 300 ms, the bound checked below. The single read waits 1 * 1 + 300
    // = 301 ms, and the last entry repeats 1 ms reads until 300 ms have passed.
    const Wait waits[] = {
        {"WaitReadable", [&] { EXPECT_FALSE(port_->WaitReadable(300)); }},
        {"one read under a total time-out",
         [&] {
             SerialTimeouts t;
             t.ReadTotalTimeoutMultiplier = 1;
             t.ReadTotalTimeoutConstant = 300;
             ASSERT_TRUE(port_->SetTimeouts(t));
             EXPECT_EQ(ReadAll(1), "");
         }},
        {"one-byte reads of a millisecond each, as a device waits",
         [&] {
             SerialTimeouts t;
             t.ReadTotalTimeoutMultiplier = 1;
             ASSERT_TRUE(port_->SetTimeouts(t));
             const auto end = Clock::now() + 300ms;
             while (Clock::now() < end) EXPECT_EQ(ReadAll(1), "");
         }},
    };
    // The baseline is measured before the hang-up and in the order of the table, so index i
    // compares the same wait on a silent and on a hung-up line.
    std::vector<std::chrono::duration<double>> silent;
    for (const Wait& w : waits) silent.push_back(test::ThreadCpuTimeOf(w.run));
    pty_.HangUp();
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(waits[i].name);
        const auto start = Clock::now();
        // Example for the limit below: a silent wait of 0.002 s processor time allows 0.002 * 5 +
        // 0.05 = 0.06 s, while a spinning one would use close to 0.3 s. The fixed 0.05 keeps a
        // tiny baseline from making the limit too narrow.
        const auto hungUp = test::ThreadCpuTimeOf(waits[i].run);
        EXPECT_GE(Clock::now() - start, 300ms);  // slept out, not ended early
        // A wait that spins burns nearly all of its 300 ms.
        EXPECT_LT(hungUp.count(), silent[i].count() * 5 + 0.05) << "silent " << silent[i].count();
    }

    ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts{}));  // no bound at all
    auto reader = std::async(std::launch::async, [&] {
        char b;
        std::size_t n;
        return port_->Read(&b, 1, n);
    });
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(port_->Purge(kPurgeRxAbort));
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(reader.get());
}

TEST_F(SerialPortTest, StatusLinesComeFromTheGivenReader) {
    std::uint32_t status = 0;
    ASSERT_TRUE(port_->ModemStatus(status));
    EXPECT_EQ(status & kMsRlsdOn, 0u);
    lines_->SetCarrier(true);
    ASSERT_TRUE(port_->ModemStatus(status));
    EXPECT_EQ(status & kMsRlsdOn, kMsRlsdOn);
    // Once the reader of the lines fails, ModemStatus must fail too and not repeat the last
    // carrier state.
    lines_->SetReadable(false);
    EXPECT_FALSE(port_->ModemStatus(status));
}

TEST_F(SerialPortTest, TheEventMaskStartsEmptyAtEveryOpening) {
    // Starts at 1 so that reading 0 proves GetMask filled it in.
    std::uint32_t mask = 1;
    ASSERT_TRUE(port_->GetMask(mask));
    EXPECT_EQ(mask, 0u);
    ASSERT_TRUE(port_->SetMask(kEvRlsd));
    ASSERT_TRUE(port_->GetMask(mask));
    EXPECT_EQ(mask, kEvRlsd);
    port_->Close();
    EXPECT_FALSE(port_->GetMask(mask));
    // The same object is opened again: the mask set before the close must not carry over.
    ASSERT_TRUE(port_->Open(kPort));
    ASSERT_TRUE(port_->GetMask(mask));
    EXPECT_EQ(mask, 0u);
}

TEST_F(SerialPortTest, PurgeDropsUnreadInput) {
    pty_.Write("stale");
    // Waits until the input has reached the port. A purge that ran earlier would find nothing to
    // drop, and the bytes would turn up in the read afterwards.
    ASSERT_TRUE(port_->WaitReadable(10000));
    ASSERT_TRUE(port_->Purge(kPurgeRxClear));
    SerialTimeouts t;
    t.ReadTotalTimeoutConstant = 100;
    ASSERT_TRUE(port_->SetTimeouts(t));
    EXPECT_EQ(ReadAll(5), "");
    EXPECT_FALSE(port_->WaitReadable(0));
}

}  // namespace
}  // namespace orvalis
