#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace orvalis {

namespace {

bool OwnedPrivateFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

std::string FileNameFor(std::string_view name) {
    std::string file;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        file.push_back(plain ? c : '_');
    }
    if (file.empty() || file[0] == '.') file.insert(file.begin(), '_');
    return file + ".lock";
}

// Opens `path` (a lock file created when missing, or a folder) and locks
// it at once.
// Returns the descriptor holding the lock, or -1 with `busy` set when
// another holder has it, or -1 with `error` telling why it was not tried.
// A folder is never created.
int TryLock(const std::string& path, bool folder, bool& busy, std::string& error) {
    const int fd = folder ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::string("не удалось открыть \"") + path + "\": " + std::strerror(errno);
        return -1;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return fd;
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) {
        busy = true;
    } else {
        error = std::string("не удалось заблокировать \"") + path + "\": " + std::strerror(cause);
    }
    return -1;
}

}  // namespace

std::string SingleInstance::DefaultFolder() {
    // Every copy of the user must find the same file: $TMPDIR may differ
    // between sessions, so it is never used.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && OwnedPrivateFolder(xdg)) return xdg;
    const std::string uid = std::to_string(::geteuid());
    const std::string run = "/run/user/" + uid;
    if (OwnedPrivateFolder(run)) return run;
    const std::string folder = "/tmp/orvalis-" + uid;
    ::mkdir(folder.c_str(), 0700);
    // Someone else's folder of that name could let them hold our lock.
    return OwnedPrivateFolder(folder) ? folder : std::string();
}

SingleInstance::SingleInstance(std::string_view name, std::string folder) {
    if (folder.empty()) folder = DefaultFolder();
    if (folder.empty()) {
        error_ = "нет личного каталога для файла блокировки";
        return;
    }
    path_ = JoinPath(folder, FileNameFor(name));
    fd_ = TryLock(path_, false, already_running_, error_);
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

FileLock::FileLock(const std::string& folder) { fd_ = TryLock(folder, true, busy_, error_); }

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvalis
