#include "platform/main_thread.h"

#include <mutex>
#include <utility>

namespace orvalis {

namespace {

std::mutex& InstalledLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<MainThread>& InstalledSlot() {
    static std::shared_ptr<MainThread> slot;
    return slot;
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
