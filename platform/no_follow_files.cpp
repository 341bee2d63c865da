#include "platform/no_follow_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error.h"
#include "platform/posix_files_internal.h"

namespace orvalis::no_follow {

int WriteSteps::RenameStep(const std::string&, const std::string&) { return 0; }

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

bool Trusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Everybody may make entries in it (sticky or not).
bool Shared(const struct stat& folder) { return (folder.st_mode & S_IWOTH) != 0; }

// A folder opened on the way, with what it is.
struct Folder {
    Descriptor fd;
    struct stat st {};
};

int OpenPathAt(int dir, const std::string& name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The start of a walk: "/" for an absolute path, the current folder else.
bool OpenStart(bool absolute, Folder* folder) {
    folder->fd.Reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder->fd.ok() && ::fstat(folder->fd.get(), &folder->st) == 0;
}

// Pushes the components of `path` onto `stack` so that the first is on top.
void PushComponents(const std::string& path, std::vector<std::string>* stack) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    stack->insert(stack->end(), parts.rbegin(), parts.rend());
}

// What a walk step found at `name` inside `dir` that is not a folder it may
// enter: 0 when the walk can go on with `stack` (a link followed), or an
// errno value.
int FollowLink(Folder* dir, const std::string& name, std::vector<std::string>* stack, int* links) {
    struct stat st {};
    if (::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode) ? EACCES : ENOTDIR;
    // A link anybody else made (or could replace) may point anywhere.
    if (!Trusted(st.st_uid)) return EACCES;
    if (++*links > kMaxLinks) return ELOOP;
    std::vector<char> buffer(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 2);
    const ssize_t n = ::readlinkat(dir->fd.get(), name.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= buffer.size() - 1) return ENAMETOOLONG;
    const std::string target(buffer.data(), static_cast<size_t>(n));
    if (target.empty()) return ENOENT;
    PushComponents(target, stack);
    if (target[0] == '/' && !OpenStart(true, dir)) return errno;
    return 0;
}

// Walks the components on `stack` as folders from `folder`. Returns 0 or an
// errno value.
int Walk(Folder* folder, std::vector<std::string> stack) {
    int links = 0;
    while (!stack.empty()) {
        const std::string name = std::move(stack.back());
        stack.pop_back();
        const int fd = OpenPathAt(folder->fd.get(), name, O_PATH | O_DIRECTORY);
        if (fd < 0) {
            const int error = errno;
            if (error != ELOOP && error != ENOTDIR) return error;
            if (int result = FollowLink(folder, name, &stack, &links)) return result;
            continue;
        }
        Descriptor next(fd);
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) {
            if (int result = FollowLink(folder, name, &stack, &links)) return result;
            continue;
        }
        // In a folder anybody may write to, a folder of somebody else's.
        if (name != ".." && Shared(folder->st) && !Trusted(st.st_uid)) return EACCES;
        folder->fd = std::move(next);
        folder->st = st;
    }
    return 0;
}

// Opens the folder that `path` names, links followed under the rules.
int OpenFolder(const std::string& path, Folder* folder) {
    if (path.empty()) return ENOENT;
    if (!OpenStart(path[0] == '/', folder)) return errno;
    std::vector<std::string> stack;
    PushComponents(path, &stack);
    return Walk(folder, std::move(stack));
}

// Opens the folder that holds the last component of `path` and names it.
int OpenParent(const std::string& path, Folder* folder, std::string* name) {
    if (path.empty()) return ENOENT;
    std::vector<std::string> stack;
    PushComponents(path, &stack);
    if (stack.empty() || stack.front() == "..") return EISDIR;  // "/" or a path ending in ".."
    *name = stack.front();
    stack.erase(stack.begin());
    if (!OpenStart(path[0] == '/', folder)) return errno;
    return Walk(folder, std::move(stack));
}

// The last component of a file's path inside its folder, not followed;
// nullopt when missing. Raises Error (EACCES) for one of somebody else's
// in a folder that everybody may write to.
std::optional<struct stat> LastComponent(const Folder& folder, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        Fail("Ошибка записи файла", path, errno);
    }
    if (Shared(folder.st) && !Trusted(st.st_uid)) Fail("Ошибка записи файла", path, EACCES);
    return st;
}

std::string TemporaryName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%ld-%u", static_cast<long>(::getpid()), counter.fetch_add(1));
    // The naming of FileSystem's writes, so that RemoveStaleTemporaries finds them.
    std::string temp = ".";
    temp += name;
    temp += ".tmp-";
    temp += suffix;
    return temp;
}

void SyncFolder(const Folder& folder) {
    Descriptor fd(OpenPathAt(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY));
    if (fd.ok()) (void)::fsync(fd.get());  // some file systems refuse; the rename is done
}

