#include "server/engine/modem_controller.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "tests/support/cpu_time.h"
#include "tests/support/fake_modem.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/test_modem_lines.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeModem;
using test::WaitFor;

constexpr std::uint32_t kCom = 11;

TEST(ModemWaitAnswer, IsTheProjectsSetting) {
    EXPECT_EQ(ModemWaitAnswer(), DefaultModemWaitAnswer);
    TProjectFileOptions options;
    options.TrafficTimer = false;
    TORVProjectFile project(options);
    Project = &project;
    EXPECT_EQ(ModemWaitAnswer(), 25000);
    project.SetModemWaitAnswer(1234);
    EXPECT_EQ(ModemWaitAnswer(), 1234);
    Project = nullptr;
}

// Under a task limit the system starts no thread for a new modem: its
// creation says so (in a process of its own, whose limit nothing else
// shares), and no controller is left behind.
TEST(ModemThreadStart, AThreadTheSystemWillNotStartIsSaid) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        std::string said = "no refusal";
        // The limit counts the tasks of the user: root is above it, so the
        // process becomes a user of its own first.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) said = "cannot leave root";
        const rlimit one{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) said = "cannot set the limit";
        try {
            if (said == "no refusal") CreateModemController();
        } catch (const Error& e) {
            said = e.what();
            if (ModemList != nullptr && ModemList->Count() != 0) said += " (a controller left behind)";
        } catch (const std::exception& e) {
            said = std::string("another error: ") + e.what();
        }
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string head = "Не удалось запустить поток модема: ";
    EXPECT_EQ(said.substr(0, head.size()), head) << said;
    EXPECT_GT(said.size(), head.size()) << said;  // with the system's reason
    EXPECT_EQ(said.find("left behind"), std::string::npos) << said;
}

TEST(ModemParseAnswer, JudgesThePieceOfOutputItIsGiven) {
    struct Case {
        const char* command;
        const char* answer;
        TModemAnswer expected;
    };
    const Case cases[] = {
        {"AT", "\r\nOK\r\n", maOk},
        {"at", "AT\r\r\nOK\r\n", maOk},  // echo first, answer last
        {"ATD123", "CONNECT 9600", maOk},
        {"ATD123", "\r\nCONNECT\r\n", maOk},
        {"ATD123", "OK", maNoConnect},
        {"ATD123;", "OK", maOk},  // a voice call
        {"ATD123", "NO DIALTONE", maNoDial},
        {"ATD123", "\r\nBUSY\r\n", maBusy},
        {"ATD123", "NO CARRIER", maNoCarrier},
        {"ATD123", "ATD123\r", maNoConnect},  // only the echo so far
        {"AT", "AT", maPending},              // the echo alone
        {"ATH0", "NO CARRIER", maNoCarrier},
        {"AT", "ok", maPending},  // the words are upper case
        {"AT", "", maPending},
        {"AT", "\r\n\r\n", maPending},
        {"ATX", "\r\nERROR\r\n", maError},
        {"AT", "\r\nOK\r\n\r\nRING\r\n", maPending},  // only the last line counts
        {"AT", "\r\nERROR\r\n\r\nOK\r\n", maOk},
        {"+++", "\r\nOK\r\n", maOk},
    };
    auto modem = CreateService<TModemController>();
    for (const Case& c : cases) {
        EXPECT_EQ(modem->ParseAnswer(c.command, c.answer), c.expected) << c.command << " / " << c.answer;
    }
}

