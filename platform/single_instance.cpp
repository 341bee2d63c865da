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
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = std::string("не удалось открыть \"") + path_ + "\": " + std::strerror(errno);
        return;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        fd_ = fd;
        return;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        already_running_ = true;
    } else {
        error_ = std::string("не удалось заблокировать \"") + path_ + "\": " + std::strerror(error);
    }
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

}  // namespace orvalis
