#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"

namespace orvalis {

// A real POSIX file system whose write path can be made to fail on demand,
// for tests that must show what a failure half-way leaves on disk. Bytes up
// to the failure really reach the temporary file.
//
// All methods may be called from any thread.
class FaultyFileSystem : public PosixFileSystem {
public:
    FaultyFileSystem() = default;
    ~FaultyFileSystem() override;

    // From now on `bytes` more bytes may be written (over all files); the
    // write that would pass that budget writes what is left of it and then
    // fails with `error`, and so does every later write until Heal().
    void FailWritesAfter(std::uint64_t bytes, int error = ENOSPC);
    // A full disk under each of `folders` only: a file written there gets
    // part of its bytes and then fails with ENOSPC, until Heal(); files
    // elsewhere, as on another disk, are written.
    void FillDiskUnder(std::vector<std::string> folders);
    // Every fsync of a written file fails with `error` until Heal().
    void FailSync(int error = EIO);
    // Every rename of a finished temporary file fails until Heal().
    void FailRename(int error = EIO);
    // The folder behaves as one this process may not write to: CanWriteIn
    // says no, and creating a file or a folder in it fails with EACCES,
    // until Heal(). Root is refused too, which a real read-only folder
    // cannot show.
    void DenyWritesIn(const std::string& folder);
    // Ends every failure set above.
    void Heal();

    // How many writes, syncs or renames were made to fail so far.
    int failures() const;

    bool CanWriteIn(const std::string& folder) override;
    void CreateFolder(const std::string& path) override;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override;
    int SyncFile(int fd, const std::string& path) override;
    int RenameOnto(const std::string& temp, const std::string& target, bool no_replace) override;

private:
    // Whether writes into `folder` are denied; counts the failure.
    bool Denied(const std::string& folder);

    mutable std::mutex mutex_;
    bool limit_writes_ = false;
    std::uint64_t write_budget_ = 0;
    int write_error_ = 0;
    int sync_error_ = 0;
    int rename_error_ = 0;
    std::string denied_folder_;
    std::vector<std::string> full_folders_;
    int failures_ = 0;
};

}  // namespace orvalis
