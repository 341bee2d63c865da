/*
 * Runs the server engine inside a test, on a thread of its own that plays the program's main
 * thread. The constructor starts MainLoop and waits until the engine objects exist; then the loop
 * serves calls until Shutdown sets quit_ and takes everything down in order. Changes to the engine
 * go through Run, which passes them to that thread, while the state is polled from the caller's
 * side. Log lines are moved from the controller into a journal under journal_mutex_, where tests
 * count them or wait for them.
 */
#include "tests/support/engine_host.h"

#include <cstdlib>
#include <pthread.h>
#include <stdexcept>

#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "tests/support/object_model.h"
#include "tests/support/test_main_thread.h"

namespace orvalis::test {

EngineHost::EngineHost() {
    main_loop_ = std::thread([this] { MainLoop(); });
    std::unique_lock<std::mutex> lock(ready_mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
    // The failure is stored before ready_ is set under the mutex, so it can be read here. The
    // thread must be joined before the rethrow: a constructor that throws gets no destructor call,
    // and destroying a joinable std::thread ends the process.
    if (start_failure_) {
        lock.unlock();
        main_loop_.join();
        std::rethrow_exception(start_failure_);
    }
}

void EngineHost::Shutdown() {
    // Makes a second call harmless, such as the destructor's after an explicit Shutdown.
    if (!main_loop_.joinable()) return;
    // Set before the wake-up, so that the loop finds it true when it checks its condition again.
    quit_.store(true);
    if (main_) main_->Wake();
    main_loop_.join();
}

EngineHost::~EngineHost() { Shutdown(); }

void EngineHost::MainLoop() {
    pthread_setname_np(pthread_self(), "engine-main");
    try {
        main_ = std::make_shared<TestMainThread>();
        MainThread::Install(main_);
        // Each engine numbers its unknown objects from 1, as a program does.
        UnknownObjectCounter.store(0);
        CreateEngineObjects();
        // Each host is a fresh program run: unknown objects are numbered from 1.
        UnknownObjectCounter.store(0);
        project_ = new TTestProject();
        SetObjectProject(project_);
        ServerController->OnLog = [this] { DrainJournal(); };
        // The console's housekeeping timer: unknown objects without links go.
        cleanup_ = CreateService<TThreadTimer>();
        cleanup_->OnTimer = [] { ObjectRegistry->RemoveIdleUnknownObjects(); };
        cleanup_->SetInterval(1000);
        cleanup_->Start();
    } catch (...) {
        // An exception that left the thread's function would end the process, so it is carried
        // over to the constructor instead.
        start_failure_ = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(ready_mutex_);
        ready_ = true;
    }
    ready_cv_.notify_all();
    if (start_failure_) return;

    main_->RunCallsUntil([this] { return quit_.load(); });

    // The program's end: services told to end, the server's thread waited
    // for (every connection closes), the tree released, then the engine.
    cleanup_.reset();
    ServerController->Terminate();
    ServerController->WaitFor();
    project_->tree->Clear();
    project_->root = nullptr;
    // The closing lines of the stop are still queued; the controller and its
    // queue go with the engine objects.
    DrainJournal();
    FreeEngineObjects();
    SetObjectProject(nullptr);
    delete project_;
    project_ = nullptr;
    MainThread::Install(nullptr);
}

void EngineHost::DrainJournal() {
    if (ServerController == nullptr) return;
    std::string line;
    while (ServerController->TakeLogLine(line)) {
        std::lock_guard<std::mutex> lock(journal_mutex_);
        // Counted even when the line is not kept, so JournalLineCount covers lines that Journal
        // does not show.
        ++journal_lines_;
        if (keep_journal_) journal_.push_back(std::move(line));
    }
}

// Callers capture their locals by reference, and AddObject returns a pointer set inside the call,
// so the work must be finished when Call returns. A refused call throws rather than leaving a test
// to go on without it.
void EngineHost::Run(const std::function<void()>& call) {
    if (!main_->Call(call)) throw std::runtime_error("the main thread takes no calls");
}

TTreeNodeData* EngineHost::AddObject(const std::string& name, const std::string& id, int port,
                                     const std::string& password) {
    TTreeNodeData* object = nullptr;
    Run([&] {
        object = new TTreeNodeData();
        object->SetName(name);
        object->SetId(id);
        object->SetPassword(password);
        object->SetPort(port);
    });
    return object;
}

void EngineHost::RemoveObject(TTreeNodeData* object) {
    Run([&] { ObjectRegistry->Remove(object); });
}

void EngineHost::SetExternalPorts(const std::vector<int>& ports) {
    Run([&] {
        // Held over both the clearing and the refill, so that code taking the same lock never
        // meets a half-filled list.
        std::lock_guard<std::mutex> lock(PortListLock());
        ExternalPorts->Clear();
        for (int p : ports) ExternalPorts->Add(p);
    });
}

void EngineHost::SetUnknownPorts(const std::vector<int>& ports) {
    Run([&] {
        std::lock_guard<std::mutex> lock(PortListLock());
        UnknownObjectsPortList->Clear();
        for (int p : ports) UnknownObjectsPortList->Add(p);
    });
}

bool EngineHost::Start(Millis timeout) {
    Run([] { ServerController->Start(); });
    // A stopped state also ends the wait, so a start that fails is reported without using up the
    // timeout; the result then tells the two apart.
    WaitFor([this] { return State() == ssRunning || State() == ssStopped; }, timeout);
    return State() == ssRunning;
}

bool EngineHost::Stop(Millis timeout) {
    Run([] { ServerController->Stop(); });
    return WaitFor([this] { return State() == ssStopped; }, timeout);
}

TServiceState EngineHost::State() const { return ServerController->State(); }

// Affects only lines drained from now on; those already in the journal stay.
void EngineHost::SetKeepJournal(bool keep) {
    std::lock_guard<std::mutex> lock(journal_mutex_);
    keep_journal_ = keep;
}

std::size_t EngineHost::JournalLineCount() const {
    std::lock_guard<std::mutex> lock(journal_mutex_);
    return journal_lines_;
}

std::vector<std::string> EngineHost::Journal() const {
    std::lock_guard<std::mutex> lock(journal_mutex_);
    return journal_;
}

std::size_t EngineHost::CountJournal(const std::string& line) const {
    std::lock_guard<std::mutex> lock(journal_mutex_);
    std::size_t n = 0;
    for (const std::string& l : journal_) n += l == line;
    return n;
}

std::size_t EngineHost::CountJournalContaining(const std::string& part) const {
    std::lock_guard<std::mutex> lock(journal_mutex_);
    std::size_t n = 0;
    for (const std::string& l : journal_) n += l.find(part) != std::string::npos;
    return n;
}

bool EngineHost::WaitJournal(const std::string& line, Millis timeout, std::size_t count) const {
    // The count is over the whole journal, so waiting for a repeat of a line needs the earlier
    // ones included: 2 for the second.
    return WaitFor([&] { return CountJournal(line) >= count; }, timeout);
}

// Returns the first matching line in journal order, even one logged before the call, or an empty
// string on time-out.
std::string EngineHost::WaitJournalContaining(const std::string& part, Millis timeout) const {
    std::string found;
    WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(journal_mutex_);
            for (const std::string& l : journal_) {
                if (l.find(part) != std::string::npos) {
                    found = l;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

int EngineHost::NumberIn(const std::string& line) {
    const std::string mark = "№ ";
    std::size_t at = line.find(mark);
    if (at == std::string::npos) return 0;
    // Skips the mark by its size in bytes, as the sign takes several in UTF-8. atoi stops at the
    // first character that is not a digit, so "№ 12 closed" gives 12, and a mark with no number
    // after it gives 0.
    return std::atoi(line.c_str() + at + mark.size());
}

}  // namespace orvalis::test
