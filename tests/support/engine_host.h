#pragma once

// The engine without a window: a main thread of its own (a plain queue
// drained by a thread that plays the console's event loop), the engine's
// program-wide objects created and freed in their order, a project with an
// in-memory tree, the console's one-second housekeeping timer, and the
// journal collected as the console would show it. Tests talk to it from
// their own thread and may block on sockets freely.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/server_controller.h"
#include "server/engine/thread_service.h"
#include "tests/support/loopback.h"

namespace orvalis {
class TTreeNodeData;
}

namespace orvalis::test {

class TestMainThread;
class TTestProject;

class EngineHost {
public:
    EngineHost();
    // Ends the program as the console does: the server's thread ended (a
    // running server stops, every connection closes), the tree released, the
    // engine's objects freed. The journal stays readable afterwards.
    void Shutdown();
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Runs `call` in the main thread and waits; its failure comes back here.
    void Run(const std::function<void()>& call);

    // Project set-up; run in the main thread.
    TTreeNodeData* AddObject(const std::string& name, const std::string& id, int port,
                             const std::string& password = "582613");
    void RemoveObject(TTreeNodeData* object);
    void SetExternalPorts(const std::vector<int>& ports);
    void SetUnknownPorts(const std::vector<int>& ports);

    // Starts the server and waits until it runs (true) or has stopped again
    // (false, the start failed). A failed start ends the wait at once; the
    // limit is for a loaded machine, whose start may take many seconds.
    bool Start(Millis timeout = Millis(60000));
    // Stops the server and waits until it has stopped.
    bool Stop(Millis timeout = kWait);
    TServiceState State() const;

    // Whether journal lines are kept (by default they are). A soak that
    // measures the heap drops them once counted: the host's own list would
    // grow the heap it measures.
    void SetKeepJournal(bool keep);
    // Lines taken from the engine so far, kept or not.
    std::size_t JournalLineCount() const;
    // The journal lines so far, in order, as queued ("$" lines included).
    std::vector<std::string> Journal() const;
    // Waits until the journal holds `line` (exactly) at least `count` times.
    bool WaitJournal(const std::string& line, Millis timeout = kWait, std::size_t count = 1) const;
    // Waits until some line contains `part`; returns that line (or empty).
    std::string WaitJournalContaining(const std::string& part, Millis timeout = kWait) const;
    std::size_t CountJournal(const std::string& line) const;
    std::size_t CountJournalContaining(const std::string& part) const;

    // The connection number in a journal line (the digits after "№ "); 0
    // when there is none.
    static int NumberIn(const std::string& line);

    TestMainThread& Main() { return *main_; }
    TTestProject& Project() { return *project_; }

private:
    void MainLoop();
    void DrainJournal();

    std::shared_ptr<TestMainThread> main_;
    TTestProject* project_ = nullptr;
    std::unique_ptr<TThreadTimer> cleanup_;
    std::atomic<bool> quit_{false};
    std::mutex ready_mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::exception_ptr start_failure_;

    mutable std::mutex journal_mutex_;
    std::vector<std::string> journal_;
    bool keep_journal_ = true;
    std::size_t journal_lines_ = 0;

    std::thread main_loop_;
};

}  // namespace orvalis::test
