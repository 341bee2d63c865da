// The file system that follows no link somebody else could have planted:
// links and folders of another user on the way, a link as the last
// component, folders everybody may write to, and failures half-way.
#include "platform/no_follow_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/testing/faulty_file_system.h"
#include "tests/support/temp_folder.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

// An account that is neither the one running nor root.
constexpr uid_t kOtherUser = 65534;

// Every file and folder below folder, with the files' contents.
std::vector<std::string> Tree(const std::string& folder) {
    // Gives one line for each entry, so that a single comparison catches an extra file, a missing
    // one and changed contents alike.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(entry.path(), folder).string();
        // Asked first because is_directory follows links: a link to a folder would otherwise be
        // listed as a folder.
        if (entry.is_symlink()) out.push_back(rel + " -> " + fs::read_symlink(entry.path()).string());
        else if (entry.is_directory()) out.push_back(rel + "/");
        else out.push_back(rel + " = " + ReadBytes(entry.path().string()));
    }
    // The order of a directory walk is not specified, so the lines are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
}

// The modes temporary files had while their bytes were written.
template <class Base>
class ModeWatchingFiles : public Base {
public:
    // One entry for each call of WriteAll, in order.
    std::vector<unsigned> modes;

protected:
    // Looks at the open descriptor before the base class writes any byte, so it records the mode
    // the file had when its contents arrived. The mask drops the file type and keeps the
    // permission, set-id and sticky bits. The write itself still goes to Base.
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        struct stat st {};
        if (::fstat(fd, &st) == 0) modes.push_back(st.st_mode & 07777);
        return Base::WriteAll(fd, path, data, size);
    }
};

// Lays out a folder theirs with one file to protect, an empty folder mine and a file source to
// copy or move from. All of it belongs to the running user at first; a test hands entries to
// another user where it needs that.
class NoFollowFilesTest : public ::testing::Test {
protected:
    NoFollowFilesTest() {
        fs::create_directories(P("theirs"));
        fs::create_directories(P("mine"));
        WriteBytes(P("theirs/victim"), "victim");
        WriteBytes(P("source"), "source");
    }
    std::string P(const std::string& relative) const { return root_.path() + "/" + relative; }

    static void Chown(const std::string& path, uid_t owner) {
        // lchown changes the link itself, where chown would change what it points to. A failed
        // assertion here leaves only this helper, so the test goes on after it.
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    }

    // Each operation on a path through `via`, as it must end when `via`
    // may not be followed: a refusal, nothing changed.
    void ExpectEveryOperationRefusedThrough(const std::string& via) {
        // These operations have to throw. Copies, moves and renames appear in both directions,
        // because a refused path may be the source as well as the target.
        const std::vector<std::pair<const char*, std::function<void()>>> raising = {
            {"ReadFile", [&] { files_.ReadFile(via + "/victim"); }},
            {"ReplaceFile", [&] { files_.ReplaceFile(via + "/new", "x"); }},
            {"ReplaceFile over", [&] { files_.ReplaceFile(via + "/victim", "x"); }},
            {"RewriteFile", [&] { files_.RewriteFile(via + "/new", "x"); }},
            {"ReplaceFileWithMode", [&] { files_.ReplaceFileWithMode(via + "/new", "x", 0755); }},
            {"CopyFile to", [&] { files_.CopyFile(P("source"), via + "/new", false); }},
            {"CopyFile from", [&] { files_.CopyFile(via + "/victim", P("mine/copy"), false); }},
            {"MoveFile to", [&] { files_.MoveFile(P("source"), via + "/moved"); }},
            {"MoveFile from", [&] { files_.MoveFile(via + "/victim", P("mine/moved")); }},
            {"RenameOver to", [&] { files_.RenameOver(P("source"), via + "/victim"); }},
            {"RenameOver from", [&] { files_.RenameOver(via + "/victim", P("mine/moved")); }},
            {"CreateFolder", [&] { files_.CreateFolder(via + "/folder"); }},
            {"ListFolder", [&] { files_.ListFolder(via); }},
        };
        for (const auto& [name, operation] : raising) {
            EXPECT_THROW(operation(), Error) << name;
        }
        // The queries do not throw. They answer as if nothing were there, and RemoveFile and
        // CreateFolders report failure by returning false.
        EXPECT_FALSE(files_.FileExists(via + "/victim"));
        EXPECT_FALSE(files_.FolderExists(via));
        EXPECT_FALSE(files_.StatusOf(via + "/victim"));
        EXPECT_FALSE(files_.CanWriteIn(via));
        EXPECT_FALSE(files_.RemoveFile(via + "/victim"));
        EXPECT_FALSE(CreateFolders(files_, via + "/a/b"));
        // Compares the whole folder, so a file created, moved away or overwritten through the link
        // would show.
        EXPECT_EQ(Tree(P("theirs")), std::vector<std::string>{"victim = victim"});
        // The refused move and rename must not have taken their source away first.
        EXPECT_TRUE(fs::exists(P("source")));
        EXPECT_FALSE(fs::exists(P("mine/copy")));
    }

