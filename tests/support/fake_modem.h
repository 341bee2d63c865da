#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_port_resolver.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/test_modem_lines.h"

namespace orvalis::test {

// A Hayes-style AT modem on a pseudo-terminal, mapped as COM port `port`
// (with its own carrier line) for as long as it lives.
//
// Command mode: bytes are echoed while echo is on (ATE0/ATE1 switch it), a CR
// ends a command, and the reply goes out as CR LF, text, CR LF. "+++" on its
// own switches a connected modem to command mode and answers OK (also when
// it is in command mode already). Defaults: ATD with ";" (voice) answers OK,
// any other ATD answers CONNECT 9600 and raises the carrier (data mode);
// ATH drops the carrier and answers OK; ATO answers CONNECT 9600 with the
// carrier on, else NO CARRIER; ATE0/ATE1 OK; any other AT command OK;
// anything else ERROR. SetReply overrides by command prefix.
//
// Data mode (carrier on after CONNECT): bytes from the port are the remote
// party's (Data()); SendData writes bytes from the remote party.
class FakeModem {
public:
    explicit FakeModem(std::uint32_t port, ComPortResolver& resolver = ComPortResolver::Instance());
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    std::uint32_t Port() const { return port_; }
    PseudoTerminal& Terminal() { return pty_; }
    TestModemLines& Lines() { return *lines_; }

    void SetEcho(bool on) { echo_ = on; }
    bool Echo() const { return echo_; }
    // The reply text for commands that begin with `prefix` (upper case); the
    // longest matching prefix wins. An empty text answers nothing.
    void SetReply(const std::string& prefix, const std::string& reply);
    // Answers nothing, echoes nothing.
    void SetSilent(bool silent) { silent_ = silent; }
    // Replies go out a few bytes at a time with pauses longer than a read gap.
    void SetSplitReplies(bool split) { split_ = split; }
    // Off: the line is not read (what the port writes stays in the
    // terminal's buffer until it fills); on by default.
    void SetReading(bool on) { reading_ = on; }
    // While reading, the line is read only until Taken() reaches `taken`:
    // a line that drains no faster than a test lets it, however the threads
    // are scheduled. Without a limit by default.
    void SetTakeLimit(std::size_t taken) { takeLimit_ = taken; }
    static constexpr std::size_t kNoTakeLimit = static_cast<std::size_t>(-1);
    // Whether a CONNECT reply raises the carrier (on by default).
    void SetConnectRaisesCarrier(bool raise) { connectRaises_ = raise; }

    void RaiseCarrier();
    // Drops the carrier and leaves data mode; with `report`, says NO CARRIER.
    void DropCarrier(bool report = false);
    bool Carrier() const { return lines_->Carrier(); }
    bool Online() const { return online_; }
    void Ring();
    void SendData(const std::string& bytes);

    // Commands received (without CR/LF, as typed), "+++" included.
    std::vector<std::string> Commands() const;
    // Every byte received, in order.
    std::string Received() const;
    // Bytes received in data mode.
    std::string Data() const;
    // Bytes taken so far, each with its echo and its reply written; equal to
    // the size of Received() once every byte received has been answered.
    std::size_t Taken() const { return taken_.load(); }
    // Nothing the port wrote waits unread at the modem's side, and every byte
    // read has been taken.
    bool LineIdle() const;

    // Waits until `done` holds for (commands, data) or the time passes.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&, const std::string&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool WaitForCommand(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool WaitForData(const std::string& data, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void Run();
    void Take(char byte);
    void Execute(const std::string& command);
    void Reply(const std::string& text);
    void Output(const std::string& bytes);

    const std::uint32_t port_;
    ComPortResolver& resolver_;
    PseudoTerminal pty_;
    std::shared_ptr<TestModemLines> lines_ = std::make_shared<TestModemLines>();

    std::atomic<bool> echo_{true};
    std::atomic<bool> silent_{false};
    std::atomic<bool> split_{false};
    std::atomic<bool> connectRaises_{true};
    std::atomic<bool> online_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::atomic<std::size_t> taken_{0};
    std::atomic<std::size_t> takeLimit_{kNoTakeLimit};

    mutable std::mutex mutex_;  // replies_, line_, commands_, received_, data_
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> replies_;
    std::string line_;
    std::vector<std::string> commands_;
    std::string received_;
    std::string data_;

    std::mutex writeMutex_;
    std::thread thread_;
};

}  // namespace orvalis::test
