/*
 * Reads, replaces, copies, moves and lists files through POSIX calls, and clears away temporaries
 * whose process has ended. Replacements and copies meet in WriteThroughTemporary, which fills a
 * new file beside the target and renames it into place, so a reader sees either the old contents
 * or the new. The replace calls resolve links and check the old file's mode before that. The
 * temporary's name carries the process id, and the sweeps read it back to decide what is left
 * over, so TemporaryNameFor and the parsing must keep the same form.
 */
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/posix_files_internal.h"

namespace orvalis {

namespace {

// Retries when a signal interrupts the open and leaves errno set for the caller when the result is
// negative.
int OpenRead(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Temporaries are named "." + the target's name + ".tmp-<pid>-<counter>".
std::string TemporaryPrefixOf(const std::string& target) {
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on "." + string.
    std::string prefix = ".";
    prefix += FileNameOf(target);
    prefix += ".tmp-";
    return prefix;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id of a temporary's name after its prefix ("<pid>-<counter>"),
// or 0 when the rest does not have that form.
pid_t TemporaryOwner(std::string_view rest) {
    const auto dash = rest.find('-');
    // At most nine digits are accepted before the dash, so the number fits pid_t and std::stol
    // cannot go out of range. "12-0" gives 12; "-5" has nothing before the dash and gives 0.
    if (dash == std::string_view::npos || dash > 9) return 0;
    if (!AllDigits(rest.substr(0, dash)) || !AllDigits(rest.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

// Makes a rename durable. Some file systems refuse fsync on a folder; the
// rename has happened by then, so the result is not reported.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The mode of a file about to be replaced (-1 when it is missing).
int ModeToKeep(const std::string& path) {
    struct stat st;
    // Any failure of stat counts as missing; WriteThroughTemporary takes the -1 as a request for
    // 0666 less the umask.
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) Fail("Ошибка записи файла", path, EISDIR);
    // A rename replaces a file whatever its mode; a read-only file must
    // stay, for the superuser too, whom access() lets write anything.
    if ((st.st_mode & 0222) == 0) Fail("Ошибка записи файла", path, EACCES);
    if (::access(path.c_str(), W_OK) != 0) Fail("Ошибка записи файла", path, errno);
    // The mask drops the file type bits: 0100644 becomes 0644.
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace

// The atomic counter gives two threads writing the same target different names. For "/a/b.ini" in
// process 12 the first call yields "/a/.b.ini.tmp-12-0". Staying in the target's folder keeps the
// later rename within one folder.
std::string TemporaryNameFor(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%ld-%u", static_cast<long>(::getpid()), counter.fetch_add(1));
    return JoinPath(FolderOf(target), TemporaryPrefixOf(target) + suffix);
}

FileSystem::~FileSystem() = default;

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    // The limit ends a loop of links with ELOOP. A path that lstat cannot examine is returned as
    // it is, which is how a missing target gets through.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // One byte more than the reported length, so a result that fills the buffer shows that the
        // link grew after lstat and may be cut short. Some links report length 0; those get 4096
        // bytes.
        std::vector<char> target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
        const ssize_t got = ::readlink(current.c_str(), target.data(), target.size());
        if (got < 0) Fail("Ошибка записи файла", path, errno);
        if (static_cast<std::size_t>(got) >= target.size()) Fail("Ошибка записи файла", path, ENAMETOOLONG);
        const std::string next(target.data(), static_cast<std::size_t>(got));
        // A relative target counts from the folder of the link, not from the working directory:
        // "/a/l" pointing to "../b/f" becomes "/a/../b/f".
        current = !next.empty() && next.front() == '/' ? next : JoinPath(FolderOf(current), next);
    }
    Fail("Ошибка записи файла", path, ELOOP);
}

std::optional<FileSystem::Status> FileSystem::StatusOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StatusFrom(st);
}

void FileSystem::RenameOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("Ошибка перемещения файла", from, errno);
    SyncFolder(FolderOf(to));
}

void FileSystem::ReplaceFileWithMode(const std::string& path, std::string_view contents, int mode) {
    ReplaceFile(path, contents);
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) Fail("Ошибка записи файла", path, errno);
}

namespace {

// Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it exists
// but may not be signalled by this one, so its files are still in use.
bool StillRunning(pid_t owner) { return ::kill(owner, 0) == 0 || errno == EPERM; }

// Removes the entries of `folder` whose owner `ownerOf` names (0: not a
// temporary) and `stale` judges left over.
template <typename OwnerOf, typename Stale>
void RemoveTemporaries(FileSystem& fs, const std::string& folder, OwnerOf ownerOf, Stale stale) {
    std::vector<FileSystem::Entry> entries;
    try {
        entries = fs.ListFolder(folder);
    } catch (const Error&) {
        return;  // nothing to tidy where nothing can be listed
    }
    for (const FileSystem::Entry& entry : entries) {
        if (entry.is_folder) continue;
        const pid_t owner = ownerOf(entry.name);
        // The owner test comes first because kill with 0 would address the caller's whole process
        // group. The result of RemoveFile is ignored: one stubborn file does not stop the sweep.
        if (owner > 0 && stale(owner)) fs.RemoveFile(JoinPath(folder, entry.name));
    }
}

}  // namespace

void RemoveStaleTemporaries(FileSystem& fs, const std::string& target) {
    // Writes through a link leave theirs beside the file it points to.
    std::string file = target;
    // When the links cannot be followed, the sweep falls back to the folder of the link itself.
    try {
        file = FollowLinks(target);
    } catch (const Error&) {
    }
    // For "/a/b.ini" the prefix is ".b.ini.tmp-", so the name ".b.ini.tmp-12-0" leaves "12-0" and
    // the owner is 12.
    const std::string prefix = TemporaryPrefixOf(file);
    RemoveTemporaries(
        fs, FolderOf(file),
        [&](const std::string& name) {
            return name.compare(0, prefix.size(), prefix) == 0
                       ? TemporaryOwner(std::string_view(name).substr(prefix.size()))
                       : 0;
        },
        [](pid_t owner) { return owner == ::getpid() || !StillRunning(owner); });
}

void RemoveStaleTemporariesIn(FileSystem& fs, const std::string& folder) {
    RemoveTemporaries(
        fs, folder,
        [](const std::string& name) -> pid_t {
            // ".<name>.tmp-<pid>-<counter>", whatever the name.
            const std::size_t tmp = name.rfind(".tmp-");
            // The last ".tmp-" is the one that counts, since the target's own name may contain
            // another. A position below 2 would leave no name between the leading dot and the
            // suffix: ".x.tmp-5-0" has it at 2 and passes.
            if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp < 2) return 0;
            return TemporaryOwner(std::string_view(name).substr(tmp + 5));
        },
        [](pid_t owner) { return owner != ::getpid() && !StillRunning(owner); });
}

FileSystem& FileSystem::Default() {
    // A local static is initialised once even when threads race to it, and leaving the object
    // alive keeps it usable from the destructors of other statics.
    static PosixFileSystem* instance = new PosixFileSystem;  // never destroyed
    return *instance;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/a" would give an empty folder instead of the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder must not add a separator, or a relative name would turn into one in the
    // root.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool CreateFolders(FileSystem& fs, const std::string& path) {
    if (path.empty()) return false;
    try {
        // Each folder on the way, the last one (npos) being `path` itself.
        for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            // The search starts at index 1 so that a leading "/" does not yield an empty part.
            // "/a/b" gives "/a" and then "/a/b". Folders made before a failure stay in place.
            const std::string part = path.substr(0, slash);
            if (!fs.FolderExists(part)) fs.CreateFolder(part);
            if (slash == std::string::npos) return true;
        }
    } catch (const Error&) {
        return false;
    }
}

