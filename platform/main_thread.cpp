#include "platform/main_thread.h"

#include <mutex>
#include <utility>

namespace orvalis {

namespace {

// Never destroyed: threads may still ask for the main thread while static
// objects are being torn down at exit.
std::mutex& InstalledLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::shared_ptr<MainThread>& InstalledSlot() {
    static auto* slot = new std::shared_ptr<MainThread>;
    return *slot;
}

}  // namespace

MainThread::~MainThread() = default;

void MainThread::Install(std::shared_ptr<MainThread> main_thread) {
    std::shared_ptr<MainThread> previous;
    {
        std::lock_guard<std::mutex> guard(InstalledLock());
        previous = std::exchange(InstalledSlot(), std::move(main_thread));
    }
    // The previous one may be freed here, outside the lock.
}

std::shared_ptr<MainThread> MainThread::Installed() {
    std::lock_guard<std::mutex> guard(InstalledLock());
    return InstalledSlot();
}

}  // namespace orvalis