// A modem controller on a fake modem, configured as the console configures
// one (no first-byte wait).
class ModemControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TProjectFileOptions options;
        options.TrafficTimer = false;
        project_ = std::make_unique<TORVProjectFile>(options);
        Project = project_.get();
        SetModemWaitAnswer(20000);
        controller_ = CreateService<TModemController>();
        controller_->Device().Info().SetParam(0, kCom);
        controller_->Device().Info().SetParam(5, 0);
    }
    void TearDown() override {
        controller_.reset();
        Project = nullptr;
    }

    void SetModemWaitAnswer(std::int32_t Milliseconds) { project_->SetModemWaitAnswer(Milliseconds); }

    // Time-outs a project can hold: a first-byte wait of ten minutes and a
    // gap that never ends a read.
    void SetHugeDeviceTimeouts() {
        controller_->Device().Info().SetParam(5, 600000);
        controller_->Device().Info().SetParam(6, 2147483647);
    }

    // Runs Action in another thread and gives its result, or none when it
    // has not ended within 20 s, far beyond its due time but far short of
    // the hang it guards against; the port is then closed so that it ends.
    template <class Action>
    std::optional<std::invoke_result_t<Action>> WithinBound(Action action) {
        TModemController* controller = controller_.get();
        auto done = std::async(std::launch::async, std::move(action));
        if (done.wait_for(20s) == std::future_status::ready) return done.get();
        controller->SetCommandRunning(false);
        controller->Device().SetActive(false);
        done.wait();
        return std::nullopt;
    }

    void Listen() {
        controller_->SetListening(true);
        ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
    }

    std::unique_ptr<TORVProjectFile> project_;
    FakeModem modem_{kCom};
    std::unique_ptr<TModemController> controller_;
};

TEST_F(ModemControllerTest, ListeningOpensAndClosesThePort) {
    EXPECT_FALSE(controller_->GetPortOpen());
    EXPECT_EQ(controller_->Carrier(), crUnknown);
    EXPECT_EQ(controller_->Device().Mode, 4);
    EXPECT_EQ(controller_->Device().Info().GetParam(3), 4113u);  // RTS control enabled
    Listen();
    EXPECT_TRUE(controller_->GetPortOpen());
    EXPECT_TRUE(controller_->WantOpen());
    controller_->SetListening(false);
    ASSERT_TRUE(WaitFor([&] { return !controller_->GetPortOpen(); }));
    EXPECT_TRUE(WaitFor([&] { return controller_->Carrier() == crUnknown; }));
}

TEST_F(ModemControllerTest, AMissingPortTurnsTheWishOff) {
    ComPortResolver::Instance().Map(12, "/nonexistent/ttyX");
    controller_->Device().Info().SetParam(0, 12);
    controller_->SetListening(true);
    EXPECT_TRUE(WaitFor([&] { return !controller_->WantOpen(); }));
    EXPECT_FALSE(controller_->GetPortOpen());
    ComPortResolver::Instance().Unmap(12);
}

TEST_F(ModemControllerTest, CommandsGetTheModemsFinalAnswer) {
    struct Case {
        const char* command;
        const char* prefix;  // reply override, or none
        const char* reply;
        TModemAnswer expected;
    };
    const Case cases[] = {
        {"AT", nullptr, nullptr, maOk},
        {"ate1", nullptr, nullptr, maOk},
        {"ATX9", "ATX", "ERROR", maError},
        {"ATD5551234", "ATD", "BUSY", maBusy},
        {"ATD5551234", "ATD", "NO CARRIER", maNoCarrier},
        {"ATD5551234", "ATD", "NO DIALTONE", maNoDial},
        {"ATD5551234;", nullptr, nullptr, maOk},
        {"atd5551234", nullptr, nullptr, maOk},  // CONNECT 9600
    };
    Listen();
    for (bool echo : {true, false}) {
        for (const Case& c : cases) {
            modem_.DropCarrier();
            ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
            modem_.SetEcho(echo);
            if (c.prefix) modem_.SetReply(c.prefix, c.reply);
            EXPECT_EQ(controller_->ExecCommand(c.command), c.expected) << c.command << " echo " << echo;
            if (c.prefix) modem_.SetReply(c.prefix, c.prefix == std::string("ATD") ? "CONNECT 9600" : "OK");
            EXPECT_FALSE(controller_->CommandRunning());
        }
    }
    EXPECT_TRUE(modem_.WaitForCommand("ATE1"));  // sent in upper case
}

