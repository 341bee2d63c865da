#pragma once

// Holds one relaying connection of the server between its look-up of the
// other side and its write, so that a test can let another connection
// overtake it (a replacement, a close) and then let it go on.

#include <condition_variable>
#include <mutex>

#include "platform/tcp_listener.h"
#include "server/engine/server_controller.h"
#include "tests/support/loopback.h"

namespace orvalis::test {

class RelayGate {
public:
    RelayGate() { SetRelayHook(&Hook); }
    ~RelayGate() {
        Open();
        SetRelayHook(nullptr);
    }
    RelayGate(const RelayGate&) = delete;
    RelayGate& operator=(const RelayGate&) = delete;

    // The next relay of `source` on the given path (through a pipe or from
    // memory) stops at the gate until Open.
    void Arm(const TcpConnection* source, bool spliced) {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().source = source;
        Shared().spliced = spliced;
        Shared().held = false;
        Shared().open = false;
    }
    bool WaitHeld(Millis timeout = kWait) {
        std::unique_lock<std::mutex> lock(Shared().mutex);
        return Shared().changed.wait_for(lock, timeout, [] { return Shared().held; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().open = true;
        Shared().source = nullptr;
        Shared().changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        const TcpConnection* source = nullptr;
        bool spliced = false;
        bool held = false;
        bool open = true;
    };
    static State& Shared() {
        static State state;
        return state;
    }
    static void Hook(const TcpConnection& source, bool spliced) {
        std::unique_lock<std::mutex> lock(Shared().mutex);
        if (&source != Shared().source || spliced != Shared().spliced || Shared().held) return;
        Shared().held = true;
        Shared().changed.notify_all();
        Shared().changed.wait(lock, [] { return Shared().open; });
    }
};

}  // namespace orvalis::test