// Writes `contents` (or what `source` holds) into a temporary file beside
// `name` in `folder` and renames it onto `name`, which it replaces (a link
// included) or, with no_replace, must not exist.
void WriteThroughTemporary(const Folder& folder, const std::string& name, const std::string& path,
                           std::string_view contents, int source, bool no_replace, int mode, bool sync,
                           WriteSteps& steps) {
    std::string temp;
    Descriptor out;
    for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
        temp = TemporaryName(name);
        out.Reset(OpenPathAt(folder.fd.get(), temp, O_WRONLY | O_CREAT | O_EXCL));
        if (!out.ok() && errno != EEXIST) Fail("Ошибка записи файла", path, errno);
    }
    if (!out.ok()) Fail("Ошибка записи файла", path, EEXIST);
    const std::string tempPath = JoinPath(FolderOf(path), temp);
    auto fail = [&](int error) {
        out.Reset();
        ::unlinkat(folder.fd.get(), temp.c_str(), 0);
        Fail("Ошибка записи файла", path, error);
    };
    if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) fail(errno);
    const auto write = [&](const char* data, size_t size) { return steps.WriteStep(out.get(), tempPath, data, size); };
    if (int error = WriteContents(contents, source, write)) fail(error);
    if (sync) {
        if (int error = steps.SyncStep(out.get(), tempPath)) fail(error);
    }
    if (int error = out.Reset()) fail(error);
    int error = steps.RenameStep(tempPath, path);
    bool linked = false;
    if (error == 0 && ::renameat2(folder.fd.get(), temp.c_str(), folder.fd.get(), name.c_str(), no_replace ? RENAME_NOREPLACE : 0) !=
        0) {
        error = errno;
        if (no_replace && (error == EINVAL || error == ENOSYS)) {
            // No RENAME_NOREPLACE here: a hard link cannot replace either.
            error = ::linkat(folder.fd.get(), temp.c_str(), folder.fd.get(), name.c_str(), 0) == 0 ? 0 : errno;
            linked = error == 0;
        }
    }
    if (error != 0 || linked) ::unlinkat(folder.fd.get(), temp.c_str(), 0);
    if (error == EEXIST) throw Error("Файл \"" + path + "\" уже существует");
    if (error != 0) Fail("Ошибка записи файла", path, error);
    if (sync) SyncFolder(folder);
}

// The mode a replaced file keeps, -1 for a new one (a link is replaced);
// raises for what may not be replaced.
int ModeToKeep(const Folder& folder, const std::string& name, const std::string& path) {
    const std::optional<struct stat> st = LastComponent(folder, name, path);
    if (!st || S_ISLNK(st->st_mode)) return -1;
    if (S_ISDIR(st->st_mode)) Fail("Ошибка записи файла", path, EISDIR);
    // A read-only file must stay, for the superuser too.
    if ((st->st_mode & 0222) == 0) Fail("Ошибка записи файла", path, EACCES);
    if (::faccessat(folder.fd.get(), name.c_str(), W_OK, 0) != 0) Fail("Ошибка записи файла", path, errno);
    return static_cast<int>(st->st_mode & 07777);
}

int DefaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

// Opens a file for reading, its last component not followed.
Descriptor OpenFileForReading(const std::string& path, struct stat* st) {
    Folder folder;
    std::string name;
    if (int error = OpenParent(path, &folder, &name)) Fail("Не удалось открыть файл", path, error);
    Descriptor fd(OpenPathAt(folder.fd.get(), name, O_RDONLY | O_NONBLOCK));
    if (!fd.ok()) Fail("Не удалось открыть файл", path, errno == ELOOP ? EACCES : errno);
    if (::fstat(fd.get(), st) != 0) Fail("Ошибка чтения файла", path, errno);
    if (S_ISDIR(st->st_mode)) Fail("Ошибка чтения файла", path, EISDIR);
    if (!S_ISREG(st->st_mode)) Fail("Ошибка чтения файла", path, EINVAL);
    if (Shared(folder.st) && !Trusted(st->st_uid)) Fail("Не удалось открыть файл", path, EACCES);
    // Opened without blocking so that a pipe in the way cannot stop the program.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<struct stat> StatFile(const std::string& path) {
    Folder folder;
    std::string name;
    if (OpenParent(path, &folder, &name) != 0) return std::nullopt;
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

}  // namespace

bool FileExists(const std::string& path) {
    const std::optional<struct stat> st = StatFile(path);
    return st && S_ISREG(st->st_mode);
}

bool FolderExists(const std::string& path) {
    Folder folder;
    return OpenFolder(path, &folder) == 0;
}

bool IsLink(const std::string& path) {
    const std::optional<struct stat> st = StatFile(path);
    return st && S_ISLNK(st->st_mode);
}

std::optional<FileSystem::Status> StatusOf(const std::string& path) {
    struct stat st {};
    Folder folder;
    if (OpenFolder(path, &folder) == 0) {
        st = folder.st;
    } else if (const std::optional<struct stat> file = StatFile(path); file && !S_ISLNK(file->st_mode)) {
        st = *file;
    } else {
        return std::nullopt;
    }
    return StatusFrom(st);
}

std::string ReadFile(const std::string& path, std::uint64_t max_size) {
    struct stat st {};
    Descriptor fd = OpenFileForReading(path, &st);
    return ReadToEnd(fd.get(), path, st, max_size);
}