PosixFileSystem::~PosixFileSystem() = default;

bool PosixFileSystem::FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixFileSystem::FolderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PosixFileSystem::ReadFile(const std::string& path, std::uint64_t max_size) {
    Descriptor fd(OpenRead(path));
    if (fd.get() < 0) Fail("Не удалось открыть файл", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Ошибка чтения файла", path, errno);
    // Opening a folder for reading succeeds, so it has to be refused here. The status comes from
    // the descriptor, so it describes the file actually opened even if the path is replaced
    // meanwhile.
    if (S_ISDIR(st.st_mode)) Fail("Ошибка чтения файла", path, EISDIR);
    return ReadToEnd(fd.get(), path, st, max_size);
}

int PosixFileSystem::WriteAll(int fd, const std::string& /*path*/, const char* data,
                              std::size_t size) {
    // write may take fewer bytes than asked, so the loop advances by what was accepted. An
    // interrupted call is repeated with the same data.
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

int PosixFileSystem::SyncFile(int fd, const std::string& /*path*/) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int PosixFileSystem::RenameOnto(const std::string& temp, const std::string& target,
                                bool no_replace) {
    if (!no_replace) return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    // The kernel checks for the target and renames in one step, so no other process can slip a
    // file in between. Only EINVAL and ENOSYS lead to the fallback; other errors, EEXIST and EXDEV
    // among them, go back to the caller.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system has no RENAME_NOREPLACE: a hard link cannot replace either.
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

void PosixFileSystem::WriteThroughTemporary(const std::string& target,
                                            std::string_view contents, int source_fd,
                                            bool no_replace, int mode, bool sync) {
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name already taken, for instance by a leftover of an earlier process with
    // the same id, and each retry draws a new counter value. Any other error ends the attempts at
    // once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryNameFor(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    mode < 0 ? 0666 : mode);
        if (fd < 0 && errno != EEXIST) Fail("Ошибка записи файла", target, errno);
    }
    if (fd < 0) Fail("Ошибка записи файла", target, EEXIST);
    Descriptor out(fd);

    // Closes and removes the temporary before raising, so a failed write leaves nothing beside the
    // target. The callers below rely on this not returning.
    auto fail = [&](int error) {
        out.Reset();
        ::unlink(temp.c_str());
        Fail("Ошибка записи файла", target, error);
    };

    // An existing file keeps its mode; open() above applied the umask.
    if (mode >= 0 && ::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) fail(errno);

    // Going through the virtual WriteAll lets an override make a write fail part-way.
    const auto write = [&](const char* data, std::size_t size) { return WriteAll(out.get(), temp, data, size); };
    if (int error = WriteContents(contents, source_fd, write)) fail(error);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // a file with missing contents.
    if (sync) {
        if (int error = SyncFile(out.get(), temp)) fail(error);
    }
    // The close is checked too, because some file systems report a failed write only then; the
    // target is still untouched at this point.
    if (int error = out.Reset()) fail(error);
    if (int error = RenameOnto(temp, target, no_replace)) {
        ::unlink(temp.c_str());
        if (error == EEXIST) throw Error("Файл \"" + target + "\" уже существует");
        Fail("Ошибка записи файла", target, error);
    }
    if (sync) SyncFolder(FolderOf(target));
}

void PosixFileSystem::ReplaceFile(const std::string& path, std::string_view contents) {
    // Links are resolved first, so that the temporary lies beside the real file and the rename
    // does not replace the link. ModeToKeep then raises its refusals before a temporary exists.
    const std::string target = FollowLinks(path);
    WriteThroughTemporary(target, contents, -1, false, ModeToKeep(target));
}

void PosixFileSystem::ReplaceFileWithMode(const std::string& path, std::string_view contents, int mode) {
    const std::string target = FollowLinks(path);
    ModeToKeep(target);  // the same refusals as ReplaceFile
    WriteThroughTemporary(target, contents, -1, false, mode);
}

void PosixFileSystem::RewriteFile(const std::string& path, std::string_view contents) {
    const std::string target = FollowLinks(path);
    // The final false leaves out both the file sync and the folder sync; the rename still swaps
    // the contents in one step.
    WriteThroughTemporary(target, contents, -1, false, ModeToKeep(target), false);
}

bool PosixFileSystem::IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool PosixFileSystem::CanWriteIn(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

void PosixFileSystem::CopyFile(const std::string& from, const std::string& to,
                               bool fail_if_exists) {
    Descriptor in(OpenRead(from));
    if (in.get() < 0) Fail("Не удалось открыть файл", from, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) Fail("Ошибка чтения файла", from, errno);
    if (S_ISDIR(st.st_mode)) Fail("Ошибка чтения файла", from, EISDIR);
    // This early test only spares a useless copy. The target may still appear while the bytes are
    // being written, and the no-replace rename at the end is what decides.
    if (fail_if_exists && ::access(to.c_str(), F_OK) == 0) {
        throw Error("Файл \"" + to + "\" уже существует");
    }
    // A copy takes the source's read, write and execute bits; the set-ID and sticky bits are
    // masked off.
    WriteThroughTemporary(to, {}, in.get(), fail_if_exists,
                          static_cast<int>(st.st_mode & 0777));
}

void PosixFileSystem::MoveFile(const std::string& from, const std::string& to) {
    // Tests the source on its own, so that a missing one is reported as a file that cannot be
    // opened rather than as a failed move.
    if (::access(from.c_str(), F_OK) != 0) Fail("Не удалось открыть файл", from, errno);
    const int error = RenameOnto(from, to, true);
    if (error == 0) {
        SyncFolder(FolderOf(to));
        return;
    }
    if (error == EEXIST) throw Error("Файл \"" + to + "\" уже существует");
    if (error != EXDEV) Fail("Ошибка перемещения файла", from, error);
    // Reached only for EXDEV, when the paths lie on different file systems. The source is removed
    // last, after the copy is synced and in place, so a failure at any step leaves at least one
    // whole file.
    CopyFile(from, to, true);
    if (::unlink(from.c_str()) != 0) Fail("Ошибка удаления файла", from, errno);
}

void PosixFileSystem::RenameOver(const std::string& from, const std::string& to) {
    // Uses the same RenameOnto step as the other writes, so an override of it covers this call as
    // well.
    if (int error = RenameOnto(from, to, false)) Fail("Ошибка перемещения файла", from, error);
    SyncFolder(FolderOf(to));
}

bool PosixFileSystem::RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void PosixFileSystem::CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    // Another process may create the folder between a caller's check and mkdir, and that counts as
    // success. A file of the same name does not pass FolderExists and raises.
    if (errno == EEXIST && FolderExists(path)) return;
    throw Error("Ошибка создания каталога " + path);
}

bool PosixFileSystem::RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

std::vector<FileSystem::Entry> PosixFileSystem::ListFolder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) Fail("Не удалось прочитать каталог", path, errno);
    // The open folder is handed over to ReadEntries. The callback lets it ask whether an entry is
    // a folder, and FolderExists follows links, so a link to a folder answers true.
    return ReadEntries(dir, path, [this](const std::string& entry) { return FolderExists(entry); });
}

}  // namespace orvalis