    TempFolder root_;
    // The class under test sits on top of the file system that can be told to fail, so the same
    // object serves the fault tests.
    NoFollowFiles<FaultyFileSystem> files_;
};

TEST_F(NoFollowFilesTest, ALinkAnotherUserPlantedOnTheWayIsNotFollowed) {
    // Only root may give an entry to another account.
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    fs::create_symlink(P("theirs"), P("mine/link"));
    Chown(P("mine/link"), kOtherUser);
    ExpectEveryOperationRefusedThrough(P("mine/link"));
    // Further up the path too, and a link to a link.
    fs::create_directories(P("mine/deep"));
    // This link belongs to the running user but leads to the planted one. Judging only the first
    // link would let the path through, so the owner has to be checked at every hop.
    fs::create_symlink(P("mine/link"), P("mine/deep/own"));
    ExpectEveryOperationRefusedThrough(P("mine/deep/own"));

    // The same link made by the running user or root leads where it points.
    Chown(P("mine/link"), 0);
    // The path is the same as before and only the owner of the inner link has changed, which shows
    // that the owner decided the refusal.
    EXPECT_EQ(files_.ReadFile(P("mine/deep/own/victim")), "victim");
    files_.ReplaceFile(P("mine/link/new"), "new");
    EXPECT_EQ(ReadBytes(P("theirs/new")), "new");
}

TEST_F(NoFollowFilesTest, InAFolderEverybodyWritesToOnlyTheUsersAndRootsEntriesCount) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
    // The same entries of another user are set up in both rounds. Only the mode of the folder that
    // holds them differs, so it alone accounts for the different results.
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "sticky and world-writable" : "private");
        const std::string folder = P(shared ? "shared" : "private");
        fs::create_directories(folder + "/theirs");
        WriteBytes(folder + "/their-file", "theirs");
        Chown(folder + "/theirs", kOtherUser);
        Chown(folder + "/their-file", kOtherUser);
        // Mode 01777, as /tmp usually has: everybody may create entries, but the sticky bit keeps
        // users from removing those of others.
        if (shared) fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
        if (shared) {
            EXPECT_THROW(files_.ReplaceFile(folder + "/theirs/new", "x"), Error);
            // The folder exists already, yet this is no success: somebody else made it, and a
            // caller would go on to put files into it.
            EXPECT_THROW(files_.CreateFolder(folder + "/theirs"), Error);
            EXPECT_THROW(files_.ReadFile(folder + "/their-file"), Error);
            EXPECT_THROW(files_.ReplaceFile(folder + "/their-file", "x"), Error);
            EXPECT_THROW(files_.CopyFile(P("source"), folder + "/their-file", false), Error);
            // Removal is refused although the test runs as root, whom the sticky bit would not
            // stop.
            EXPECT_FALSE(files_.RemoveFile(folder + "/their-file"));
            EXPECT_FALSE(fs::exists(folder + "/theirs/new"));
            EXPECT_EQ(ReadBytes(folder + "/their-file"), "theirs");
        } else {
            // Where only the owner of the folder makes entries, they stand.
            files_.ReplaceFile(folder + "/theirs/new", "x");
            EXPECT_EQ(files_.ReadFile(folder + "/their-file"), "theirs");
        }
        // The user's own entries there are the user's to use.
        files_.CreateFolder(folder + "/mine");
        files_.ReplaceFile(folder + "/mine/file", "mine");
        EXPECT_EQ(files_.ReadFile(folder + "/mine/file"), "mine");
    }
}

