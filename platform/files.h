#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// Files and folders, the way the programs need them: whole-file reads, writes
// that replace a file atomically (a crash or a failure half-way never leaves a
// damaged file behind), byte-for-byte copies, moves that never replace,
// one-level folder creation.
//
// Paths are UTF-8 as the file system takes them. Unless a method says
// otherwise it may be called from any thread; two threads writing the same
// file at the same time end with one of the two contents, never a mixture.
//
// Failures are reported by orvalis::Error carrying a Russian text that names
// the file and the system's reason; predicates and removals never raise.
//
// PosixFileSystem is the production implementation. Its low-level steps are
// virtual so that a test can make a write fail part-way (see
// platform/testing/faulty_file_system.h).
class FileSystem {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem();

    // The process-wide POSIX file system. Never destroyed; any thread.
    static FileSystem& Default();

    // True when `path` names an existing regular file (symbolic links are
    // followed). False for folders, missing paths and on any error.
    virtual bool FileExists(const std::string& path) = 0;

    // True when `path` names an existing folder. False otherwise and on error.
    virtual bool FolderExists(const std::string& path) = 0;

    // Returns the whole contents of the file. Raises Error when it cannot be
    // opened or read, or when it is larger than `max_size` bytes.
    virtual std::string ReadFile(const std::string& path,
                                 std::uint64_t max_size = UINT64_MAX) = 0;

    // Replaces (or creates) `path` with `contents`: writes a temporary file in
    // the same folder, syncs it, renames it over `path` and syncs the folder.
    // On failure the temporary file is removed, `path` keeps its previous
    // contents byte for byte (or stays missing) and Error is raised. A new
    // file gets mode 0666 less the umask; a replaced file keeps its mode. An
    // existing `path` that may not be written (no write permission bit at all,
    // or none for this process) is left alone and Error is raised. A `path`
    // that is a symbolic link keeps it: the file it points to is replaced,
    // through a temporary file beside that file.
    virtual void ReplaceFile(const std::string& path, std::string_view contents) = 0;

    // As ReplaceFile, without the syncs: a reader sees the new contents at
    // once and never a partial file, but a crash of the machine may lose
    // them. For a file rewritten many times in a row and synced once at the
    // end with ReplaceFile.
    virtual void RewriteFile(const std::string& path, std::string_view contents) = 0;

    // Copies the bytes of `from` to `to` through a temporary file in the
    // folder of `to`, so `to` never holds a partial copy. With
    // `fail_if_exists` an existing `to` is an error and is left alone;
    // otherwise it is replaced. Raises Error on any failure (missing source
    // included); `to` is then unchanged.
    virtual void CopyFile(const std::string& from, const std::string& to,
                          bool fail_if_exists) = 0;

    // Moves `from` to `to` without ever replacing an existing `to` (an
    // existing `to` is an error). Works across file systems by copying and
    // removing the source. Raises Error on failure; neither path is changed
    // then, apart from a source that could not be removed after a copy.
    virtual void MoveFile(const std::string& from, const std::string& to) = 0;

    // True when `path` itself is a symbolic link (it is not followed).
    // Never raises.
    virtual bool IsLink(const std::string& path) = 0;

    // True when this process may create files in the folder `folder`.
    // Never raises.
    virtual bool CanWriteIn(const std::string& folder) = 0;

    // Removes a file. Returns true when it is gone afterwards (also when it
    // was missing), false when it could not be removed. Never raises.
    virtual bool RemoveFile(const std::string& path) = 0;

    // Creates one folder; its parent must exist. An existing folder is
    // success. Raises Error("Ошибка создания каталога <path>") otherwise.
    virtual void CreateFolder(const std::string& path) = 0;

    // Removes an empty folder. Returns true when it is gone afterwards.
    // Never raises.
    virtual bool RemoveFolder(const std::string& path) = 0;

    struct Entry {
        std::string name;  // name inside the folder, no path
        bool is_folder = false;
    };
    // Lists a folder without "." and "..", sorted by name. Raises Error when
    // the folder cannot be read.
    virtual std::vector<Entry> ListFolder(const std::string& path) = 0;