TEST_F(ModemControllerTest, RepliesSplitAcrossReadsAreJudgedWhole) {
    Listen();
    modem_.SetSplitReplies(true);  // 3 bytes every 80 ms: far apart for a 30 ms gap
    EXPECT_EQ(controller_->ExecCommand("AT"), maOk);
    modem_.SetReply("ATD", "CONNECT 115200");
    EXPECT_EQ(controller_->ExecCommand("ATD777"), maOk);
}

TEST_F(ModemControllerTest, ADataCallWithoutConnectWaitsUntilTheLimit) {
    SetModemWaitAnswer(800);
    Listen();
    modem_.SetReply("ATD", "OK");
    auto start = Clock::now();
    EXPECT_EQ(controller_->ExecCommand("ATD123"), maTimeout);
    EXPECT_GE(Clock::now() - start, 800ms);
}

TEST_F(ModemControllerTest, ASilentModemTimesOutAfterTheWaitLimit) {
    SetModemWaitAnswer(700);
    Listen();
    modem_.SetSilent(true);
    auto start = Clock::now();
    EXPECT_EQ(controller_->ExecCommand("AT"), maTimeout);
    EXPECT_GE(Clock::now() - start, 700ms);
    EXPECT_FALSE(controller_->CommandRunning());
    EXPECT_TRUE(modem_.WaitForCommand("AT"));
}

TEST_F(ModemControllerTest, ABreakEndsAWaitingCommand) {
    SetModemWaitAnswer(600000);
    Listen();
    modem_.SetSilent(true);
    // From the pump, as the console's break action runs while it waits.
    int pumped = 0;
    EXPECT_EQ(WithinBound([&] {
                  return controller_->ExecCommand("AT", [&] {
                      if (++pumped == 20) controller_->SetCommandRunning(false);
                  });
              }),
              maPending);
    EXPECT_GE(pumped, 20);
    // And from another thread.
    auto breaker = std::async(std::launch::async, [&] {
        WaitFor([&] { return controller_->CommandRunning(); });
        std::this_thread::sleep_for(200ms);
        controller_->SetCommandRunning(false);
    });
    EXPECT_EQ(WithinBound([&] { return controller_->ExecCommand("ATI"); }), maPending);
    breaker.get();
}

TEST_F(ModemControllerTest, ACommandsWaitEndsAtItsLimitOrABreakWhateverTheDevicesTimeouts) {
    struct Case {
        const char* name;
        const char* command;
        bool silent;
        std::int32_t limit;  // ModemWaitAnswer
        int breakAfter;      // pump calls before the break, 0 for none
        TModemAnswer expected;
    };
    const Case cases[] = {
        {"the answer", "AT", false, 600000, 0, maOk},
        {"the limit", "AT", true, 1000, 0, maTimeout},
        {"the escape's own limit", "+++", true, 600000, 0, maTimeout},
        {"a break", "AT", true, 600000, 5, maPending},
    };
    Listen();
    SetHugeDeviceTimeouts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetModemWaitAnswer(c.limit);
        modem_.SetSilent(c.silent);
        int pumped = 0;
        const auto pump = [&] {
            if (c.breakAfter != 0 && ++pumped == c.breakAfter) controller_->SetCommandRunning(false);
        };
        EXPECT_EQ(WithinBound([&] { return controller_->ExecCommand(c.command, pump); }), c.expected);
        ASSERT_TRUE(controller_->GetPortOpen());
    }
}

