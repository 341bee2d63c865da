/*
 * Plays the device side of a serial line from a queue of bursts. WriteWithin records a frame and
 * passes it to the responder, whose answer Deliver appends to the queue that Read consumes. A
 * used-up burst stays at the front as an empty string, and this marks the gap. One mutex guards
 * the state, and it is released before sleeping or calling the responder.
 */
#include "tests/support/scripted_serial_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace orvalis::test {

std::vector<std::string> ScriptedSerialPort::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void ScriptedSerialPort::Deliver(const std::vector<std::string>& bursts) {
    std::lock_guard lock(mutex_);
    for (const auto& b : bursts) bursts_.push_back(b);
}

void ScriptedSerialPort::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

// A second Open without Close fails. Opening resets only the event mask; queued bursts, recorded
// frames and time-outs carry over.
bool ScriptedSerialPort::Open(std::uint32_t) {
    std::lock_guard lock(mutex_);
    if (open_) return false;
    open_ = true;
    mask_ = 0;
    return true;
}

bool ScriptedSerialPort::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void ScriptedSerialPort::Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool ScriptedSerialPort::SetState(const SerialDcb&) { return IsOpen(); }

bool ScriptedSerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
    return open_;
}

bool ScriptedSerialPort::Setup(std::size_t, std::size_t) { return IsOpen(); }

bool ScriptedSerialPort::Purge(unsigned flags) {
    std::lock_guard lock(mutex_);
    // Drops the whole queue, later bursts and pending gaps included, even while the port is
    // closed.
    if (flags & kPurgeRxClear) bursts_.clear();
    return open_;
}

bool ScriptedSerialPort::Read(void* buffer, std::size_t count, std::size_t& read) {
    read = 0;
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        // With "ABCDE" queued and count 3, successive reads give "ABC", then "DE", then nothing
        // after the wait; the read after that starts on the next burst. An empty string in the
        // script is a gap of its own.
        if (!bursts_.empty() && !bursts_.front().empty()) {
            std::string& burst = bursts_.front();
            read = std::min(count, burst.size());
            std::memcpy(buffer, burst.data(), read);
            burst.erase(0, read);
            return true;
        }
        if (!bursts_.empty()) bursts_.pop_front();  // the gap after a burst
        // Widened to 64 bits so that the product cannot wrap. A multiplier of 2, a count of 10 and
        // a constant of 50 make 70 ms.
        wait = std::chrono::milliseconds(std::uint64_t(timeouts_.ReadTotalTimeoutMultiplier) * count +
                                         timeouts_.ReadTotalTimeoutConstant);
    }
    // Sleeps without the lock, so other threads can deliver or close meanwhile; what arrives now
    // is left for the next read. The wait is capped at one second.
    std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(1000)));
    return true;
}

bool ScriptedSerialPort::WriteWithin(const void* buffer, std::size_t count, std::size_t& written, int) {
    Responder responder;
    std::string frame(static_cast<const char*>(buffer), count);
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        written_.push_back(frame);
        // Copied so that it can run unlocked: Deliver takes the same non-recursive mutex, and a
        // responder may call Written or SetResponder.
        responder = responder_;
    }
    written = count;
    if (responder) Deliver(responder(frame));
    return true;
}

bool ScriptedSerialPort::ModemStatus(std::uint32_t& status) {
    status = 0;
    return IsOpen();
}

bool ScriptedSerialPort::GetMask(std::uint32_t& mask) {
    std::lock_guard lock(mutex_);
    mask = mask_;
    return open_;
}

bool ScriptedSerialPort::SetMask(std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    mask_ = mask;
    return open_;
}

bool ScriptedSerialPort::WaitReadable(int milliseconds) {
    {
        std::lock_guard lock(mutex_);
        // An empty front burst counts as not readable even when more bursts are queued behind it,
        // since a Read has to pass the gap first.
        if (!bursts_.empty() && !bursts_.front().empty()) return true;
    }
    // Sleeps the full time: a burst delivered meanwhile does not wake it, and is seen only by the
    // next call.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return false;
}

}  // namespace orvalis::test