TEST_F(NoFollowFilesTest, TheLastComponentOfAFileIsNeverFollowedThatOfAFolderIs) {
    fs::create_symlink(P("theirs/victim"), P("mine/file-link"));
    fs::create_symlink(P("theirs"), P("mine/folder-link"));
    // The target is an ordinary file, but the link is judged itself, so the name does not count as
    // a file.
    EXPECT_FALSE(files_.FileExists(P("mine/file-link")));
    EXPECT_TRUE(files_.IsLink(P("mine/file-link")));
    EXPECT_THROW(files_.ReadFile(P("mine/file-link")), Error);
    EXPECT_THROW(files_.CopyFile(P("mine/file-link"), P("mine/copy"), false), Error);
    // With true as the last argument a taken name is an error. A link takes the name even though
    // FileExists answers false for it.
    EXPECT_THROW(files_.CopyFile(P("source"), P("mine/file-link"), true), Error) << "a link is there";
    EXPECT_EQ(ReadBytes(P("theirs/victim")), "victim");

    // A write replaces the link itself.
    files_.ReplaceFile(P("mine/file-link"), "replaced");
    EXPECT_FALSE(fs::is_symlink(P("mine/file-link")));
    EXPECT_EQ(ReadBytes(P("mine/file-link")), "replaced");
    fs::create_symlink(P("theirs/victim"), P("mine/copy-link"));
    // With false the copy takes the place of the link, and the file it pointed to keeps its
    // contents, as checked below.
    files_.CopyFile(P("source"), P("mine/copy-link"), false);
    EXPECT_EQ(ReadBytes(P("mine/copy-link")), "source");
    EXPECT_EQ(ReadBytes(P("theirs/victim")), "victim");

    // A read-only file is replaced by a copy (a reinstallation over files
    // the last one made read-only), never by a write of contents.
    WriteBytes(P("mine/read-only"), "old");
    ::chmod(P("mine/read-only").c_str(), 0444);
    EXPECT_THROW(files_.ReplaceFile(P("mine/read-only"), "new"), Error);
    files_.CopyFile(P("source"), P("mine/read-only"), false);
    EXPECT_EQ(ReadBytes(P("mine/read-only")), "source");
    // Removed so that the listing below has exactly three entries: copy-link, file-link and
    // folder-link.
    fs::remove(P("mine/read-only"));

    // A folder's own link is a way to the folder.
    EXPECT_TRUE(files_.FolderExists(P("mine/folder-link")));
    // A link that leads to an existing folder counts as that folder, so creating it succeeds
    // without doing anything to the name.
    EXPECT_NO_THROW(files_.CreateFolder(P("mine/folder-link")));
    // Fatal on a wrong count, because the checks after it index into the list.
    ASSERT_EQ(files_.ListFolder(P("mine")).size(), 3u);
    EXPECT_FALSE(files_.ListFolder(P("mine"))[1].is_folder) << "copy-link is a file now";
    EXPECT_TRUE(files_.ListFolder(P("mine"))[2].is_folder) << "folder-link";
    EXPECT_EQ(files_.ListFolder(P("mine/folder-link")).size(), 1u);
}

TEST_F(NoFollowFilesTest, AFailedWriteKeepsTheFileThatWasThere) {
    WriteBytes(P("mine/file"), "old");
    // Two points at which a save can break: while the bytes are written, and when they are synced
    // after a complete write.
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"full disk", [&] { files_.FailWritesAfter(1); }},
        {"failed sync", [&] { files_.FailSync(); }},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        // The fault stays on for all three operations below, until Heal.
        fault();
        EXPECT_THROW(files_.ReplaceFile(P("mine/file"), "new contents"), Error);
        EXPECT_THROW(files_.CopyFile(P("source"), P("mine/file"), false), Error);
        // This target does not exist beforehand, so a failed copy must not leave the name behind
        // either.
        EXPECT_THROW(files_.CopyFile(P("source"), P("mine/other"), false), Error);
        // Clears the fault so that the next round meets only its own.
        files_.Heal();
        EXPECT_EQ(Tree(P("mine")), std::vector<std::string>{"file = old"}) << "no temporary, no partial file";
    }
}