    struct Status {
        bool is_folder = false;
        bool is_file = false;  // a regular file
        std::uint32_t mode = 0;  // permission bits
        std::uint64_t device = 0;
        std::uint64_t inode = 0;  // with device: equal for the same file or folder
        std::uint64_t size = 0;   // bytes of a regular file
    };
    // What `path` names, links followed; nullopt when it cannot be told.
    // Never raises.
    virtual std::optional<Status> StatusOf(const std::string& path);

    // As ReplaceFile, the file getting `mode` (permission bits) whatever
    // stood there. PosixFileSystem sets it before the file takes the place
    // of `path`; this default only after.
    virtual void ReplaceFileWithMode(const std::string& path, std::string_view contents, int mode);

    // Renames the file `from` onto `to` in the same folder, replacing what
    // `to` names (a link there is replaced, not followed), and syncs the
    // folder: a file written beside its place is put there only once
    // something else is done. Raises Error; neither path is changed then.
    virtual void RenameOver(const std::string& from, const std::string& to);
};

// Removes the temporary files that writes of `target` (ReplaceFile, a copy
// onto it) left behind when their process ended before finishing: those of
// this process and of processes no longer running (beside the file it
// points to when `target` is a symbolic link). The caller must not be
// writing `target` itself meanwhile. Never raises.
void RemoveStaleTemporaries(FileSystem& fs, const std::string& target);

// A name beside `target` for a temporary file of this process, unique in
// it: ".<name>.tmp-<pid>-<counter>", the form the sweeps below take away
// once the process has ended. Any thread.
std::string TemporaryNameFor(const std::string& target);

// Removes every temporary file in `folder` that a write of processes no
// longer running left behind; this process's own are kept, as it may be
// writing them. Never raises.
void RemoveStaleTemporariesIn(FileSystem& fs, const std::string& folder);

// The file that `path` names once every symbolic link on its last part is
// followed (a missing target included, which a write then creates), so that
// a replacement or a move lands on that file and the link stays. Raises
// Error when a link cannot be read or the links loop.
std::string FollowLinks(const std::string& path);

// The folder part of a path without its trailing separator ("." when the
// path has none, "/" for a file in the root).
std::string FolderOf(const std::string& path);

// The part after the last "/" (the whole path when it has none).
std::string FileNameOf(const std::string& path);

// Joins a folder and a name with exactly one "/" between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// Creates `path` and every missing folder on the way to it. Never raises;
// returns whether `path` is a folder afterwards.
bool CreateFolders(FileSystem& fs, const std::string& path);

class PosixFileSystem : public FileSystem {
public:
    PosixFileSystem() = default;
    ~PosixFileSystem() override;

    bool FileExists(const std::string& path) override;
    bool FolderExists(const std::string& path) override;
    std::string ReadFile(const std::string& path, std::uint64_t max_size) override;
    void ReplaceFile(const std::string& path, std::string_view contents) override;
    void RewriteFile(const std::string& path, std::string_view contents) override;
    void CopyFile(const std::string& from, const std::string& to,
                  bool fail_if_exists) override;
    void MoveFile(const std::string& from, const std::string& to) override;
    bool IsLink(const std::string& path) override;
    bool CanWriteIn(const std::string& folder) override;
    bool RemoveFile(const std::string& path) override;
    void CreateFolder(const std::string& path) override;
    bool RemoveFolder(const std::string& path) override;
    std::vector<Entry> ListFolder(const std::string& path) override;
    void ReplaceFileWithMode(const std::string& path, std::string_view contents, int mode) override;
    void RenameOver(const std::string& from, const std::string& to) override;

protected:
    // Low-level steps of every write path (ReplaceFile, CopyFile, MoveFile's
    // copy). Each returns 0 or an errno value; a test overrides them to fail.

    // Writes all `size` bytes at the descriptor's position; `path` is the
    // temporary file's name.
    virtual int WriteAll(int fd, const std::string& path, const char* data, std::size_t size);
    // fsync of a written file.
    virtual int SyncFile(int fd, const std::string& path);
    // Renames the finished temporary file onto its target, replacing it or
    // (no_replace) failing with EEXIST when the target exists.
    virtual int RenameOnto(const std::string& temp, const std::string& target, bool no_replace);

private:
    // Writes `contents` (or the source file when `source_fd` >= 0) into a
    // temporary file beside `target` and renames it onto `target`.
    void WriteThroughTemporary(const std::string& target, std::string_view contents,
                               int source_fd, bool no_replace, int mode, bool sync = true);
};

}  // namespace orvalis