TEST_F(ModemControllerTest, AnIdleReadNeverHoldsUpACommandListeningOrTheEnd) {
    struct Case {
        const char* name;
        std::function<bool()> action;  // true when it ended as it should
    };
    const Case cases[] = {
        {"a command", [this] { return WithinBound([&] { return controller_->ExecCommand("AT"); }) == maOk; }},
        {"listening off",
         [this] {
             return WithinBound([&] {
                        controller_->SetListening(false);
                        return WaitFor([&] { return !controller_->GetPortOpen(); }, 15s);
                    }) == true;
         }},
        {"the controller's end",
         [this] {
             return WithinBound([&] {
                        controller_.reset();
                        return true;
                    }) == true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = CreateService<TModemController>();
        controller_->Device().Info().SetParam(0, kCom);
        SetHugeDeviceTimeouts();
        Listen();
        // Unasked output: the idle read takes it and then waits for a gap
        // that never ends.
        modem_.Ring();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(c.action());
    }
}

TEST_F(ModemControllerTest, AHungUpLineIsWaitedOnNotPolled) {
    // A line whose port reports hang-up at once on every wait while its
    // status lines stay readable.
    test::PseudoTerminal line;
    auto lines = std::make_shared<test::TestModemLines>();
    constexpr std::uint32_t kHungCom = 14;
    ComPortResolver::Instance().Map(kHungCom, line.SlavePath(), lines);
    controller_->Device().Info().SetParam(0, kHungCom);
    Listen();
    line.HangUp();
    std::this_thread::sleep_for(200ms);  // the controller has seen the hang-up
    const std::uint64_t before = lines->Reads();
    std::this_thread::sleep_for(500ms);
    // One carrier check per pass: a pass every 50 ms at most is ten; a
    // thread that spins makes thousands.
    EXPECT_LT(lines->Reads() - before, 100u);
    controller_.reset();
    ComPortResolver::Instance().Unmap(kHungCom);
}

// A write in progress that the line does not take (the relay's, during a
// call whose line stops draining) holds a command up to its own limit at
// most: the command returns at its limit, on a break or when listening is
// switched off, and its pump (the console's window) goes on meanwhile.
TEST_F(ModemControllerTest, ACommandStartedWhileAWriteIsStuckEndsAtItsLimit) {
    struct Case {
        const char* name;
        bool carrier;           // a call is up: "+++" first, with its 3 s
        int breakAfter;         // pump calls before a break, 0 for none
        bool listeningOff;      // switched off from another thread meanwhile
        TModemAnswer expected;
        std::chrono::milliseconds limit;  // for the time-outs
    };
    const Case cases[] = {
        {"its limit", false, 0, false, maTimeout, 1000ms},
        {"the escape's limit and its own", true, 0, false, maTimeout, 4000ms},
        {"a break", false, 10, false, maPending, 0ms},
        {"listening switched off", false, 0, true, maPending, 0ms},
    };
    // The command's waits pump every few tens of milliseconds, so the
    // typical gap between two pumps stays under 150 ms, which a wait held in
    // longer slices cannot meet. A loaded machine delays a single turn now
    // and then: one gap, and the end after the limit, the break or the
    // switch-off, get a wider margin, still far below a stuck write's hold.
    static_assert(WriteSlice == 50ms);
    constexpr auto kTypical = 150ms;
    constexpr auto kLate = 400ms;
    SetModemWaitAnswer(1000);
    modem_.SetEcho(false);
    modem_.SetSilent(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listen();
        if (c.carrier) {
            modem_.RaiseCarrier();
            ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOn; }));
        }
        modem_.SetReading(false);
        auto writer = std::async(std::launch::async, [&] { return controller_->Device().Send(std::string(1 << 20, 'x')); });
        ASSERT_EQ(writer.wait_for(300ms), std::future_status::timeout);
        // When the command was told to end (break, switch-off).
        std::atomic<Clock::rep> told{0};
        std::future<void> switchOff;
        if (c.listeningOff) {
            switchOff = std::async(std::launch::async, [&] {
                std::this_thread::sleep_for(300ms);
                told = Clock::now().time_since_epoch().count();
                controller_->SetListening(false);
            });
        }
        int pumped = 0;
        std::vector<Clock::duration> gaps;
        auto lastPump = Clock::now();
        const auto pump = [&] {
            gaps.push_back(Clock::now() - lastPump);
            lastPump = Clock::now();
            if (c.breakAfter != 0 && ++pumped == c.breakAfter) {
                told = Clock::now().time_since_epoch().count();
                controller_->SetCommandRunning(false);
            }
        };
        const auto start = Clock::now();
        EXPECT_EQ(WithinBound([&] { return controller_->ExecCommand("ATH0", pump); }), c.expected);
        const auto end = Clock::now();
        const auto due = c.expected == maTimeout ? start + c.limit : Clock::time_point(Clock::duration(told.load()));
        EXPECT_GE(end, due);
        EXPECT_LE(end - due, kLate) << "ended "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(end - due).count()
                                    << " ms late";
        ASSERT_FALSE(gaps.empty());
        std::sort(gaps.begin(), gaps.end());
        EXPECT_LT(gaps[gaps.size() / 2], kTypical)
            << "typical gap " << std::chrono::duration_cast<std::chrono::milliseconds>(gaps[gaps.size() / 2]).count()
            << " ms";
        EXPECT_LT(gaps.back(), kLate);
        if (switchOff.valid()) switchOff.get();
        // Closing the port ends the write.
        controller_->SetListening(false);
        ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(writer.get());
        ASSERT_TRUE(WaitFor([&] { return !controller_->GetPortOpen(); }));
        modem_.SetReading(true);
        modem_.DropCarrier();
    }
}