void WriteFile(const std::string& path, std::string_view contents, int mode, bool keep_mode, bool sync,
               WriteSteps& steps) {
    Folder folder;
    std::string name;
    if (int error = OpenParent(path, &folder, &name)) Fail("Ошибка записи файла", path, error);
    const int kept = ModeToKeep(folder, name, path);
    if (keep_mode) mode = kept >= 0 ? kept : DefaultMode();
    WriteThroughTemporary(folder, name, path, contents, -1, false, mode, sync, steps);
}

void CopyFile(const std::string& from, const std::string& to, bool fail_if_exists, WriteSteps& steps) {
    struct stat st {};
    Descriptor in = OpenFileForReading(from, &st);
    Folder folder;
    std::string name;
    if (int error = OpenParent(to, &folder, &name)) Fail("Ошибка записи файла", to, error);
    const std::optional<struct stat> there = LastComponent(folder, name, to);
    if (fail_if_exists && there) throw Error("Файл \"" + to + "\" уже существует");
    // A copy replaces a file whatever its mode, as FileSystem's does.
    if (there && S_ISDIR(there->st_mode)) Fail("Ошибка записи файла", to, EISDIR);
    WriteThroughTemporary(folder, name, to, {}, in.get(), fail_if_exists, static_cast<int>(st.st_mode & 0777), true,
                          steps);
}

void MoveFile(const std::string& from, const std::string& to, WriteSteps& steps) {
    Folder source;
    std::string sourceName;
    if (int error = OpenParent(from, &source, &sourceName)) Fail("Не удалось открыть файл", from, error);
    if (!LastComponent(source, sourceName, from)) Fail("Не удалось открыть файл", from, ENOENT);
    Folder target;
    std::string targetName;
    if (int error = OpenParent(to, &target, &targetName)) Fail("Ошибка перемещения файла", from, error);
    if (::renameat2(source.fd.get(), sourceName.c_str(), target.fd.get(), targetName.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolder(target);
        return;
    }
    const int error = errno;
    if (error == EEXIST) throw Error("Файл \"" + to + "\" уже существует");
    if (error != EXDEV) Fail("Ошибка перемещения файла", from, error);
    CopyFile(from, to, true, steps);
    if (::unlinkat(source.fd.get(), sourceName.c_str(), 0) != 0) Fail("Ошибка удаления файла", from, errno);
}

void RenameOver(const std::string& from, const std::string& to, WriteSteps& steps) {
    Folder source;
    std::string sourceName;
    if (int error = OpenParent(from, &source, &sourceName)) Fail("Ошибка перемещения файла", from, error);
    Folder target;
    std::string targetName;
    if (int error = OpenParent(to, &target, &targetName)) Fail("Ошибка перемещения файла", from, error);
    if (!LastComponent(source, sourceName, from)) Fail("Ошибка перемещения файла", from, ENOENT);
    if (const auto there = LastComponent(target, targetName, to); there && S_ISDIR(there->st_mode)) {
        Fail("Ошибка перемещения файла", from, EISDIR);
    }
    int error = steps.RenameStep(from, to);
    if (error == 0 && ::renameat(source.fd.get(), sourceName.c_str(), target.fd.get(), targetName.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) Fail("Ошибка перемещения файла", from, error);
    SyncFolder(target);
}

bool CanWriteIn(const std::string& folder) {
    Folder opened;
    if (OpenFolder(folder, &opened) != 0) return false;
    // An O_PATH descriptor cannot be asked; its path in /proc names the same folder.
    return ::access(("/proc/self/fd/" + std::to_string(opened.fd.get())).c_str(), W_OK) == 0;
}

bool RemoveFile(const std::string& path) {
    Folder folder;
    std::string name;
    if (int error = OpenParent(path, &folder, &name)) return error == ENOENT;
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (Shared(folder.st) && !Trusted(st.st_uid)) return false;
    return ::unlinkat(folder.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

void CreateFolder(const std::string& path) {
    Folder folder;
    std::string name;
    if (OpenParent(path, &folder, &name) == 0) {
        if (::mkdirat(folder.fd.get(), name.c_str(), 0777) == 0) return;
        // An existing folder is success when the rules let it be entered.
        Folder existing;
        if (errno == EEXIST && OpenFolder(path, &existing) == 0) return;
    }
    throw Error("Ошибка создания каталога " + path);
}

bool RemoveFolder(const std::string& path) {
    Folder folder;
    std::string name;
    if (int error = OpenParent(path, &folder, &name)) return error == ENOENT;
    return ::unlinkat(folder.fd.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

std::vector<FileSystem::Entry> ListFolder(const std::string& path) {
    Folder folder;
    if (int error = OpenFolder(path, &folder)) Fail("Не удалось прочитать каталог", path, error);
    const int fd = OpenPathAt(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) Fail("Не удалось прочитать каталог", path, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        Fail("Не удалось прочитать каталог", path, error);
    }
    return ReadEntries(dir, path, [](const std::string& entry) { return FolderExists(entry); });
}

}  // namespace orvalis::no_follow
