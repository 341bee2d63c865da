#pragma once

#include <string>

namespace orvalis {

// A named lock held by the first running copy of the program and gone with
// its process (also when it crashes): an flock on a file in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a private folder under /tmp).
// A second copy of the same user finds it taken. Any failure to create or
// lock the file counts as "first copy", so a broken runtime folder never
// keeps the program from starting.
class SingleCopyGuard {
public:
    explicit SingleCopyGuard(const std::string& name);
    SingleCopyGuard(const SingleCopyGuard&) = delete;
    SingleCopyGuard& operator=(const SingleCopyGuard&) = delete;
    ~SingleCopyGuard();

    // True when another process holds the lock of this name.
    bool AlreadyRunning() const { return already_running_; }

    // The lock file used for a name (for tests and diagnostics).
    static std::string LockPath(const std::string& name);

private:
    int fd_ = -1;
    bool already_running_ = false;
};

}  // namespace orvalis