// A hung-up line costs a command and the idle wait (with any first-byte
// wait) no more processor time than a silent modem does in the same run:
// both are waited on, not polled.
TEST_F(ModemControllerTest, AHungUpLineCostsNoMoreThanASilentOne) {
    SetModemWaitAnswer(1000);
    std::chrono::duration<double> spent[2][2];  // [silent, hung up][command, idle]
    for (int hungUp = 0; hungUp < 2; ++hungUp) {
        test::PseudoTerminal line;
        const std::uint32_t com = 15 + static_cast<std::uint32_t>(hungUp);
        ComPortResolver::Instance().Map(com, line.SlavePath(), std::make_shared<test::TestModemLines>());
        controller_ = CreateService<TModemController>();
        controller_->Device().Info().SetParam(0, com);
        controller_->Device().Info().SetParam(5, 150);  // the default settings' first-byte wait
        Listen();
        if (hungUp) line.HangUp();
        std::this_thread::sleep_for(200ms);  // the controller has seen it
        const auto before = test::ProcessCpuTime();
        EXPECT_EQ(controller_->ExecCommand("AT"), maTimeout);
        const auto afterCommand = test::ProcessCpuTime();
        std::this_thread::sleep_for(1s);  // the idle wait
        spent[hungUp][0] = afterCommand - before;
        spent[hungUp][1] = test::ProcessCpuTime() - afterCommand;
        controller_.reset();
        ComPortResolver::Instance().Unmap(com);
    }
    // A wait that spins burns nearly the whole second of either.
    for (int what = 0; what < 2; ++what) {
        SCOPED_TRACE(what == 0 ? "a command" : "the idle wait");
        EXPECT_LT(spent[1][what].count(), spent[0][what].count() * 5 + 0.1)
            << "silent " << spent[0][what].count() << " s, hung up " << spent[1][what].count() << " s";
    }
}

TEST_F(ModemControllerTest, WithTheCarrierOnACommandEscapesFirst) {
    Listen();
    modem_.RaiseCarrier();  // the server is not running: no call is attached
    ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOn; }));
    EXPECT_EQ(controller_->ExecCommand("ath0"), maOk);
    EXPECT_EQ(modem_.Received(), "+++ATH0\r\n");
    EXPECT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
    EXPECT_FALSE(controller_->SessionLock());
}

