#pragma once

// Helpers that the POSIX file systems (files.cpp, no_follow_files.cpp)
// share. Internal to the platform library: nothing outside it includes this.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "platform/files.h"

namespace orvalis {

// The system's text for an errno value.
std::string SystemReason(int error);

// Raises Error "<what> "<path>": <reason of error>".
[[noreturn]] void Fail(const char* what, const std::string& path, int error);

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is open and takes `fd`. Returns the error of close(), 0
    // when it worked or nothing was open.
    int Reset(int fd = -1);

private:
    int fd_;
};

// What FileSystem::StatusOf tells of a file or folder.
FileSystem::Status StatusFrom(const struct stat& st);

// Reads `fd` to its end (`st` is what fstat told of it). Raises Error for a
// read that fails or a file larger than `max_size`.
std::string ReadToEnd(int fd, const std::string& path, const struct stat& st, std::uint64_t max_size);

// Hands `contents`, or what `source` holds when it is a descriptor (>= 0),
// to `write` piece by piece. Returns 0, or the errno value of the read or of
// `write` that failed.
int WriteContents(std::string_view contents, int source,
                  const std::function<int(const char* data, std::size_t size)>& write);

// The entries of an open folder `dir` (which it closes) by name, "." and
// ".." left out; `folder_exists` tells a link or an entry of unknown type
// that names a folder. Raises Error when the folder cannot be read.
std::vector<FileSystem::Entry> ReadEntries(DIR* dir, const std::string& path,
                                           const std::function<bool(const std::string&)>& folder_exists);

}  // namespace orvalis
