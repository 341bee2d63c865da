/*
 * Each overridden file step reads the injected settings under one mutex, then either returns an
 * errno value (folder creation throws instead) or goes on to the real PosixFileSystem call. The
 * mutex is released before that call, so a slow disk never blocks the setters, and a changed
 * setting affects only checks made after it.
 */
#include "platform/testing/faulty_file_system.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace orvalis {

FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::FailWritesAfter(std::uint64_t bytes, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_writes_ = true;
    write_budget_ = bytes;
    write_error_ = error;
}

void FaultyFileSystem::FillDiskUnder(std::vector<std::string> folders) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_folders_ = std::move(folders);
}

void FaultyFileSystem::FailSync(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_error_ = error;
}

void FaultyFileSystem::FailRename(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    rename_error_ = error;
}

// The failure count survives, and the leftover write budget is ignored until FailWritesAfter sets
// a new one.
void FaultyFileSystem::Heal() {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_writes_ = false;
    sync_error_ = 0;
    rename_error_ = 0;
    denied_folder_.clear();
    full_folders_.clear();
}

void FaultyFileSystem::DenyWritesIn(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    denied_folder_ = folder;
}

// Locks the mutex itself, so callers must not hold it. The match is exact: subfolders are not
// covered.
bool FaultyFileSystem::Denied(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (denied_folder_.empty() || folder != denied_folder_) return false;
    ++failures_;
    return true;
}

bool FaultyFileSystem::CanWriteIn(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Compared here rather than through Denied, because a mere question must not count as a
        // failure.
        if (!denied_folder_.empty() && folder == denied_folder_) return false;
    }
    return PosixFileSystem::CanWriteIn(folder);
}

void FaultyFileSystem::CreateFolder(const std::string& path) {
    // A folder that already exists is neither refused nor counted.
    if (!FolderExists(path) && Denied(FolderOf(path))) {
        throw Error("Ошибка создания каталога " + path);
    }
    PosixFileSystem::CreateFolder(path);
}

int FaultyFileSystem::failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

int FaultyFileSystem::WriteAll(int fd, const std::string& path, const char* data,
                               std::size_t size) {
    if (Denied(FolderOf(path))) return EACCES;
    std::size_t allowed = size;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool full = std::any_of(full_folders_.begin(), full_folders_.end(), [&](const std::string& folder) {
            // The added slash keeps the match to whole names: "/a/b" covers "/a/b/x" but not
            // "/a/bc/x".
            return path.rfind(folder + "/", 0) == 0;
        });
        // A full folder takes precedence and leaves the byte budget untouched.
        if (full) {
            allowed = size / 2;
            error = ENOSPC;
            ++failures_;
        } else if (limit_writes_) {
            // With a budget of 10, a 6-byte write passes and leaves 4; the next 6-byte write
            // stores 4 and fails.
            allowed = static_cast<std::size_t>(std::min<std::uint64_t>(size, write_budget_));
            write_budget_ -= allowed;
            if (allowed < size) {
                error = write_error_;
                ++failures_;
            }
        }
    }
    // The allowed part is really written first, and a genuine error from that wins over the
    // injected one.
    if (int result = PosixFileSystem::WriteAll(fd, path, data, allowed)) return result;
    return error;
}

int FaultyFileSystem::SyncFile(int fd, const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sync_error_ != 0) {
            ++failures_;
            return sync_error_;
        }
    }
    return PosixFileSystem::SyncFile(fd, path);
}

int FaultyFileSystem::RenameOnto(const std::string& temp, const std::string& target,
                                 bool no_replace) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returning before the real rename leaves both paths as they were.
        if (rename_error_ != 0) {
            ++failures_;
            return rename_error_;
        }
    }
    return PosixFileSystem::RenameOnto(temp, target, no_replace);
}

}  // namespace orvalis
