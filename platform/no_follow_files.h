#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace orvalis {

// The rules by which a program that may run as the superuser (the installer)
// reaches its files, so that nobody else can send its writes or reads
// elsewhere by planting a symbolic link or a folder of theirs on the way:
//
//   - every path is walked one component at a time from "/" (a relative
//     path from the current folder), each folder opened without following
//     a link (openat with O_NOFOLLOW);
//   - a symbolic link on the way is followed only when it belongs to the
//     running user or to root (nobody else can have planted it); any other
//     one stops the walk;
//   - in a folder that everybody may write to (such as /tmp), a folder or
//     file that belongs to somebody other than the running user or root is
//     refused;
//   - the last component of a file's path is never followed: a link there
//     does not exist as a file, cannot be read, and a write replaces it;
//     a folder's path (FolderExists, ListFolder, CreateFolder of an existing
//     folder) follows a last link under the rule above.
//
// A refused path behaves as a missing one for the predicates and raises
// Error for the other methods. Otherwise the contracts of FileSystem hold.
namespace no_follow {

// The steps of the write path that the implementing class lends, so that a
// test double's failures (see FaultyFileSystem) apply to these writes too.
class WriteSteps {
public:
    virtual int WriteStep(int fd, const std::string& path, const char* data, std::size_t size) = 0;
    virtual int SyncStep(int fd, const std::string& path) = 0;
    // Called before a finished file is renamed onto `target`; an errno
    // value fails the write as the rename's own error would.
    virtual int RenameStep(const std::string& from, const std::string& target);

protected:
    ~WriteSteps() = default;
};

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
std::string ReadFile(const std::string& path, std::uint64_t max_size);
void WriteFile(const std::string& path, std::string_view contents, int mode, bool keep_mode, bool sync,
               WriteSteps& steps);
void CopyFile(const std::string& from, const std::string& to, bool fail_if_exists, WriteSteps& steps);
void MoveFile(const std::string& from, const std::string& to, WriteSteps& steps);
void RenameOver(const std::string& from, const std::string& to, WriteSteps& steps);
bool IsLink(const std::string& path);
bool CanWriteIn(const std::string& folder);
bool RemoveFile(const std::string& path);
void CreateFolder(const std::string& path);
bool RemoveFolder(const std::string& path);
std::vector<FileSystem::Entry> ListFolder(const std::string& path);
std::optional<FileSystem::Status> StatusOf(const std::string& path);

}  // namespace no_follow

// The rules above over a POSIX file system `Base` (PosixFileSystem, or a
// test double derived from it whose write steps may fail).
template <class Base>
class NoFollowFiles : public Base, private no_follow::WriteSteps {
public:
    using Base::Base;

    bool FileExists(const std::string& path) override { return no_follow::FileExists(path); }
    bool FolderExists(const std::string& path) override { return no_follow::FolderExists(path); }
    std::string ReadFile(const std::string& path, std::uint64_t max_size = UINT64_MAX) override {
        return no_follow::ReadFile(path, max_size);
    }
    void ReplaceFile(const std::string& path, std::string_view contents) override {
        no_follow::WriteFile(path, contents, 0, true, true, *this);
    }
    void RewriteFile(const std::string& path, std::string_view contents) override {
        no_follow::WriteFile(path, contents, 0, true, false, *this);
    }
    void ReplaceFileWithMode(const std::string& path, std::string_view contents, int mode) override {
        no_follow::WriteFile(path, contents, mode, false, true, *this);
    }
    void CopyFile(const std::string& from, const std::string& to, bool fail_if_exists) override {
        no_follow::CopyFile(from, to, fail_if_exists, *this);
    }
    void MoveFile(const std::string& from, const std::string& to) override {
        no_follow::MoveFile(from, to, *this);
    }
    void RenameOver(const std::string& from, const std::string& to) override {
        no_follow::RenameOver(from, to, *this);
    }
    bool IsLink(const std::string& path) override { return no_follow::IsLink(path); }
    bool CanWriteIn(const std::string& folder) override { return no_follow::CanWriteIn(folder); }
    bool RemoveFile(const std::string& path) override { return no_follow::RemoveFile(path); }
    void CreateFolder(const std::string& path) override { no_follow::CreateFolder(path); }
    bool RemoveFolder(const std::string& path) override { return no_follow::RemoveFolder(path); }
    std::vector<FileSystem::Entry> ListFolder(const std::string& path) override {
        return no_follow::ListFolder(path);
    }
    std::optional<FileSystem::Status> StatusOf(const std::string& path) override {
        return no_follow::StatusOf(path);
    }

private:
    int WriteStep(int fd, const std::string& path, const char* data, std::size_t size) override {
        return this->WriteAll(fd, path, data, size);
    }
    int SyncStep(int fd, const std::string& path) override { return this->SyncFile(fd, path); }
};

using NoFollowFileSystem = NoFollowFiles<PosixFileSystem>;

}  // namespace orvalis