TEST_F(ModemControllerTest, EscapeAloneWithTheCarrierOffIsSentAsALine) {
    Listen();
    EXPECT_EQ(controller_->ExecCommand("+++"), maOk);
    EXPECT_EQ(modem_.Received(), "+++\r\n");

    // With the carrier on, "+++" is the whole command.
    modem_.RaiseCarrier();
    ASSERT_TRUE(WaitFor([&] { return controller_->Carrier() == crOn; }));
    EXPECT_EQ(controller_->ExecCommand("+++"), maOk);
    EXPECT_EQ(modem_.Received(), "+++\r\n+++");
}

TEST_F(ModemControllerTest, OnlyDataCallsSetTheDialledDigits) {
    Listen();
    EXPECT_EQ(controller_->DialledDigits(), "");
    modem_.SetReply("ATD", "NO CARRIER");
    controller_->ExecCommand("atdp 01-23");
    EXPECT_EQ(controller_->DialledDigits(), "0123");
    controller_->ExecCommand("atdt 4567;");
    EXPECT_EQ(controller_->DialledDigits(), "0123");
    controller_->ExecCommand("AT");
    EXPECT_EQ(controller_->DialledDigits(), "0123");
}

TEST_F(ModemControllerTest, ACarrierOnAtOpeningIsNoCallAndEndsCommandsAtOnce) {
    modem_.Lines().SetCarrier(true);
    controller_->SetListening(true);
    ASSERT_TRUE(WaitFor([&] { return controller_->GetPortOpen(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(controller_->Carrier(), crUnknown);

    SetModemWaitAnswer(600000);
    modem_.SetSilent(true);  // would make a command wait its whole limit
    EXPECT_EQ(WithinBound([&] { return controller_->ExecCommand("AT"); }), maPending);
    EXPECT_TRUE(modem_.WaitForCommand("AT"));
    EXPECT_EQ(modem_.Commands().front(), "+++");

    modem_.Lines().SetCarrier(false);
    EXPECT_TRUE(WaitFor([&] { return controller_->Carrier() == crOff; }));
}

TEST_F(ModemControllerTest, UnaskedOutputIsReadAndReachesOnlyTheFrameLog) {
    std::mutex mutex;
    std::vector<std::string> received;
    controller_->Device().OnFrame = [&](std::int32_t, TDeviceEventKind kind, std::int32_t length, const char* data) {
        if (kind != dekReceived) return;
        std::lock_guard lock(mutex);
        received.emplace_back(data, static_cast<std::size_t>(length));
    };
    Listen();
    modem_.Ring();
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        for (const auto& r : received) {
            if (r == "\r\nRING\r\n") return true;
        }
        return false;
    }));
    // The command after it sees its own answer only.
    EXPECT_EQ(controller_->ExecCommand("AT"), maOk);
}

TEST_F(ModemControllerTest, EchoFollowsTheModemsSetting) {
    Listen();
    EXPECT_EQ(controller_->ExecCommand("ATE0"), maOk);
    EXPECT_FALSE(modem_.Echo());
    EXPECT_EQ(controller_->ExecCommand("AT"), maOk);
    EXPECT_EQ(controller_->ExecCommand("ATE1"), maOk);
    EXPECT_TRUE(modem_.Echo());
}

TEST_F(ModemControllerTest, StoppingTheControllerWhileACommandWaitsDoesNotHang) {
    SetModemWaitAnswer(600000);
    Listen();
    modem_.SetSilent(true);
    auto command = std::async(std::launch::async, [&] { return controller_->ExecCommand("AT"); });
    ASSERT_TRUE(modem_.WaitForCommand("AT"));
    auto* controller = controller_.get();
    std::thread([controller] { controller->SetListening(false); }).join();
    ASSERT_EQ(command.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(command.get(), maPending);
}

}  // namespace
}  // namespace orvalis