// Renames fail when told to, as a full or failing disk would make them.
class RenameRefusingFiles : public NoFollowFiles<FaultyFileSystem> {
public:
    // Off at first, so that the object renames normally until a test turns it on.
    bool refuse = false;

private:
    // Returns an errno value to make the rename fail, or 0 to let it go ahead.
    int RenameStep(const std::string& /*from*/, const std::string& /*target*/) override { return refuse ? EIO : 0; }
};

TEST(RenameOverTest, TheFileTakesThePlaceOfWhatIsThereALinkIncluded) {
    TempFolder root;
    const std::string dir = root.path();
    PosixFileSystem posix;
    RenameRefusingFiles noFollow;
    // Both file systems are driven through the base class and have to give the same result.
    for (FileSystem* files : std::vector<FileSystem*>{&posix, &noFollow}) {
        // Starts each round from an empty folder, as the round before has already renamed the
        // files away.
        fs::remove_all(dir + "/d");
        WriteBytes(dir + "/d/victim", "victim");
        WriteBytes(dir + "/d/old", "old");
        WriteBytes(dir + "/d/new", "new");
        WriteBytes(dir + "/d/new2", "new2");
        fs::create_symlink(dir + "/d/victim", dir + "/d/link");
        files->RenameOver(dir + "/d/new", dir + "/d/old");
        // The rename replaces the link, not the file it points to, so victim keeps its contents in
        // the tree below.
        files->RenameOver(dir + "/d/new2", dir + "/d/link");
        EXPECT_EQ(Tree(dir + "/d"), (std::vector<std::string>{"link = new2", "old = new", "victim = victim"}));
        // With no source the rename fails, and the target has to be left as it was.
        EXPECT_THROW(files->RenameOver(dir + "/d/missing", dir + "/d/old"), Error);
        EXPECT_EQ(ReadBytes(dir + "/d/old"), "new");
    }
    // A rename that fails leaves both names as they were.
    WriteBytes(dir + "/d/new", "newer");
    noFollow.refuse = true;
    EXPECT_THROW(noFollow.RenameOver(dir + "/d/new", dir + "/d/old"), Error);
    // Replacing a file ends in a rename too, so the same switch makes it fail after its temporary
    // file has been written.
    EXPECT_THROW(noFollow.ReplaceFile(dir + "/d/old", "newest"), Error);
    EXPECT_EQ(Tree(dir + "/d"), (std::vector<std::string>{"link = new2", "new = newer", "old = new", "victim = victim"}))
        << "no temporary left either";
}

TEST(ReplaceFileWithModeTest, TheModeIsSetBeforeTheFileTakesItsPlace) {
    TempFolder root;
    const std::string file = root.path() + "/entry";
    ModeWatchingFiles<FaultyFileSystem> posix;
    // The watcher is the outermost class, so its WriteAll is the one called and passes each write
    // on to the layers below.
    ModeWatchingFiles<NoFollowFiles<FaultyFileSystem>> noFollow;
    for (FileSystem* files : std::vector<FileSystem*>{&posix, &noFollow}) {
        // The file exists with mode 0600, so a result of 0755 cannot come from keeping the old
        // mode.
        WriteBytes(file, "old");
        ::chmod(file.c_str(), 0600);
        files->ReplaceFileWithMode(file, "new", 0755);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(ReadBytes(file), "new");
    }
    // Exactly one entry, already 0755: the contents went out in one call, after the mode was set.
    // A mode set after the write would show here as another value, though the finished file would
    // look the same.
    EXPECT_EQ(posix.modes, std::vector<unsigned>{0755});
    EXPECT_EQ(noFollow.modes, std::vector<unsigned>{0755});
}

}  // namespace
}  // namespace orvalis::test
