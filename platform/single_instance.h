#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// A named lock held by at most one process of the user at a time, released
// by the system when the holding process ends in any way (a crash or a kill
// included): flock() on a lock file in the user's runtime folder. The lock
// file itself stays; only the lock matters.
//
// The object is used from one thread; different objects (in one process or
// in several) compete for the name.
class SingleInstance {
public:
    // Tries to take the lock `name` (any text: characters other than letters,
    // digits, ".", "_" and "-" become "_" in the file name) in `folder`, by
    // default DefaultFolder(). Never raises: when the lock cannot be checked
    // at all (no folder, no file) the caller counts as the first copy and
    // error() says why.
    explicit SingleInstance(std::string_view name, std::string folder = {});
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // Releases the lock if this object holds it.
    ~SingleInstance();

    // True when another holder had the lock already; this object then holds
    // nothing.
    bool AlreadyRunning() const { return already_running_; }
    // True while this object holds the lock.
    bool Holds() const { return fd_ >= 0; }
    // Why the lock could not be checked; empty otherwise.
    const std::string& error() const { return error_; }
    // The lock file's full name.
    const std::string& path() const { return path_; }

    // The user's runtime folder: $XDG_RUNTIME_DIR when set, else
    // /run/user/<uid>, each when it belongs to the user and no one else may
    // write it; else /tmp/orvalis-<uid> (created with mode 0700; refused
    // when another user owns it).
    static std::string DefaultFolder();

private:
    int fd_ = -1;
    bool already_running_ = false;
    std::string path_;
    std::string error_;
};

// An exclusive lock that programs sharing a file take around their read,
// change and replacement of it (two copies writing one statistics file):
// flock() on the file's folder, since a file replaced by a rename cannot
// carry the lock, and a lock file beside it would be one more file in the
// user's folder. Only an existing folder is locked, never made. Taken at
// once or not at all, never waited for; released when the object goes or
// its process ends in any way, so a killed holder leaves no stale lock.
class FileLock {
public:
    explicit FileLock(const std::string& folder);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // True while this object holds the lock.
    bool Holds() const { return fd_ >= 0; }
    // True when another holder (in this process or another) has it.
    bool Busy() const { return busy_; }
    // Why the lock could not be tried at all (no such folder, no permission);
    // empty otherwise.
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    std::string error_;
};

}  // namespace orvalis
