/*
 * Wraps POSIX calls for the file systems and turns failures into one of two forms. Reading a file
 * or a folder throws Error through Fail, while closing a descriptor and copying contents hand back
 * the errno value and leave the reaction to the caller. Functions given a plain descriptor leave
 * it open; ReadEntries takes over its folder handle.
 */
#include "platform/posix_files_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/error.h"

namespace orvalis {

std::string SystemReason(int error) {
    char buffer[256];
    // GNU strerror_r: returns a pointer that may or may not be `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

void Fail(const char* what, const std::string& path, int error) {
    throw Error(std::string(what) + " \"" + path + "\": " + SystemReason(error));
}

int Descriptor::Reset(int fd) {
    int result = 0;
    // The new descriptor is stored even when close() fails, so the old one is not closed a second
    // time.
    if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
    fd_ = fd;
    return result;
}

FileSystem::Status StatusFrom(const struct stat& st) {
    FileSystem::Status status;
    status.is_folder = S_ISDIR(st.st_mode);
    status.is_file = S_ISREG(st.st_mode);
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
    status.mode = st.st_mode & 07777;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return status;
}

std::string ReadToEnd(int fd, const std::string& path, const struct stat& st, std::uint64_t max_size) {
    std::string contents;
    // The size only saves reallocations. The file may grow after fstat, so the limit is enforced
    // on the bytes really read.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_size) {
        contents.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            Fail("Ошибка чтения файла", path, errno);
        }
        if (got == 0) break;
        // Checked before appending, so a file of exactly max_size bytes passes and one byte more
        // throws.
        if (contents.size() + static_cast<std::uint64_t>(got) > max_size) {
            throw Error("Файл \"" + path + "\" слишком велик");
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    return contents;
}

int WriteContents(std::string_view contents, int source,
                  const std::function<int(const char* data, std::size_t size)>& write) {
    // Without a source, write is called once, even for empty contents.
    if (source < 0) return write(contents.data(), contents.size());
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        if (int error = write(buffer, static_cast<std::size_t>(got))) return error;
    }
}

std::vector<FileSystem::Entry> ReadEntries(DIR* dir, const std::string& path,
                                           const std::function<bool(const std::string&)>& folder_exists) {
    std::vector<FileSystem::Entry> entries;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, and
        // folder_exists may have changed it in the last round.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            error = errno;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        FileSystem::Entry entry;
        entry.name = name;
        if (e->d_type == DT_DIR) {
            entry.is_folder = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            entry.is_folder = folder_exists(JoinPath(path, name));
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // The error was saved before closedir, which may overwrite errno.
    if (error != 0) Fail("Не удалось прочитать каталог", path, error);
    std::sort(entries.begin(), entries.end(),
              [](const FileSystem::Entry& a, const FileSystem::Entry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace orvalis
