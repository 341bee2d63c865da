/*
 * Plays a modem at the master end of a pseudo-terminal. One thread polls for bytes and hands each
 * to Take, which files it as remote-party data or command text depending on online_; a finished
 * command goes through Execute to Reply and Output. Test threads call in meanwhile, so mutex_
 * guards the collected text, writeMutex_ keeps writes whole, and the switches are atomics. New
 * bytes and commands signal changed_, on which the waiting methods sleep.
 */
#include "tests/support/fake_modem.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace orvalis::test {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

FakeModem::FakeModem(std::uint32_t port, ComPortResolver& resolver) : port_(port), resolver_(resolver) {
    resolver_.Map(port_, pty_.SlavePath(), lines_);
    // Started last, so the port is mapped and the members are built before Run touches them.
    thread_ = std::thread([this] { Run(); });
}

FakeModem::~FakeModem() {
    stop_ = true;
    // Joined before the port is unmapped and the members go, since Run uses the terminal until it
    // sees stop_.
    thread_.join();
    resolver_.Unmap(port_);
}

void FakeModem::SetReply(const std::string& prefix, const std::string& reply) {
    std::lock_guard lock(mutex_);
    // Stored in upper case because Execute compares against the upper-cased command.
    replies_[Upper(prefix)] = reply;
}

void FakeModem::RaiseCarrier() {
    lines_->SetCarrier(true);
    online_ = true;
}

void FakeModem::DropCarrier(bool report) {
    lines_->SetCarrier(false);
    online_ = false;
    if (report) Reply("NO CARRIER");
}

void FakeModem::Ring() { Reply("RING"); }

void FakeModem::SendData(const std::string& bytes) { Output(bytes); }

std::vector<std::string> FakeModem::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::string FakeModem::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string FakeModem::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

bool FakeModem::LineIdle() const {
    int waiting = -1;
    if (::ioctl(pty_.MasterFd(), FIONREAD, &waiting) != 0 || waiting != 0) return false;
    // received_ grows at the start of Take and taken_ after it returns, so a difference means an
    // echo or reply is still under way.
    return taken_.load() == Received().size();
}

bool FakeModem::WaitFor(const std::function<bool(const std::vector<std::string>&, const std::string&)>& done,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `done` runs with mutex_ held, so it must not call Commands(), Received() or Data(), which
    // would lock it again.
    return changed_.wait_for(lock, timeout, [&] { return done(commands_, data_); });
}

bool FakeModem::WaitForCommand(const std::string& command, std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const std::vector<std::string>& commands, const std::string&) {
            for (const auto& c : commands) {
                if (c == command) return true;
            }
            return false;
        },
        timeout);
}

bool FakeModem::WaitForData(const std::string& data, std::chrono::milliseconds timeout) const {
    return WaitFor([&](const std::vector<std::string>&, const std::string& d) { return d.find(data) != std::string::npos; },
                   timeout);
}

void FakeModem::Run() {
    while (!stop_) {
        // Read once per pass: a limit lowered between the check and the subtraction below would
        // wrap the unsigned difference.
        const std::size_t limit = takeLimit_.load();
        if (!reading_ || taken_.load() >= limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{pty_.MasterFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        // With a limit of 10 and 7 taken, at most 3 bytes are read and the rest wait in the
        // terminal.
        ssize_t n = ::read(pty_.MasterFd(), buffer, std::min(sizeof buffer, limit - taken_.load()));
        for (ssize_t i = 0; i < n; ++i) {
            Take(buffer[i]);
            ++taken_;
        }
    }
}

void FakeModem::Take(char byte) {
    std::string command;
    bool escape = false;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(byte);
        if (online_) {
            data_.push_back(byte);
            // The escape sequence: "+++" after the data so far.
            if (data_.size() >= 3 && data_.compare(data_.size() - 3, 3, "+++") == 0) {
                // "abc+++" leaves "abc" in data_, while received_ keeps all six bytes.
                data_.resize(data_.size() - 3);
                escape = true;
            }
        } else if (byte == '\r') {
            command = line_;
            line_.clear();
            if (command.empty()) command = "\r";  // a bare CR: nothing to run
        } else if (byte != '\n') {
            line_.push_back(byte);
            if (line_ == "+++") {
                line_.clear();
                escape = true;
            }
        }
        if (escape) commands_.push_back("+++");
        changed_.notify_all();
    }
    // Echoed before Execute runs, so the CR of ATE0 is still echoed. mutex_ is already released,
    // because a split write may sleep.
    if (!online_ && !escape && echo_ && !silent_) Output(std::string(1, byte));
    if (escape) {
        // Only data mode ends here; the carrier stays up, so a later ATO can answer CONNECT 9600.
        online_ = false;
        Reply("OK");
    } else if (!command.empty() && command != "\r") {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            changed_.notify_all();
        }
        Execute(command);
    }
}

void FakeModem::Execute(const std::string& typed) {
    const std::string command = Upper(typed);
    std::string reply;
    bool custom = false;
    {
        std::lock_guard lock(mutex_);
        std::size_t best = 0;
        for (const auto& [prefix, text] : replies_) {
            // With replies set for "ATD" and "ATDT5", the command "ATDT55" takes the second, 5
            // characters against 3.
            if (StartsWith(command, prefix) && prefix.size() >= best) {
                best = prefix.size();
                reply = text;
                custom = true;
            }
        }
    }
    if (!custom) {
        // The order matters: ATE0 has to come before ATE, and plain AT after every longer form.
        if (StartsWith(command, "ATE0")) {
            echo_ = false;
            reply = "OK";
        } else if (StartsWith(command, "ATE")) {
            echo_ = true;
            reply = "OK";
        } else if (StartsWith(command, "ATH")) {
            lines_->SetCarrier(false);
            reply = "OK";
        } else if (StartsWith(command, "ATO")) {
            reply = lines_->Carrier() ? "CONNECT 9600" : "NO CARRIER";
        } else if (StartsWith(command, "ATD")) {
            reply = command.find(';') != std::string::npos ? "OK" : "CONNECT 9600";
        } else if (StartsWith(command, "AT")) {
            reply = "OK";
        } else {
            reply = "ERROR";
        }
    }
    // An empty custom reply ends here, before the carrier or the line is touched.
    if (reply.empty()) return;
    // The carrier comes up before the result code, as on a real line.
    if (StartsWith(reply, "CONNECT") && connectRaises_) RaiseCarrier();
    Reply(reply);
}

void FakeModem::Reply(const std::string& text) {
    if (silent_) return;
    Output("\r\n" + text + "\r\n");
}

void FakeModem::Output(const std::string& bytes) {
    // Held across the pauses too, so a RING from a test thread cannot land inside a split reply.
    // "\r\nOK\r\n" goes out as two pieces of 3 bytes.
    std::lock_guard lock(writeMutex_);
    if (!split_ || bytes.size() <= 3) {
        pty_.Write(bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        pty_.Write(bytes.substr(i, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
}

}  // namespace orvalis::test
