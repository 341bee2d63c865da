#include "server/console/single_copy_guard.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis {
namespace {

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    // A folder of our own under /tmp; refuse one that another user planted.
    std::string folder = "/tmp/orvalis-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return {};
    return folder;
}

}  // namespace

std::string SingleCopyGuard::LockPath(const std::string& name) {
    std::string folder = RuntimeFolder();
    if (folder.empty()) return {};
    return folder + "/" + name + ".lock";
}

SingleCopyGuard::SingleCopyGuard(const std::string& name) {
    std::string path = LockPath(name);
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) already_running_ = true;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

SingleCopyGuard::~SingleCopyGuard() {
    // Closing the descriptor releases the lock; the file stays so that no
    // second copy races an unlink.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvalis
